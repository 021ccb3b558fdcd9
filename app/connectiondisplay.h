#pragma once
// The two displays of the connection. The status line, the connected indicator and the
// Connect and Close buttons with their labels are written only here; which status text
// the line shows when is serial/connection's (StatusConnected, StatusClosed, LostStatus).

#include <QString>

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
};

void ShowConnectedDisplay(const ConnectionDisplay &display);
// status: StatusClosed after a Close, LostStatus(unsent) after a lost device.
void ShowClosedDisplay(const ConnectionDisplay &display, const QString &status);
