// The serial port component over QSerialPort: settings kept until the next open,
// received data announced through onComm in bounded slices, output held within a bound
// for a device that reads slowly (serial/outputqueue.h), a vanished device closed and
// reported once, what the line says besides bytes read through serial/linestatus.h.
//
// On Unix the line is opened first through a descriptor of the port's own and made quiet
// at once (no echo, no flow control, no translation), so that QSerialPort's open, which
// takes the line's settings as it finds them to put them back at its close, finds the
// quiet ones: from the first instant of the open to the end of the last close the line
// answers the device nothing. Every read goes through one decoder, in arrival order, and
// nothing is read that arrived before the line's own settings held.
#include "serial/serialport.h"

#include "serial/lineguard.h"
#include "serial/portholder.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaObject>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#endif
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max stay functions
#endif
#include <windows.h>
#endif

namespace {

QString HungUpReason(const QString &device)
{
    return device + QStringLiteral(": il dispositivo ha chiuso la linea");
}

QString ClosingReason(const QString &device)
{
    return device
        + QStringLiteral(": la chiusura precedente non è finita: il driver attende ancora che il dispositivo legga "
                         "(al più 30 s)");
}

QString SystemReason(int systemError)
{
    return QString::fromLocal8Bit(std::strerror(systemError));
}

// Two full messages, at the least, may wait for a slow device.
constexpr qint64 MinimumHold = 2 * 261;
// A read that found nothing, with the line still there, is tried again this much later.
constexpr int ReadRetryMs = 10;
// A write refused for a reason other than a full line, with the line still there.
constexpr int WriteRetryMs = 100;
// The most a Close or a Connect waits for a last close under way: a frame.
constexpr int FrameMs = 16;

} // namespace

struct SerialPort::CloseNotices
{
    std::mutex mutex;
    SerialPort *port = nullptr;
};

