// The serial port component over QSerialPort: settings kept until the next open,
// received data announced through onComm in bounded slices, output held within a bound
// for a device that reads slowly, a vanished device closed and reported once.
//
// On Unix the port's output goes straight to its descriptor, so that a write the line
// cannot take yet (EAGAIN) is told apart from a line that hung up; QSerialPort reports
// both as the same ResourceError.
//
// What the line says besides bytes (breaks, parity and framing errors) the line
// discipline marks in the input once the line is open (PARMRK, INPCK): without the marks
// a driver that passes its input straight through (serial_core, usb-serial) would hand
// over the 0 it queues for a break or an overrun as a byte. Every read goes through one
// decoder, in arrival order, so that the window gets the line's bytes alone.
#include "serial/serialport.h"

#include "serial/portholder.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
// While a close waits for the driver's own queue to empty, it looks this often.
constexpr int DriverQueuePollMs = 5;
// While output the driver took is not yet answered as gone, the driver is asked this often.
constexpr int QueueWatchMs = 20;

#if defined(Q_OS_UNIX)
// A second descriptor on the line, held while QSerialPort opens it. A failed open closes
// QSerialPort's descriptor with the line still marked exclusive (TIOCEXCL) and its
// settings partly applied; for anyone but root an exclusive line then refuses every
// open until it is unplugged. Through this descriptor the line is given back as it was
// found.
class LineGuard
{
public:
    explicit LineGuard(const QString &device)
        : fd_(::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        if (::tcgetattr(fd_, &found_) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        int exclusive = 0;
        foundExclusive_ = ::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }
    ~LineGuard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    bool holds() const { return fd_ >= 0; }

    // The line as it was found: its settings, and not exclusive unless it was.
    void giveBack() const
    {
        if (fd_ < 0)
            return;
        if (!foundExclusive_)
            ::ioctl(fd_, TIOCNXCL);
        termios now{};
        if (::tcgetattr(fd_, &now) == 0 && !SameSettings(now, found_))
            ::tcsetattr(fd_, TCSANOW, &found_);
    }

    // A line left in raw mode by a program that could not restore it (killed) refuses
    // the very settings it already has when the driver cannot hold one of them (parity
    // on a pseudo-terminal): the system reports a change of nothing as not made. Back in
    // cooked mode, as a fresh line is, the next open's settings are a change again.
    bool resetToCooked() const
    {
        termios tio = found_;
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_oflag |= OPOST;
        return fd_ >= 0 && ::tcsetattr(fd_, TCSANOW, &tio) == 0;
    }

private:
    static bool SameSettings(const termios &a, const termios &b)
    {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
            && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetispeed(&a) == ::cfgetispeed(&b)
            && ::cfgetospeed(&a) == ::cfgetospeed(&b);
    }

    int fd_ = -1;
    termios found_{};
    bool foundExclusive_ = false;
};
#endif

} // namespace

SerialPort::SerialPort(PortDeviceTable devices, QObject *parent, SpillPool *backlogPool)
    : QObject(parent), devices_(std::move(devices)), port_(std::make_unique<QSerialPort>()), backlog_(backlogPool)
{
    connect(port_.get(), &QSerialPort::readyRead, this, [this] {
        // Bytes the window has not taken for a while (a box is up) leave the port's own
        // buffer, which only grows, for the backlog's store, bounded in memory; once there
        // is a backlog, all that follows joins it, in order.
        if (!backlog_.isEmpty() || port_->bytesAvailable() >= BacklogFrom)
            backlog_.append(decoded(port_->readAll()));
        commEvent_ = EvReceive;
        if (rThreshold_ > 0)
            emit onComm();
    });
    connect(port_.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
    queueWatch_ = std::make_unique<QTimer>();
    queueWatch_->setInterval(QueueWatchMs);
    connect(queueWatch_.get(), &QTimer::timeout, this, [this] { watchQueue(); });
}

SerialPort::~SerialPort()
{
    writeNotifier_.reset();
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
    // open when that wait ends.
    if (device == closingDevice_ && lastClose_.busy())
        return PortResult::failure(ClosingReason(device));

    if (settings_.stopBits == QSerialPort::OneAndHalfStop && !OneAndHalfStopBitsSupported())
        return PortResult::failure(device
                                   + QStringLiteral(": 1,5 bit di stop non sono possibili con il driver seriale "
                                                    "di questo sistema"));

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
        if (guard.resetToCooked())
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
    ++openCount_;
    commEvent_ = NoEvent;
    unreadAtLoss_.clear();
    backlog_.clear();
    held_.clear();
    ledger_.reset();
    driver_ = {};
    kept_.reset();
#if defined(Q_OS_UNIX)
    driver_ = IdentifyLineDriver(port_->handle());
    if (driver_.kind != LineDriverKind::PseudoTerminal)
        kept_ = ReadLineSettings(port_->handle());
    // Output queued on a line just opened is an earlier close's (another window's, another
    // program's) that the kernel still holds for a device that does not read: its end
    // would shut the line down under this open.
    const bool usb = driver_.kind == LineDriverKind::UsbSerial || driver_.kind == LineDriverKind::CdcAcm;
    if (usb && !driverQueue().empty()) {
        closeDevice();
        return PortResult::failure(ClosingReason(device));
    }
    writeNotifier_ = std::make_unique<QSocketNotifier>(port_->handle(), QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] { writeHeld(); });
#endif
    markLine();
    return {};
}

