// Return as Space on the push buttons, and the focus ring: Qt's focus frame around the
// focused control, in the program's colour.
#include "app/keyboard.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>

namespace {

class ReturnAsSpace : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
        QCoreApplication::sendEvent(watched, &space);
        return true;
    }
};

// The ring's style: Qt's focus frame placed above the control (not under it and its
// neighbours), FocusRingWidth pixels beside its edge plus one on it.
class FocusRingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return FocusRingWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        if (hint == SH_FocusFrame_AboveWidget)
            return 1;
        if (hint == SH_FocusFrame_Mask && widget) {
            if (auto *mask = qstyleoption_cast<QStyleHintReturnMask *>(returned)) {
                const int inside = FocusRingWidth + 1;
                mask->region = QRegion(widget->rect()) - widget->rect().adjusted(inside, inside, -inside, -inside);
                return 1;
            }
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// Qt's focus frame follows its control (moved, resized, hidden, destroyed), lets the mouse
// through and is no accessible object; only its colour is the program's.
class FocusRing : public QFocusFrame
{
public:
    explicit FocusRing(QWidget &window) : QFocusFrame(&window), window_(&window), style_(new FocusRingStyle)
    {
        style_->setParent(this);
        setStyle(style_);
        // Shown only around a control: none has the focus while the window is inactive.
        hide();
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
        follow(QApplication::focusWidget());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), FocusRingColour);
    }

private:
    // The control a focus widget belongs to: a selector for its line edit.
    QWidget *controlOf(QWidget *focused) const
    {
        if (!focused || !window_->isAncestorOf(focused))
            return nullptr;
        if (auto *combo = qobject_cast<QComboBox *>(focused->parentWidget()); combo && combo->lineEdit() == focused)
            return combo;
        return focused;
    }

    void follow(QWidget *focused)
    {
        QWidget *control = controlOf(focused);
        if (control != widget())
            setWidget(control);
    }

    QWidget *window_;
    QStyle *style_;
};

} // namespace

void PressButtonsWithReturn(QWidget &window)
{
    auto *filter = new ReturnAsSpace(&window);
    for (QPushButton *button : window.findChildren<QPushButton *>())
        button->installEventFilter(filter);
}

void ShowFocusRing(QWidget &window)
{
    new FocusRing(window);
}
