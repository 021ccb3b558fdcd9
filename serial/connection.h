#pragma once
// Opening and closing the port with the chosen settings, and what the status line says
// of the connection: connected, closed, or lost with the bytes that could not go. The
// window shows it (app/connectiondisplay.h).

#include "attention/attention.h"
#include "serial/serialport.h"

#include <QString>
#include <QStringView>
#include <optional>

// Taken from the selectors at Connect, read by OpenPort.
struct PortSettings
{
    qint16 PortNumber = 0;
    QString BaudText;
    QString ParityText;
    QString DataBitsText;
    QString StopBitsText;
};

// The port selector's text read as a number: blanks skipped, lenient reading, rounded
// half to even; nothing when it does not fit 16 bits signed.
std::optional<qint16> ReadPortNumber(QStringView text);

// "9600,E,8,1" from the settings.
QString SettingsText(const PortSettings &settings);

// The messages of a failed open: the port still reading open after its close (the
// first), the settings or the open refused, with the system's reason (the second).
AttentionMessage PortStillOpenMessage(qint16 portNumber);
AttentionMessage OpenFailureMessage(const QString &reason);
// A close that reported an error; the port is closed all the same.
AttentionMessage CloseFailureMessage(const QString &reason);
// Output the device had not read when the port closed, exactly or at most.
AttentionMessage UnsentAtCloseMessage(UnsentCount unsent);
// "8 bit di dati invece di 6": what the driver of the open port keeps instead of what the
// settings asked, one piece each; nothing when it keeps them all.
QStringList KeptSettingsDifferences(const SerialPort &port);

// 0 when the port is open with the settings, 1 when it is not and the user has been told.
qint16 OpenPort(SerialPort &port, const PortSettings &settings, Attention &attention);
// Held output first gets the time the line needs to carry it (bounded); gives how many
// bytes could still not go, or at most how many. The caller tells the user.
UnsentCount ClosePort(SerialPort &port, Attention &attention);
// The close at the end of the program: a shorter wait for held output, nothing shown.
// Gives the bytes that could not go and, if the close failed, its reason.
struct EndedPort
{
    UnsentCount unsent;
    QString failure;
};
EndedPort EndPort(SerialPort &port);

// The status line: connected after an open, closed after a Close, lost after a lost
// device.
inline const QString StatusConnected = QStringLiteral(" Seriale inizializzata, Connesso");
inline const QString StatusClosed = QStringLiteral(" Connessione chiusa ");
inline const QString StatusLost = QStringLiteral(" Connessione persa ");
// The lost status when output could not go.
QString LostStatus(UnsentCount unsent);
// "12 byte non spediti", "al più 512 byte non spediti".
QString UnsentText(UnsentCount unsent);