void SerialPort::markLine()
{
    marking_ = false;
    markedInput_.reset();
    marks_ = {};
    told_ = {};
    lastCounts_.reset();
    countsAtOpen_ = driverCounts();
#if defined(Q_OS_UNIX)
    const int fd = port_->handle();
    // What arrived while the line was being set up came unmarked: it is taken as it is,
    // before the marks begin.
    QByteArray before;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            before.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        // INPCK, so that a byte with an error is marked rather than passed as if sound
        // (a 0xFF among them would then be taken for an escape); IGNPAR off, so that it is
        // kept; IGNBRK and BRKINT off, so that a break is marked, not dropped or signalled.
        tio.c_iflag |= PARMRK | INPCK;
        tio.c_iflag &= ~tcflag_t(IGNPAR | IGNBRK | BRKINT | ISTRIP);
        termios now{};
        marking_ = ::tcsetattr(fd, TCSANOW, &tio) == 0 && ::tcgetattr(fd, &now) == 0
            && (now.c_iflag & (PARMRK | INPCK)) == tcflag_t(PARMRK | INPCK)
            && !(now.c_iflag & (IGNPAR | IGNBRK | BRKINT | ISTRIP));
    }
    if (!before.isEmpty()) {
        backlog_.append(before);
        announceRestLater();
    }
#endif
}

QByteArray SerialPort::decoded(QByteArray raw)
{
    if (!marking_ || raw.isEmpty())
        return raw;
    // A "\377\0\0" is a break while the driver has counted more breaks than the marks
    // have shown, else a 0 received with an error; the counters are read once, at the
    // first such mark. Without counters every such mark is a break.
    std::optional<std::optional<LineCounts>> counted;
    qint64 breaksHere = 0;
    const MarkedInput::Marks marks = markedInput_.decodeInPlace(raw, [&] {
        if (!countsAtOpen_)
            return true;
        if (!counted)
            counted = driverCounts();
        if (!*counted)
            return true;
        const bool isBreak = (*counted)->breaks - countsAtOpen_->breaks > marks_.breaks + breaksHere;
        breaksHere += isBreak ? 1 : 0;
        return isBreak;
    });
    marks_.breaks += marks.breaks;
    marks_.errorBytes += marks.errorBytes;
    return raw;
}

std::optional<SerialPort::LineCounts> SerialPort::driverCounts()
{
#if defined(Q_OS_LINUX)
    serial_icounter_struct counts{};
    if (port_->isOpen() && ::ioctl(port_->handle(), TIOCGICOUNT, &counts) == 0)
        lastCounts_ = LineCounts{counts.brk, counts.parity, counts.frame, qint64(counts.overrun) + counts.buf_overrun};
#endif
    // A line gone (what arrived before is still read) keeps its last counts.
    return lastCounts_;
}

