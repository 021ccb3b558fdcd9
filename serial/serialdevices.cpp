// The present serial devices: on Unix the nodes the port table names, described as
// QSerialPortInfo describes them; on Windows the ports QSerialPortInfo lists.
#include "serial/serialdevices.h"

#include "serial/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace {

// The highest port number a Unix table names (Linux: 96, ttyACM31).
constexpr int HighestUnixPortNumber = 96;

// What QSerialPortInfo says a device is, by its path.
QString DescriptionOf(const QSerialPortInfo &port)
{
    return port.description().isEmpty() ? port.manufacturer() : port.description();
}

} // namespace

std::optional<int> PortNumberInTable(const PortDeviceTable &table, const QString &device)
{
    if (const std::optional<int> number = PortNumberOfDevice(device))
        return number;
    for (int number = 1; number <= HighestUnixPortNumber; ++number)
        if (table(number) == device)
            return number;
    return std::nullopt;
}

bool SerialNodeWithoutUart(const QString &device)
{
#if defined(Q_OS_LINUX)
    // A link is judged by what it points at: a link to a pty has no serial core type.
    const QString node = QFileInfo(device).canonicalFilePath();
    if (!node.startsWith(QLatin1String("/dev/ttyS")))
        return false;
    // The serial core gives the UART's type, 0 for none.
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(node.mid(5)));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0";
#else
    Q_UNUSED(device);
    return false;
#endif
}

QList<SerialDevice> PresentSerialDevices(const PortDeviceTable &table)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    QList<SerialDevice> devices;
#if defined(Q_OS_WIN)
    QList<std::pair<int, SerialDevice>> numbered;
    for (const QSerialPortInfo &port : ports) {
        const std::optional<int> number = PortNumberOfDevice(port.portName());
        if (number && table(*number) == port.portName())
            numbered.append({*number, {port.portName(), DescriptionOf(port)}});
    }
    std::sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[number, device] : numbered)
        if (devices.isEmpty() || devices.constLast().device != device.device)
            devices.append(device);
#else
    for (int number = 1; number <= HighestUnixPortNumber; ++number) {
        const QString device = table(number);
        const QFileInfo node(device);
        // exists() follows a link: a link to nothing is no device.
        if (device.isEmpty() || !node.exists() || SerialNodeWithoutUart(device))
            continue;
        const QString target = node.canonicalFilePath();
        QString description;
        for (const QSerialPortInfo &port : ports)
            if (port.systemLocation() == device || port.systemLocation() == target)
                description = DescriptionOf(port);
        if (description.isEmpty() && node.isSymLink())
            description = QStringLiteral("collegamento a ") + target;
        devices.append({device, description});
    }
#endif
    return devices;
}