SerialPort::SerialPort(PortDeviceTable devices, QObject *parent, SpillPool *backlogPool)
    : QObject(parent), devices_(std::move(devices)), port_(std::make_unique<QSerialPort>()),
      closeNotices_(std::make_shared<CloseNotices>()), output_([this](int error) { writeFailed(error); },
                                                               [this] {
                                                                   if (lossPending_)
                                                                       return false;
                                                                   if (!lineGone())
                                                                       return true;
                                                                   reportLoss(HungUpReason(device_));
                                                                   return false;
                                                               }),
      backlog_(backlogPool)
{
    connect(port_.get(), &QSerialPort::readyRead, this, [this] {
        // Bytes the window has not taken for a while (a box is up) leave the port's own
        // buffer, which only grows, for the backlog's store, bounded in memory; once there
        // is a backlog, all that follows joins it, in order.
        if (!backlog_.isEmpty() || port_->bytesAvailable() >= BacklogFrom)
            backlog_.append(lineStatus_.decoded(port_->readAll()));
        commEvent_ = EvReceive;
        if (rThreshold_ > 0)
            emit onComm();
    });
    connect(port_.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
    closeNotices_->port = this;
    output_.onSentAfterClose([notices = closeNotices_](UnsentCount went) {
        // From the closing thread: posted to the port's, unless the port is gone.
        std::lock_guard lock(notices->mutex);
        if (SerialPort *port = notices->port)
            QMetaObject::invokeMethod(
                port, [port, went] { emit port->sentAfterClose(went.bytes, went.atMost); }, Qt::QueuedConnection);
    });
}

SerialPort::~SerialPort()
{
    {
        std::lock_guard lock(closeNotices_->mutex);
        closeNotices_->port = nullptr;
    }
    output_.stop();
}

bool SerialPort::portOpen() const
{
    return port_->isOpen();
}

PortResult SerialPort::setPortOpen(bool open)
{
    if (!open) {
        if (!port_->isOpen())
            return {};
        backlog_.clear();
        return closeDevice();
    }
    if (port_->isOpen())
        return PortResult::failure(device_ + QStringLiteral(" è già aperto"));

    const QString device = devices_(commPort_);
    if (device.isEmpty())
        return PortResult::failure(QStringLiteral("nessun dispositivo ha il numero di porta %1").arg(commPort_));
    // Opened while its last close still waits, the line would be shut down under the new
    // open when that wait ends; the kernel would hold the open itself until then.
    if (output_.stillClosing(device, FrameMs))
        return PortResult::failure(ClosingReason(device));

    if (settings_.stopBits == QSerialPort::OneAndHalfStop && !OneAndHalfStopBitsSupported())
        return PortResult::failure(device
                                   + QStringLiteral(": 1,5 bit di stop non sono possibili con il driver seriale "
                                                    "di questo sistema"));

    // A line another program holds locked (another instance among them, whose last close
    // may still wait) is refused before it is opened: the kernel would hold the open until
    // that close ended.
    if (const QString path = PortLockPath(device); !path.isEmpty()) {
        QLockFile held(path);
        if (!held.tryLock(0) && held.error() == QLockFile::LockFailedError) {
            // As Qt's open tells a line it cannot lock.
            QString reason = device
                + QStringLiteral(": Impossibile bloccare il dispositivo: è in uso o mancano i permessi");
            if (const QString holder = PortHolderDescription(device); !holder.isEmpty())
                reason += QStringLiteral("; ") + holder;
            return PortResult::failure(reason);
        }
    }

    // Opened through a link, the line is also locked by its own name, as another program
    // opening it by that name looks for it.
    std::shared_ptr<QLockFile> linkLock;
    QString linkLockPath;
    const QString target = QFileInfo(device).canonicalFilePath();
    if (!target.isEmpty() && target != device) {
        const QString path = PortLockPath(target);
        linkLockPath = path;
        if (!path.isEmpty()) {
            linkLock = std::make_shared<QLockFile>(path);
            if (!linkLock->tryLock(0)) {
                QString reason = device + QStringLiteral(": ") + target + QStringLiteral(" è in uso");
                if (const QString holder = PortHolderDescription(target); !holder.isEmpty())
                    reason += QStringLiteral("; ") + holder;
                return PortResult::failure(reason);
            }
        }
    }

    // Set while closed, these are only stored; open() then applies them all to the
    // line at once, in raw mode.
    port_->setPortName(device);
    port_->setBaudRate(settings_.baudRate);
    port_->setParity(settings_.parity);
    port_->setDataBits(settings_.dataBits);
    port_->setStopBits(settings_.stopBits);
    port_->setFlowControl(QSerialPort::NoFlowControl);
#if defined(Q_OS_UNIX)
    const LineGuard guard(device);
#endif
    bool opened = port_->open(QIODevice::ReadWrite);
#if defined(Q_OS_UNIX)
    if (!opened && port_->error() == QSerialPort::UnsupportedOperationError && guard.holds()) {
        guard.giveBack();
        if (guard.resetToCanonical())
            opened = port_->open(QIODevice::ReadWrite);
    }
    if (!opened)
        guard.giveBack();
#endif
    if (!opened) {
        // The device tried and the system's reason first.
        QString reason = device + QStringLiteral(": ") + port_->errorString();
        // A port in use or locked: say what holds it; refused by the device's
        // permissions: say what the user can do.
        if (port_->error() == QSerialPort::PermissionError) {
            for (const QString &more : {PortHolderDescription(device), PermissionHint(device)})
                if (!more.isEmpty())
                    reason += QStringLiteral("; ") + more;
        }
        return PortResult::failure(reason);
    }
    device_ = device;
    linkLock_ = std::move(linkLock);
    linkLockPath_ = linkLockPath;
    ++openCount_;
    commEvent_ = NoEvent;
    unreadAtLoss_.clear();
    backlog_.clear();
    driver_ = {};
    kept_.reset();
#if defined(Q_OS_UNIX)
    givenBack_.reset();
    if (guard.holds())
        givenBack_ = guard.quiet();
    driver_ = IdentifyLineDriver(port_->handle());
    if (driver_.kind != LineDriverKind::PseudoTerminal)
        kept_ = ReadLineSettings(port_->handle());
    output_.start(port_->handle(), driver_.kind, driver_.writeBufferSize);
    // Output queued on a line just opened is an earlier close's (another window's, another
    // program's) that the kernel still holds for a device that does not read: its end
    // would shut the line down under this open.
    const bool usb = driver_.kind == LineDriverKind::UsbSerial || driver_.kind == LineDriverKind::CdcAcm;
    if (usb && !output_.driverQueue().empty()) {
        closeDevice();
        return PortResult::failure(ClosingReason(device));
    }
    setInputFlags();
#else
    output_.start(-1, driver_.kind);
    lineStatus_.begin(false, {});
#endif
    return {};
}

void SerialPort::setInputFlags()
{
#if defined(Q_OS_UNIX)
    const int fd = port_->handle();
    // Marks only where a break can come in the data: on a pseudo-terminal they would
    // only put every byte through the line discipline's slow path.
    const bool marking = DriverDeliversBreaks(driver_.kind);
    bool marked = false;
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        SetInputFlags(tio, marking);
        termios now{};
        marked = ::tcsetattr(fd, TCSANOW, &tio) == 0 && ::tcgetattr(fd, &now) == 0 && HoldsInputFlags(now, marking);
    }
    // What arrived before the line's settings held was read under others (the line as
    // found, the marks not yet set): it is dropped whole, so that every byte read from
    // here on was read under these. Nothing of it was read yet: QSerialPort reads only
    // from the event loop.
    ::tcflush(fd, TCIFLUSH);
    lineStatus_.begin(marking && marked, [this] { return driverCounts(); });
#endif
}