LineErrors SerialPort::takeLineErrors()
{
    LineErrors now;
#if defined(Q_OS_WIN)
    // The flags since the last look, each standing for one at least.
    DWORD errors = 0;
    if (port_->isOpen() && ::ClearCommError(port_->handle(), &errors, nullptr)) {
        now.parity = (errors & CE_RXPARITY) ? 1 : 0;
        now.framing = (errors & CE_FRAME) ? 1 : 0;
        now.breaks = (errors & CE_BREAK) ? 1 : 0;
        now.overruns = (errors & (CE_OVERRUN | CE_RXOVER)) ? 1 : 0;
    }
    return now;
#else
    // Everything since the open, less what was told already.
    LineErrors seen;
    const std::optional<LineCounts> counts = countsAtOpen_ ? driverCounts() : std::nullopt;
    if (counts) {
        seen.parity = counts->parity - countsAtOpen_->parity;
        seen.framing = counts->framing - countsAtOpen_->framing;
        seen.breaks = std::max(counts->breaks - countsAtOpen_->breaks, marks_.breaks);
        seen.overruns = counts->overruns - countsAtOpen_->overruns;
        // A driver may count once for several bytes it marks (ftdi_sio, a packet at a
        // time): those of one kind only are that kind.
        const qint64 more = marks_.errorBytes - seen.parity - seen.framing;
        if (more > 0 && seen.framing == 0 && seen.parity > 0)
            seen.parity += more;
        else if (more > 0 && seen.parity == 0 && seen.framing > 0)
            seen.framing += more;
        else if (more > 0)
            seen.parityOrFraming = more;
    } else {
        seen.breaks = marks_.breaks;
        seen.parityOrFraming = marks_.errorBytes;
    }
    const auto since = [](qint64 all, qint64 told) { return std::max<qint64>(all - told, 0); };
    now.parity = since(seen.parity, told_.parity);
    now.framing = since(seen.framing, told_.framing);
    now.parityOrFraming = since(seen.parityOrFraming, told_.parityOrFraming);
    now.breaks = since(seen.breaks, told_.breaks);
    now.overruns = since(seen.overruns, told_.overruns);
    told_.parity = std::max(told_.parity, seen.parity);
    told_.framing = std::max(told_.framing, seen.framing);
    told_.parityOrFraming = std::max(told_.parityOrFraming, seen.parityOrFraming);
    told_.breaks = std::max(told_.breaks, seen.breaks);
    told_.overruns = std::max(told_.overruns, seen.overruns);
    return now;
#endif
}

PortResult SerialPort::closeDevice()
{
    writeNotifier_.reset();
    queueWatch_->stop();
    held_.clear();
#if defined(Q_OS_UNIX)
    // What the driver still queues is dropped: the kernel's close would otherwise wait
    // for it to leave, up to the driver's closing_wait (30 s on a UART), for a device
    // that may never read it. The caller has counted it as unsent.
    // Only a queue the driver reports is dropped: a pseudo-terminal reports none, and
    // there a flush would drop what the other end has not read yet, bytes already sent.
    if (port_->isOpen() && driver_.kind != LineDriverKind::PseudoTerminal
        && (outputStopped_ || !driverQueue().empty())) {
        ::tcflush(port_->handle(), TCOFLUSH);
        ::tcflow(port_->handle(), TCOON);
    }
    outputStopped_ = false;
    // A USB adapter's driver and cdc_acm have nothing a flush drops, and what they have in
    // flight to a device that does not read would hold the kernel's close for its
    // closing_wait: a second descriptor keeps the line open through QSerialPort's close,
    // and the last close goes to a thread of its own.
    int lastClose = -1;
    if (port_->isOpen() && driver_.kind != LineDriverKind::PseudoTerminal && !driverQueue().empty())
        lastClose = ::fcntl(port_->handle(), F_DUPFD_CLOEXEC, 0);
#endif
    port_->clearError();
    closing_ = true;
    port_->close();
    closing_ = false;
#if defined(Q_OS_UNIX)
    if (lastClose >= 0) {
        closingDevice_ = device_;
        lastClose_.close(lastClose);
    }
#endif
    if (port_->error() != QSerialPort::NoError)
        return PortResult::failure(device_ + QStringLiteral(": ") + port_->errorString());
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
    // A mark begun in what is dropped ends there.
    markedInput_.reset();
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
    return held_.size();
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
    held_.append(bytes.data(), bytes.size());
    writeHeld();
#else
    port_->write(bytes.data(), bytes.size());
#endif
}

