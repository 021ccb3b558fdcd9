// The driver behind a line, read from sysfs, and what it answers about its queue and its
// settings. The settings are read with TCGETS2, whose speed field carries the baud the
// driver put back when it rounded; <termios.h> cannot be included beside it.
#include "serial/linedriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

#if defined(Q_OS_LINUX)
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

QString LinkName(const QString &path)
{
    const QString target = QFileInfo(path).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

QString ParityLetter(QSerialPort::Parity parity)
{
    switch (parity) {
    case QSerialPort::NoParity:
        return QStringLiteral("N");
    case QSerialPort::EvenParity:
        return QStringLiteral("E");
    case QSerialPort::OddParity:
        return QStringLiteral("O");
    case QSerialPort::MarkParity:
        return QStringLiteral("M");
    case QSerialPort::SpaceParity:
        return QStringLiteral("S");
    }
    return QStringLiteral("?");
}

QString StopBitsText(QSerialPort::StopBits stopBits)
{
    switch (stopBits) {
    case QSerialPort::OneStop:
        return QStringLiteral("1");
    case QSerialPort::OneAndHalfStop:
        return QStringLiteral("1,5");
    case QSerialPort::TwoStop:
        return QStringLiteral("2");
    }
    return QStringLiteral("?");
}

// The largest packet of the bulk OUT endpoints of the USB device whose interface is
// `interfaceDir`: each interface's ep_XX folder tells its type, direction and size.
qint64 BulkOutPacketSize(const QString &interfaceDir)
{
    const QString device = QFileInfo(interfaceDir).canonicalFilePath();
    if (device.isEmpty())
        return 0;
    const QDir usbDevice(QFileInfo(device).path());
    qint64 largest = 0;
    for (const QString &interface : usbDevice.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir endpoints(usbDevice.filePath(interface));
        for (const QString &endpoint : endpoints.entryList({QStringLiteral("ep_*")}, QDir::Dirs)) {
            const auto attribute = [&](const char *name) {
                QFile file(endpoints.filePath(endpoint) + u'/' + QLatin1String(name));
                return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
            };
            if (attribute("type") != "Bulk" || attribute("direction") != "out")
                continue;
            bool read = false;
            const qint64 size = attribute("wMaxPacketSize").toLongLong(&read, 16);
            if (read)
                largest = std::max(largest, size);
        }
    }
    return largest;
}

} // namespace

LineDriver LineDriverOfTty(const QString &sysfsRoot, const QString &ttyName)
{
    const QString tty = sysfsRoot + QStringLiteral("/class/tty/") + ttyName;
    const QString name = LinkName(tty + QStringLiteral("/device/driver"));
    const QString bus = LinkName(tty + QStringLiteral("/device/subsystem"));
    if (name == QLatin1String("cdc_acm"))
        return {LineDriverKind::CdcAcm, name, AcmPacketsPerBuffer * BulkOutPacketSize(tty + QStringLiteral("/device"))};
    if (bus == QLatin1String("usb-serial"))
        return {LineDriverKind::UsbSerial, name};
    // The serial core gives each of its ports these attributes.
    if (QFileInfo::exists(tty + QStringLiteral("/uartclk"))
        && QFileInfo::exists(tty + QStringLiteral("/xmit_fifo_size")))
        return {LineDriverKind::Uart, name};
    return {LineDriverKind::Other, name};
}

LineDriver IdentifyLineDriver(int fd)
{
#if defined(Q_OS_LINUX)
    struct stat status
    {};
    if (::fstat(fd, &status) != 0)
        return {};
    // Unix98 pseudo-terminal slaves.
    const unsigned int deviceMajor = major(status.st_rdev);
    if (S_ISCHR(status.st_mode) && deviceMajor >= 136 && deviceMajor <= 143)
        return {LineDriverKind::PseudoTerminal, QStringLiteral("pty")};
    const QString device = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    if (device.isEmpty())
        return {};
    return LineDriverOfTty(QStringLiteral("/sys"), QFileInfo(device).fileName());
#else
    Q_UNUSED(fd);
    return {};
#endif
}

QueueReport InterpretQueue(LineDriverKind kind, qint64 outq, std::optional<bool> transmitterEmpty, qint64 fifoSize,
                           qint64 writeBufferSize)
{
    const qint64 queued = std::max<qint64>(outq, 0);
    switch (kind) {
    case LineDriverKind::PseudoTerminal:
        return {};
    case LineDriverKind::Uart:
        // While the transmitter is busy, up to a FIFO's worth waits past the count.
        if (transmitterEmpty == false)
            return {queued + std::max<qint64>(fifoSize, 1), false};
        return {queued, true};
    case LineDriverKind::CdcAcm:
        // Whole buffers: how many are in use, where the count is a whole number of them.
        if (writeBufferSize > 0 && queued % writeBufferSize == 0)
            return {queued, queued == 0, queued / writeBufferSize, writeBufferSize};
        return {queued, queued == 0};
    case LineDriverKind::UsbSerial:
    case LineDriverKind::Other:
        return {queued, queued == 0};
    }
    return {queued, false};
}