std::optional<LineCounts> SerialPort::driverCounts() const
{
#if defined(Q_OS_LINUX)
    serial_icounter_struct counts{};
    if (port_->isOpen() && ::ioctl(port_->handle(), TIOCGICOUNT, &counts) == 0)
        return LineCounts{counts.brk, counts.parity, counts.frame, qint64(counts.overrun) + counts.buf_overrun};
#endif
    return std::nullopt;
}

LineErrors SerialPort::takeLineErrors()
{
#if defined(Q_OS_WIN)
    // The flags since the last look, each standing for one at least.
    LineErrors now;
    DWORD errors = 0;
    if (port_->isOpen() && ::ClearCommError(port_->handle(), &errors, nullptr)) {
        now.parity = (errors & CE_RXPARITY) ? 1 : 0;
        now.framing = (errors & CE_FRAME) ? 1 : 0;
        now.breaks = (errors & CE_BREAK) ? 1 : 0;
        now.overruns = (errors & (CE_OVERRUN | CE_RXOVER)) ? 1 : 0;
    }
    return now;
#else
    return lineStatus_.take();
#endif
}

PortResult SerialPort::closeDevice()
{
    output_.dropDriverQueue();
    port_->clearError();
    closing_ = true;
#if defined(Q_OS_UNIX)
    const int fd = port_->isOpen() ? port_->handle() : -1;
    // Past a pseudo-terminal, whose close never waits, the last close goes to a thread of
    // its own: the settings put back and the driver's close wait on a device that does
    // not answer its control requests, and what a USB adapter's driver or cdc_acm still
    // holds for a device that does not read (nothing a flush drops) holds the kernel's
    // close for its closing_wait. QSerialPort's close, which would put the settings back
    // on this thread, is given a stand-in for the line: a second descriptor keeps the
    // line open through it, and the thread closes that one.
    int last = -1;
    if (fd >= 0 && driver_.kind != LineDriverKind::PseudoTerminal) {
        last = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        const int standIn = last >= 0 ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
        if (standIn >= 0 && ::dup2(standIn, fd) >= 0) {
            ::ioctl(last, TIOCNXCL);
        } else if (last >= 0) {
            ::close(last);
            last = -1;
        }
        if (standIn >= 0)
            ::close(standIn);
    }
#endif
    output_.stop();
    port_->close();
    closing_ = false;
    const bool failed = port_->error() != QSerialPort::NoError;
    const QString failure = device_ + QStringLiteral(": ") + port_->errorString();
    port_->clearError();
    // The line stays locked for other programs until its last close has ended: Qt's
    // own lock goes with QSerialPort's close, and is taken again for the thread.
    std::shared_ptr<QLockFile> lock = std::move(linkLock_);
#if defined(Q_OS_UNIX)
    if (last >= 0) {
        std::shared_ptr<QLockFile> named;
        if (const QString path = PortLockPath(device_); !path.isEmpty()) {
            named = std::make_shared<QLockFile>(path);
            if (!named->tryLock(0))
                named.reset();
        }
        const std::optional<termios> givenBack = givenBack_;
        output_.closeLast(last, device_,
                          [givenBack, lock, named](int line) {
                              if (givenBack)
                                  ::tcsetattr(line, TCSANOW, &*givenBack);
                          },
                          FrameMs, {lock ? linkLockPath_ : QString(), named ? PortLockPath(device_) : QString()});
        return {};
    }
#endif
    lock.reset();
    if (failed)
        return PortResult::failure(failure);
    return {};
}

