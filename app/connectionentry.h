#pragma once
// The connection's entry, made at Connect: the device opened and the settings its line
// holds, as the session's ON line names them.

#include "logentry/logentry.h"
#include "serial/linesettings.h"

#include <QString>

class SerialPort;

// "19200,O,7,2": baud, parity, data bits and stop bits, as the settings text writes them.
QString LineSettingsText(const LineSettings &settings);

// What the open line holds: the settings read back from the driver, else those set (a
// pseudo-terminal, which carries no line, tells none); a baud the driver does not tell is
// the one set.
LineSettings HeldSettings(const SerialPort &port);

// The entry of the port just opened on `device`, with the status line's text.
LogEntry ConnectedEntryNow(const QString &device, const SerialPort &port, const QString &status);
