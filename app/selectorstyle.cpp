// The selectors' style: the application's style with a narrower combo box frame and arrow.
#include "app/selectorstyle.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QWidget>

namespace {

constexpr int FrameWidth = 1;

class SelectorStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget) const override
    {
        if (control == CC_ComboBox && (subControl == SC_ComboBoxArrow || subControl == SC_ComboBoxEditField)) {
            const QRect box = option->rect;
            // The arrow takes the right-hand strip, the edit field all the rest inside the frame.
            const QRect arrow(box.right() - NarrowArrowWidth + 1, box.top(), NarrowArrowWidth, box.height());
            const QRect field(box.left() + FrameWidth, box.top() + FrameWidth,
                              box.width() - NarrowArrowWidth - FrameWidth, box.height() - 2 * FrameWidth);
            return visualRect(option->direction, box, subControl == SC_ComboBoxArrow ? arrow : field);
        }
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
};

} // namespace

QStyle *NewSelectorStyle(QWidget *owner)
{
    // A style of the application's own kind, so that -style and QT_STYLE_OVERRIDE still
    // choose the look.
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    auto *style = new SelectorStyle(base);
    style->setParent(owner);
    return style;
}
