// Reading the line settings text into line parameters.
#include "serial/linesettings.h"

#include <QList>
#include <limits>

namespace {

// Takes ASCII digits only, so a sign, blank or decimal point gives nothing, while leading zeros
// pass: "09600" is 9600.
std::optional<qint32> ReadBaud(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checking after every digit keeps the 64-bit value from overflowing however long the text
        // is: 2147483647 passes, 2147483648 is refused.
        if (value > std::numeric_limits<qint32>::max())
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<QSerialPort::Parity> ReadParity(QStringView text)
{
    // Also keeps front() below from being called on an empty text.
    if (text.size() != 1)
        return std::nullopt;
    switch (text.front().toUpper().unicode()) {
    case u'E':
        return QSerialPort::EvenParity;
    case u'N':
        return QSerialPort::NoParity;
    case u'O':
        return QSerialPort::OddParity;
    case u'M':
        return QSerialPort::MarkParity;
    case u'S':
        return QSerialPort::SpaceParity;
    default:
        return std::nullopt;
    }
}

// The whole text must match, so "08" or " 8" gives nothing.
std::optional<QSerialPort::DataBits> ReadDataBits(QStringView text)
{
    if (text == u"5")
        return QSerialPort::Data5;
    if (text == u"6")
        return QSerialPort::Data6;
    if (text == u"7")
        return QSerialPort::Data7;
    if (text == u"8")
        return QSerialPort::Data8;
    return std::nullopt;
}

std::optional<QSerialPort::StopBits> ReadStopBits(QStringView text)
{
    if (text == u"1")
        return QSerialPort::OneStop;
    // Only a point works here: "1,5" would already have been split at its comma, making five
    // fields.
    if (text == u"1.5")
        return QSerialPort::OneAndHalfStop;
    if (text == u"2")
        return QSerialPort::TwoStop;
    return std::nullopt;
}

} // namespace

std::optional<LineSettings> ParseLineSettings(QStringView text)
{
    // Empty fields are kept, so "9600,,8,1" still counts four and is refused by ReadParity, while
    // a trailing comma makes a fifth.
    const QList<QStringView> fields = text.split(u',');
    if (fields.size() != 4)
        return std::nullopt;
    const auto baud = ReadBaud(fields[0]);
    const auto parity = ReadParity(fields[1]);
    const auto dataBits = ReadDataBits(fields[2]);
    const auto stopBits = ReadStopBits(fields[3]);
    if (!baud || !parity || !dataBits || !stopBits)
        return std::nullopt;
    return LineSettings{*baud, *parity, *dataBits, *stopBits};
}