void SerialPort::writeHeld()
{
#if defined(Q_OS_UNIX)
    if (!port_->isOpen())
        return;
    const int fd = port_->handle();
    while (!held_.isEmpty()) {
        const ssize_t taken = ::write(fd, held_.constData(), size_t(held_.size()));
        if (taken > 0) {
            held_.remove(0, qsizetype(taken));
            ledger_.taken(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            writeFailed(errno);
            return;
        }
        break; // the line is full for now: the notifier says when it has room
    }
    askQueue();
    if (writeNotifier_)
        writeNotifier_->setEnabled(!held_.isEmpty());
#endif
}

void SerialPort::writeFailed(int systemError)
{
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    if (lineGone()) {
        reportLoss(SystemReason(systemError));
        return;
    }
    // The line is still there: the held bytes stay in order and are tried again.
    const quint64 openCount = openCount_;
    QTimer::singleShot(WriteRetryMs, this, [this, openCount] {
        if (openCount == openCount_)
            writeHeld();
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
    // A driver that does not answer has nothing to wait for.
    return AskQueue(driver_.kind, lineDescriptor(), driver_.writeBufferSize).value_or(QueueReport{});
}

void SerialPort::askQueue()
{
    if (!port_->isOpen() || driver_.kind == LineDriverKind::PseudoTerminal)
        return;
    if (const auto answer = AskQueue(driver_.kind, lineDescriptor(), driver_.writeBufferSize))
        ledger_.report(*answer);
    if (ledger_.unconfirmed() > 0)
        queueWatch_->start();
    else
        queueWatch_->stop();
}

void SerialPort::watchQueue()
{
    if (!port_->isOpen() || lossPending_) {
        queueWatch_->stop();
        return;
    }
    if (lineGone()) {
        queueWatch_->stop();
        reportLoss(HungUpReason(device_));
        return;
    }
    // The line is still there: the driver's last "empty" was no device going away.
    ledger_.lineThere();
    askQueue();
}

UnsentCount SerialPort::unsentOutput() const
{
    const UnsentCount held{pendingOutput(), false};
    if (!port_->isOpen() || driver_.kind == LineDriverKind::PseudoTerminal)
        return held;
    const auto answer = AskQueue(driver_.kind, lineDescriptor(), driver_.writeBufferSize);
    return held + (answer ? ledger_.atClose(*answer) : ledger_.atLoss(0));
}

std::optional<LineSettings> SerialPort::keptSettings() const
{
    return kept_;
}

UnsentCount SerialPort::drainOutput(int limitMs)
{
    if (!port_->isOpen())
        return {};
    const QDeadlineTimer deadline(std::max(limitMs, 0));
#if defined(Q_OS_UNIX)
    const int fd = port_->handle();
    while (!lossPending_) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (held_.isEmpty()) {
            // What the driver still queues leaves at the line's pace; the system tells
            // no event for an empty queue.
            if (driverQueue().empty())
                break;
            pollfd line{fd, 0, 0};
            if (::poll(&line, 1, int(std::min<qint64>(left, DriverQueuePollMs))) > 0
                && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
                break;
            continue;
        }
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0 || (ready.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
        const ssize_t taken = ::write(fd, held_.constData(), size_t(held_.size()));
        if (taken > 0) {
            held_.remove(0, qsizetype(taken));
            ledger_.taken(taken);
        } else if (taken < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(!held_.isEmpty());
    // The close that follows drops what the driver still queues: the line is held still
    // from here, so that the count given is what is dropped, byte for byte.
    if (!driverQueue().empty() && ::tcflow(fd, TCOOFF) == 0)
        outputStopped_ = true;
#else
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
            waiting += decoded(port_->read(rest));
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
            unreadAtLoss_ = decoded(port_->readAll());
            // What the driver still held went with the device: the driver no longer
            // answers (or answers "empty" for what it lost), so its last answer before the
            // loss bounds it, with what a USB chip past that count may have held.
            UnsentCount unsent{pendingOutput(), false};
            if (driver_.kind != LineDriverKind::PseudoTerminal)
                unsent = unsent + ledger_.atLoss(driver_.kind == LineDriverKind::UsbSerial ? UsbChipHoldLimit : 0);
            const PortResult closed = closeDevice();
            emit lost(closed ? reason : reason + QStringLiteral("; ") + closed.reason, unsent.bytes, unsent.atMost);
        },
        Qt::QueuedConnection);
}
