// The operating-system differences: the port-number-to-device table and the pause.
#include "serial/platform.h"

#include <QThread>

QString PortDeviceName(int portNumber)
{
#if defined(Q_OS_WIN)
    if (portNumber < 1)
        return {};
    return QStringLiteral("COM%1").arg(portNumber);
#elif defined(Q_OS_MACOS)
    if (portNumber >= 1 && portNumber <= 32)
        return QStringLiteral("/dev/cu.usbserial-%1").arg(portNumber - 1);
    return {};
#else
    struct Range
    {
        int first;
        const char *prefix;
    };
    static constexpr Range ranges[] = {
        {1, "/dev/ttyS"},
        {33, "/dev/ttyUSB"},
        {65, "/dev/ttyACM"},
    };
    for (const Range &range : ranges) {
        if (portNumber >= range.first && portNumber < range.first + 32)
            return QLatin1StringView(range.prefix) + QString::number(portNumber - range.first);
    }
    return {};
#endif
}

std::optional<int> PortNumberOfDevice(const QString &device)
{
    // The number is the device's trailing decimal digits, within its range; the table
    // itself then says whether that number names exactly this device ("ttyS01" and
    // "ttyS32" are no port's).
    qsizetype digits = device.size();
    while (digits > 0 && device[digits - 1].isDigit() && device[digits - 1].unicode() < 128)
        --digits;
    if (digits == device.size() || device.size() - digits > 5)
        return std::nullopt;
    const int trailing = QStringView(device).mid(digits).toInt();
#if defined(Q_OS_WIN)
    const int number = trailing;
#elif defined(Q_OS_MACOS)
    const int number = trailing + 1;
#else
    int number = 0;
    const QStringView prefix = QStringView(device).left(digits);
    if (prefix == u"/dev/ttyS")
        number = 1 + trailing;
    else if (prefix == u"/dev/ttyUSB")
        number = 33 + trailing;
    else if (prefix == u"/dev/ttyACM")
        number = 65 + trailing;
#endif
    // A number the port selector reads is 16 bits signed.
    if (number < 1 || number > 32767 || PortDeviceName(number) != device)
        return std::nullopt;
    return number;
}

void Pause(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

bool OneAndHalfStopBitsSupported()
{
#if defined(Q_OS_WIN)
    return true;
#else
    return false;
#endif
}
