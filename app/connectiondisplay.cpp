// The two connection displays.
#include "app/connectiondisplay.h"

#include "serial/connection.h"
#include "textfield/announcer.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

namespace {

// The status line's accessible name carries what it says, so a new status is told to
// assistive technology as a name change, which a screen reader reads when the focus is on
// the line. QLabel::setText announces nothing itself once the label has an accessible
// name of its own, and Qt offers no live region to a label; wherever else the focus is,
// the announcer tells it.
void SetStatus(const ConnectionDisplay &display, const QString &status, StatusTold told)
{
    display.Label5->setText(status);
    QAccessibleEvent changed(display.Label5, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    if (told == StatusTold::Here)
        display.announcer->announce(status.trimmed());
}

bool HoldsFocus(const QWidget &button)
{
    return button.window()->focusWidget() == &button;
}

// A hidden button hands the focus on down the focus chain, to the trace log, where the
// next keys would land; it goes to the button that takes its place instead.
void FocusInPlaceOf(bool hadFocus, QWidget &shown)
{
    if (hadFocus)
        shown.setFocus(Qt::OtherFocusReason);
}

} // namespace

void ShowConnectedDisplay(const ConnectionDisplay &display)
{
    const bool hadFocus = HoldsFocus(*display.cmdConnect);
    SetStatus(display, StatusConnected, StatusTold::Here);
    display.ShpGo->show();
    display.Label7->hide();
    display.cmdConnect->hide();
    display.Label6->show();
    display.CmdClose->show();
    FocusInPlaceOf(hadFocus, *display.CmdClose);
}

void ShowClosedDisplay(const ConnectionDisplay &display, const QString &status, StatusTold told)
{
    const bool hadFocus = HoldsFocus(*display.CmdClose);
    SetStatus(display, status, told);
    display.ShpGo->hide();
    display.Label7->show();
    display.cmdConnect->show();
    display.Label6->hide();
    display.CmdClose->hide();
    FocusInPlaceOf(hadFocus, *display.cmdConnect);
}