PortResult SerialPort::setCommPort(qint16 portNumber)
{
    if (port_->isOpen())
        return PortResult::failure(device_ + QStringLiteral(" è aperto: il numero di porta non può cambiare"));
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
        return PortResult::failure(QStringLiteral("controllo di flusso %1 non supportato").arg(mode));
    return {};
}

PortResult SerialPort::setSettings(QStringView text)
{
    const std::optional<LineSettings> settings = ParseLineSettings(text);
    if (!settings) {
        // A pasted selector text can be long: the reason quotes its start.
        const QString quoted = text.size() > 40 ? text.left(40).toString() + QChar(0x2026) : text.toString();
        const QString device = devices_(commPort_);
        return PortResult::failure(
            QStringLiteral("%1: impostazioni di linea non valide «%2»")
                .arg(device.isEmpty() ? QStringLiteral("porta %1").arg(commPort_) : device, quoted));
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
    backlog_.clear();
    unreadAtLoss_.clear();
    lineStatus_.inputDropped();
    if (port_->isOpen())
        port_->clear(QSerialPort::Input);
}

qint64 SerialPort::outputHoldLimit() const
{
    // A character on the line is about ten bits: start, data, parity, stop.
    const qint64 halfSecond = qint64(std::max(settings_.baudRate, 0)) / 10 / 2;
    return std::max(MinimumHold, halfSecond);
}

qint64 SerialPort::pendingOutput() const
{
#if defined(Q_OS_UNIX)
    return output_.held();
#else
    return port_->bytesToWrite();
#endif
}

bool SerialPort::canTake(qint64 count) const
{
    return port_->isOpen() && !lossPending_ && pendingOutput() + count <= outputHoldLimit();
}

bool SerialPort::checkLine(QString *reason)
{
    if (!port_->isOpen() || lossPending_ || lineGone()) {
        if (reason)
            *reason = port_->isOpen() ? HungUpReason(device_) : QStringLiteral("la porta non è aperta");
        if (port_->isOpen() && !lossPending_)
            reportLoss(HungUpReason(device_));
        return false;
    }
    return true;
}

void SerialPort::output(QByteArrayView bytes)
{
    if (!port_->isOpen() || bytes.isEmpty())
        return;
#if defined(Q_OS_UNIX)
    output_.hold(bytes);
#else
    port_->write(bytes.data(), bytes.size());
#endif
}

void SerialPort::writeFailed(int systemError)
{
    if (lineGone()) {
        reportLoss(SystemReason(systemError));
        return;
    }
    // The line is still there: the held bytes stay in order and are tried again.
    const quint64 openCount = openCount_;
    QTimer::singleShot(WriteRetryMs, this, [this, openCount] {
        if (openCount == openCount_ && port_->isOpen())
            output_.writeHeld();
    });
}

LineDriver SerialPort::lineDriver() const
{
    return driver_;
}

int SerialPort::lineDescriptor() const
{
#if defined(Q_OS_UNIX)
    return port_->handle();
#else
    return -1; // a Windows handle is no descriptor: its driver's queue is not asked
#endif
}

QueueReport SerialPort::driverQueue() const
{
    if (!port_->isOpen())
        return {};
    return output_.driverQueue();
}

UnsentCount SerialPort::unsentOutput() const
{
    if (!port_->isOpen())
        return {pendingOutput(), false};
#if defined(Q_OS_UNIX)
    return output_.unsent();
#else
    return {pendingOutput(), false};
#endif
}

std::optional<LineSettings> SerialPort::keptSettings() const
{
    return kept_;
}

UnsentCount SerialPort::drainOutput(int limitMs)
{
    if (!port_->isOpen())
        return {};
#if defined(Q_OS_UNIX)
    if (!lossPending_)
        output_.drain(limitMs);
#else
    const QDeadlineTimer deadline(std::max(limitMs, 0));
    while (port_->bytesToWrite() > 0 && !deadline.hasExpired())
        if (!port_->waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
#endif
    return unsentOutput();
}

int SerialPort::lineTimeMs(qint64 count) const
{
    const qint64 baud = std::max(settings_.baudRate, 1);
    return int(std::min<qint64>(count * 10 * 1000 / baud, 1 << 30));
}

qint16 SerialPort::commEvent() const
{
    return commEvent_;
}

qsizetype SerialPort::waitingInput() const
{
    return backlog_.size() + (port_->isOpen() ? qsizetype(port_->bytesAvailable()) : unreadAtLoss_.size());
}

QByteArray SerialPort::input()
{
    const qsizetype limit = inputLen_ > 0 ? qsizetype(inputLen_) : ReceiveSliceLimit;
    // The backlog first: it came before what the port holds now.
    QByteArray waiting = backlog_.take(limit);
    if (waiting.size() < limit && backlog_.isEmpty()) {
        const qsizetype rest = limit - waiting.size();
        if (!port_->isOpen()) {
            // What arrived before the device went away is still read once.
            waiting += unreadAtLoss_.left(rest);
            unreadAtLoss_.remove(0, qMin(rest, unreadAtLoss_.size()));
        } else {
            waiting += lineStatus_.decoded(port_->read(rest));
        }
    }
    if (inputLen_ == 0 && waitingInput() > 0)
        announceRestLater();
    return waiting;
}

void SerialPort::announceRestLater()
{
    if (announcePending_)
        return;
    announcePending_ = true;
    // From the event loop, so that the window answers between slices; a notification
    // that finds the rest already read announces nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            announcePending_ = false;
            if (waitingInput() == 0 || rThreshold_ <= 0)
                return;
            commEvent_ = EvReceive;
            emit onComm();
        },
        Qt::QueuedConnection);
}

