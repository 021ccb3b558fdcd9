// The frames' style: the application's style with a plain etched group box frame.
#include "app/framestyle.h"

#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

constexpr int CaptionGap = 3;

class FrameStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The desktop style shades the inside of the frame a little darker than the frame's
        // background; here only the line is drawn, one logical pixel wide at any scale.
        const QColor background = option->palette.color(QPalette::Window);
        // Below the caption, where the desktop style puts its own frame.
        const auto *box = qobject_cast<const QGroupBox *>(widget);
        const int top = box && !box->title().isEmpty()
            ? qMax(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget), option->fontMetrics.height()) + CaptionGap
            : 0;
        const QRect line = option->rect.adjusted(0, top, -2, -2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(background.lighter(160), 1));
        painter->drawRect(line.translated(1, 1));
        painter->setPen(QPen(background.darker(170), 1));
        painter->drawRect(line);
        painter->restore();
    }
};

} // namespace

QStyle *NewFrameStyle(QWidget *owner)
{
    // A style of the application's own kind, so that -style and QT_STYLE_OVERRIDE still
    // choose the rest of the look.
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    auto *style = new FrameStyle(base);
    style->setParent(owner);
    return style;
}
