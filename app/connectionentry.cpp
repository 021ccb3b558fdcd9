/*
 * Builds the log entry for a newly opened port. The settings the line holds are chosen first, then
 * written as one comma-separated text and passed on with the device and status.
 */
#include "app/connectionentry.h"

#include "serial/serialport.h"

namespace {

QChar ParityLetter(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::NoParity:
        return u'N';
    case QSerialPort::EvenParity:
        return u'E';
    case QSerialPort::OddParity:
        return u'O';
    case QSerialPort::MarkParity:
        return u'M';
    case QSerialPort::SpaceParity:
        return u'S';
    }
    // Reached only by a value outside the cases above; the entry is still made, with a mark in
    // that place.
    return u'?';
}

QString StopBitsText(QSerialPort::StopBits stopBits)
{
    switch (stopBits) {
    case QSerialPort::OneStop:
        return QStringLiteral("1");
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1.5");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    }
    return QStringLiteral("?");
}

} // namespace

QString LineSettingsText(const LineSettings &settings)
{
    // For example, 9600 baud, no parity, 8 data bits and one stop bit give "9600,N,8,1".
    return QString::number(settings.baudRate) + u',' + ParityLetter(settings.parity) + u','
        + QString::number(int(settings.dataBits)) + u',' + StopBitsText(settings.stopBits);
}

LineSettings HeldSettings(const SerialPort &port)
{
    const LineSettings set = port.settings();
    LineSettings held = port.keptSettings().value_or(set);
    // Only the baud is replaced; parity, data bits and stop bits stay as read back.
    if (held.baudRate <= 0)
        held.baudRate = set.baudRate;
    return held;
}

LogEntry ConnectedEntryNow(const QString &device, const SerialPort &port, const QString &status)
{
    return ConnectedLogEntryNow(device, LineSettingsText(HeldSettings(port)), status);
}
