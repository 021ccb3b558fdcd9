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
    struct Range { int first; const char *prefix; };
    static constexpr Range ranges[] = {
        {1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"},
    };
    for (const Range &range : ranges) {
        if (portNumber >= range.first && portNumber < range.first + 32)
            return QLatin1StringView(range.prefix) + QString::number(portNumber - range.first);
    }
    return {};
#endif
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