std::optional<QueueReport> AskQueue(LineDriverKind kind, int fd, qint64 writeBufferSize)
{
    if (kind == LineDriverKind::PseudoTerminal)
        return QueueReport{};
#if defined(Q_OS_LINUX)
    int outq = 0;
    if (::ioctl(fd, TIOCOUTQ, &outq) != 0)
        return std::nullopt;
    std::optional<bool> transmitterEmpty;
    qint64 fifoSize = 0;
    // Only a UART's line status is asked: a USB adapter's (ftdi_sio gives one) comes from
    // the chip's last status report and may stay "busy" after the last byte left.
    if (kind == LineDriverKind::Uart) {
        unsigned int lineStatus = 0;
        if (::ioctl(fd, TIOCSERGETLSR, &lineStatus) == 0)
            transmitterEmpty = (lineStatus & TIOCSER_TEMT) != 0;
        serial_struct uart{};
        if (::ioctl(fd, TIOCGSERIAL, &uart) == 0)
            fifoSize = uart.xmit_fifo_size;
    }
    return InterpretQueue(kind, outq, transmitterEmpty, fifoSize, writeBufferSize);
#else
    Q_UNUSED(fd);
    Q_UNUSED(writeBufferSize);
    return std::nullopt;
#endif
}

std::optional<LineSettings> ReadLineSettings(int fd)
{
#if defined(Q_OS_LINUX)
    termios2 line{};
    if (::ioctl(fd, TCGETS2, &line) != 0)
        return std::nullopt;
    LineSettings kept;
    kept.baudRate = qint32(line.c_ospeed);
    switch (line.c_cflag & CSIZE) {
    case CS5:
        kept.dataBits = QSerialPort::Data5;
        break;
    case CS6:
        kept.dataBits = QSerialPort::Data6;
        break;
    case CS7:
        kept.dataBits = QSerialPort::Data7;
        break;
    default:
        kept.dataBits = QSerialPort::Data8;
        break;
    }
    if (!(line.c_cflag & PARENB))
        kept.parity = QSerialPort::NoParity;
    else if (line.c_cflag & CMSPAR)
        kept.parity = (line.c_cflag & PARODD) ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
    else
        kept.parity = (line.c_cflag & PARODD) ? QSerialPort::OddParity : QSerialPort::EvenParity;
    kept.stopBits = (line.c_cflag & CSTOPB) ? QSerialPort::TwoStop : QSerialPort::OneStop;
    return kept;
#else
    Q_UNUSED(fd);
    return std::nullopt;
#endif
}

QStringList SettingsDifferences(const LineSettings &asked, const LineSettings &kept)
{
    QStringList pieces;
    // Off by more than 2 %: beyond what a receiver's sampling takes.
    if (kept.baudRate > 0 && std::llabs(qint64(kept.baudRate) - asked.baudRate) * 50 > qint64(asked.baudRate))
        pieces << QStringLiteral("%1 baud invece di %2").arg(kept.baudRate).arg(asked.baudRate);
    if (kept.dataBits != asked.dataBits)
        pieces << QStringLiteral("%1 bit di dati invece di %2").arg(int(kept.dataBits)).arg(int(asked.dataBits));
    if (kept.parity != asked.parity)
        pieces << QStringLiteral("parità %1 invece di %2").arg(ParityLetter(kept.parity), ParityLetter(asked.parity));
    // Where 1.5 stop bits are asked, the line holds them as 2 (CSTOPB): no difference.
    const bool sameStop = kept.stopBits == asked.stopBits
        || (asked.stopBits == QSerialPort::OneAndHalfStop && kept.stopBits == QSerialPort::TwoStop);
    if (!sameStop)
        pieces << QStringLiteral("%1 bit di stop invece di %2")
                      .arg(StopBitsText(kept.stopBits), StopBitsText(asked.stopBits));
    return pieces;
}

QStringList KnownChipDifferences(const QString &driverName, const LineSettings &asked)
{
    if (driverName == QLatin1String("ftdi_sio") && asked.dataBits == QSerialPort::Data5)
        return {QStringLiteral("nessun numero di bit di dati sul chip invece di 5")};
    if (driverName == QLatin1String("pl2303") && asked.dataBits == QSerialPort::Data5
        && asked.stopBits == QSerialPort::TwoStop)
        return {QStringLiteral("1,5 bit di stop invece di 2")};
    return {};
}