bool SerialPort::lineGone() const
{
    if (!port_->isOpen())
        return true;
#if defined(Q_OS_UNIX)
    pollfd line{port_->handle(), POLLIN | POLLOUT, 0};
    if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    return !QFileInfo::exists(device_);
#else
    // Nothing to poll: QSerialPort reports an unplugged device as a resource error (or a
    // failed read), and the line is gone once it has.
    const QSerialPort::SerialPortError error = port_->error();
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
#endif
}

void SerialPort::handleError(int error)
{
    if (closing_ || lossPending_ || !port_->isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    // Only reads reach QSerialPort's own error path here: a read that found no data
    // (another reader on the line took it, a spurious wake-up) is no loss.
    if (!lineGone()) {
        port_->clearError();
        resumeReadingSoon();
        return;
    }
    // A hung-up line reads as end of data, which QSerialPort reports as a ReadError
    // carrying whatever errno was left from an earlier call; that text would mislead.
    reportLoss(error == QSerialPort::ReadError ? HungUpReason(device_)
                                               : device_ + QStringLiteral(": ") + port_->errorString());
}

void SerialPort::resumeReadingSoon()
{
    if (resumePending_)
        return;
    resumePending_ = true;
    // QSerialPort stops watching the line after a read that failed; setting the read
    // buffer's size (0: unbounded, as always here) starts it again.
    const quint64 openCount = openCount_;
    QTimer::singleShot(ReadRetryMs, this, [this, openCount] {
        resumePending_ = false;
        if (openCount == openCount_ && port_->isOpen())
            port_->setReadBufferSize(0);
    });
}

void SerialPort::reportLoss(const QString &reason)
{
    // Finish from the event loop: the error may come from inside a QSerialPort call
    // (a read notification, a write from output()), which must not see its port closed
    // under it, and the lost handler must not run inside the handler that wrote.
    lossPending_ = true;
    const quint64 openCount = openCount_;
    QMetaObject::invokeMethod(
        this,
        [this, reason, openCount] {
            lossPending_ = false;
            if (openCount != openCount_ || !port_->isOpen())
                return;
            // Bytes already announced may still wait for their reader (a handler busy with a
            // box): the close must not drop them.
            unreadAtLoss_ = lineStatus_.decoded(port_->readAll());
            // What the driver still held went with the device.
            const UnsentCount unsent = output_.lost();
            const PortResult closed = closeDevice();
            emit lost(closed ? reason : reason + QStringLiteral("; ") + closed.reason, unsent.bytes, unsent.atMost);
        },
        Qt::QueuedConnection);
}
