// The serial port component over QSerialPort: settings kept until the next open,
// received data announced through onComm, a vanished device closed and reported once.
#include "serial/serialport.h"

#include <QMetaObject>
#include <QSerialPort>

namespace {

QString NotOpenReason()
{
    return QStringLiteral("the port is not open");
}

QString HungUpReason()
{
    return QStringLiteral("the device hung up (end of data on read)");
}

} // namespace

SerialPort::SerialPort(PortDeviceTable devices, QObject *parent)
    : QObject(parent), devices_(std::move(devices)), port_(std::make_unique<QSerialPort>())
{
    connect(port_.get(), &QSerialPort::readyRead, this, [this] {
        commEvent_ = EvReceive;
        if (rThreshold_ > 0)
            emit onComm();
    });
    connect(port_.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
}

SerialPort::~SerialPort() = default;

bool SerialPort::portOpen() const
{
    return port_->isOpen();
}

PortResult SerialPort::setPortOpen(bool open)
{
    if (!open) {
        if (!port_->isOpen())
            return {};
        return closeDevice();
    }
    if (port_->isOpen())
        return PortResult::failure(QStringLiteral("the port is already open"));

    const QString device = devices_(commPort_);
    if (device.isEmpty())
        return PortResult::failure(QStringLiteral("no device for port %1").arg(commPort_));

    if (settings_.stopBits == QSerialPort::OneAndHalfStop && !OneAndHalfStopBitsSupported())
        return PortResult::failure(QStringLiteral("1.5 stop bits are not supported by this system's serial driver"));

    // Set while closed, these are only stored; open() then applies them all to the
    // line at once, in raw mode.
    port_->setPortName(device);
    port_->setBaudRate(settings_.baudRate);
    port_->setParity(settings_.parity);
    port_->setDataBits(settings_.dataBits);
    port_->setStopBits(settings_.stopBits);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite))
        return PortResult::failure(port_->errorString());
    ++openCount_;
    commEvent_ = NoEvent;
    unreadAtLoss_.clear();
    return {};
}

PortResult SerialPort::closeDevice()
{
    port_->clearError();
    closing_ = true;
    port_->close();
    closing_ = false;
    if (port_->error() != QSerialPort::NoError)
        return PortResult::failure(port_->errorString());
    return {};
}

PortResult SerialPort::setCommPort(qint16 portNumber)
{
    if (port_->isOpen())
        return PortResult::failure(QStringLiteral("the port number cannot change while the port is open"));
    commPort_ = portNumber;
    return {};
}

qint16 SerialPort::commPort() const
{
    return commPort_;
}

PortResult SerialPort::setHandshaking(qint32 mode)
{
    if (mode != 0)
        return PortResult::failure(QStringLiteral("handshaking %1 is not supported").arg(mode));
    return {};
}

PortResult SerialPort::setSettings(QStringView text)
{
    const std::optional<LineSettings> settings = ParseLineSettings(text);
    if (!settings) {
        // A pasted selector text can be long: the reason quotes its start.
        const QString quoted = text.size() > 40 ? text.left(40).toString() + QChar(0x2026) : text.toString();
        return PortResult::failure(QStringLiteral("invalid line settings \"%1\"").arg(quoted));
    }
    settings_ = *settings;
    return {};
}

LineSettings SerialPort::settings() const
{
    return settings_;
}

void SerialPort::setInputLen(qint16 length)
{
    inputLen_ = length;
}

void SerialPort::setRThreshold(qint16 threshold)
{
    rThreshold_ = threshold;
}

void SerialPort::discardInput()
{
    unreadAtLoss_.clear();
    if (port_->isOpen())
        port_->clear(QSerialPort::Input);
}

SerialPort::Written SerialPort::output(QByteArrayView bytes)
{
    if (!port_->isOpen())
        return {0, NotOpenReason()};
    if (bytes.isEmpty())
        return {};
    port_->clearError();
    const qint64 taken = port_->write(bytes.data(), bytes.size());
    if (taken < 0)
        return {0, port_->errorString()};
    // Hand the bytes to the device now rather than on the next turn of the event loop;
    // what the device cannot take at once stays queued and follows as it drains.
    port_->flush();
    if (port_->error() == QSerialPort::NoError)
        return {taken, {}};
    // Only what reached the device counts when the write failed; the queue drains
    // in order, so the bytes still queued are the last of these.
    const qint64 stillQueued = port_->bytesToWrite();
    return {qBound<qint64>(0, taken - stillQueued, taken), port_->errorString()};
}

qint16 SerialPort::commEvent() const
{
    return commEvent_;
}

QByteArray SerialPort::input()
{
    if (!port_->isOpen()) {
        // What arrived before the device went away is still read once.
        QByteArray waiting = inputLen_ > 0 ? unreadAtLoss_.left(inputLen_) : unreadAtLoss_;
        unreadAtLoss_.remove(0, waiting.size());
        return waiting;
    }
    if (inputLen_ > 0)
        return port_->read(inputLen_);
    return port_->readAll();
}

void SerialPort::handleError(int error)
{
    if (closing_ || lossPending_ || !port_->isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    // Finish from the event loop: the error may come from inside a QSerialPort call
    // (a read notification, a write from output()), which must not see its port closed
    // under it, and the lost handler must not run inside the handler that wrote.
    lossPending_ = true;
    // A hung-up line reads as end of data, which QSerialPort reports as a ReadError
    // carrying whatever errno was left from an earlier call; that text would mislead.
    const QString reason = error == QSerialPort::ReadError ? HungUpReason() : port_->errorString();
    const quint64 openCount = openCount_;
    QMetaObject::invokeMethod(this, [this, reason, openCount] {
        lossPending_ = false;
        if (openCount != openCount_ || !port_->isOpen())
            return;
        // Bytes already announced may still wait for their reader (a handler busy with a
        // box): the close must not drop them.
        unreadAtLoss_ = port_->readAll();
        const PortResult closed = closeDevice();
        emit lost(closed ? reason : reason + QStringLiteral("; ") + closed.reason);
    }, Qt::QueuedConnection);
}
