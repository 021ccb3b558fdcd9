// The present serial devices, from QSerialPortInfo, kept to those the port table names.
#include "serial/serialdevices.h"

#include "serial/platform.h"

#include <QFile>
#include <QSerialPortInfo>
#include <algorithm>

namespace {

// Whether a ttyS device has a UART: the serial core gives its type, 0 for none. Where
// the system does not say, the device is taken as QSerialPortInfo lists it.
bool HasUart(const QString &device)
{
#if defined(Q_OS_LINUX)
    const QString name = device.mid(device.lastIndexOf(u'/') + 1);
    if (!name.startsWith(QLatin1String("ttyS")))
        return true;
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    if (!type.open(QIODevice::ReadOnly))
        return true;
    return type.readAll().trimmed() != "0";
#else
    Q_UNUSED(device);
    return true;
#endif
}

} // namespace

QList<SerialDevice> PresentSerialDevices()
{
    QList<std::pair<int, SerialDevice>> numbered;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
#if defined(Q_OS_WIN)
        const QString device = port.portName();
#else
        const QString device = port.systemLocation();
#endif
        const std::optional<int> number = PortNumberOfDevice(device);
        if (!number || !HasUart(device))
            continue;
        const QString description = port.description().isEmpty() ? port.manufacturer() : port.description();
        numbered.append({*number, {device, description}});
    }
    std::sort(numbered.begin(), numbered.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<SerialDevice> devices;
    for (const auto &[number, device] : numbered)
        if (devices.isEmpty() || devices.constLast().device != device.device)
            devices.append(device);
    return devices;
}
