#pragma once
// The two displays of the connection. The status line, the connected indicator and the
// Connect and Close buttons with their labels are written only here; which status text
// the line shows when is serial/connection's (StatusConnected, StatusClosed, LostStatus).
// Each new status is also told to a screen reader wherever the focus is, once.

#include <QString>

class Announcer;
class QLabel;
class QWidget;

// The controls of the two displays.
struct ConnectionDisplay
{
    QLabel *Label5;
    QWidget *ShpGo;
    QWidget *Label7;
    QWidget *cmdConnect;
    QWidget *Label6;
    QWidget *CmdClose;
    Announcer *announcer;
};

// Who tells a screen reader of the new status: the display, or a box that follows it
// and says it too, which a screen reader reads whole as it opens.
enum class StatusTold { Here, ByABox };

void ShowConnectedDisplay(const ConnectionDisplay &display);
// status: StatusClosed after a Close, LostStatus(unsent) after a lost device.
void ShowClosedDisplay(const ConnectionDisplay &display, const QString &status, StatusTold told = StatusTold::Here);
