// Held output written straight to the descriptor, so that a write the line cannot take
// yet (EAGAIN) is told apart from a line that hung up; QSerialPort reports both as the
// same ResourceError.
#include "serial/outputqueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>

#if defined(Q_OS_UNIX)
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#endif

namespace {

// While a drain waits for the driver's own queue to empty, it looks this often.
constexpr int DriverQueuePollMs = 5;
// While output the driver took is not yet answered as gone, the driver is asked this often.
constexpr int QueueWatchMs = 20;
// At the program's end, a last close still under way is given this long.
constexpr int EndWaitMs = 200;

QString Resolved(const QString &device)
{
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
}

#if defined(Q_OS_LINUX)
// How long the driver's close waits for output it still holds; -1 for no wait or for
// one without end.
qint64 ClosingWaitMs(int fd)
{
    serial_struct line{};
    if (::ioctl(fd, TIOCGSERIAL, &line) != 0 || line.closing_wait == ASYNC_CLOSING_WAIT_NONE
        || line.closing_wait == ASYNC_CLOSING_WAIT_INF)
        return -1;
    return qint64(line.closing_wait) * 10;
}

// The device a descriptor or a node is (0: none).
dev_t DeviceOf(int fd)
{
    struct stat node
    {};
    return ::fstat(fd, &node) == 0 && S_ISCHR(node.st_mode) ? node.st_rdev : 0;
}

dev_t DeviceAt(const QString &path)
{
    struct stat node
    {};
    return ::stat(path.toLocal8Bit().constData(), &node) == 0 && S_ISCHR(node.st_mode) ? node.st_rdev : 0;
}
#endif

} // namespace

OutputQueue::OutputQueue(std::function<void(int)> writeFailed, std::function<bool()> lineThere)
    : writeFailed_(std::move(writeFailed)), lineThere_(std::move(lineThere)), watch_(std::make_unique<QTimer>())
{
    watch_->setInterval(QueueWatchMs);
    QObject::connect(watch_.get(), &QTimer::timeout, watch_.get(), [this] { watch(); });
}

OutputQueue::~OutputQueue()
{
    if (closingLocks_.isEmpty() || lastClose_.waitIdle(EndWaitMs))
        return;
    for (const QString &path : std::as_const(closingLocks_)) {
        QLockFile lock(path);
        qint64 pid = 0;
        QString host, program;
        if (lock.getLockInfo(&pid, &host, &program) && pid == QCoreApplication::applicationPid())
            QFile::remove(path);
    }
}

void OutputQueue::start(int fd, LineDriverKind kind, qint64 writeBufferSize)
{
    stop();
    fd_ = fd;
    kind_ = kind;
    writeBufferSize_ = writeBufferSize;
    ledger_.reset();
    outputStopped_ = false;
#if defined(Q_OS_UNIX)
    if (fd_ >= 0) {
        writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        writable_->setEnabled(false);
        QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(), [this] { writeHeld(); });
    }
#endif
}

void OutputQueue::stop()
{
    writable_.reset();
    watch_->stop();
    held_.clear();
    fd_ = -1;
}

void OutputQueue::hold(QByteArrayView bytes)
{
    held_.append(bytes.data(), bytes.size());
    writeHeld();
}

void OutputQueue::writeHeld()
{
#if defined(Q_OS_UNIX)
    if (fd_ < 0)
        return;
    while (!held_.isEmpty()) {
        const ssize_t taken = ::write(fd_, held_.constData(), size_t(held_.size()));
        if (taken > 0) {
            held_.remove(0, qsizetype(taken));
            ledger_.taken(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR)
            continue;
        if (taken < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (writable_)
                writable_->setEnabled(false);
            writeFailed_(errno);
            return;
        }
        break; // the line is full for now: the notifier says when it has room
    }
    askQueue();
    if (writable_)
        writable_->setEnabled(!held_.isEmpty());
#endif
}

QueueReport OutputQueue::driverQueue() const
{
    if (fd_ < 0)
        return {};
    // A driver that does not answer has nothing to wait for.
    return AskQueue(kind_, fd_, writeBufferSize_).value_or(QueueReport{});
}

void OutputQueue::askQueue()
{
    if (fd_ < 0 || kind_ == LineDriverKind::PseudoTerminal)
        return;
    if (const auto answer = AskQueue(kind_, fd_, writeBufferSize_))
        ledger_.report(*answer);
    if (ledger_.unconfirmed() > 0)
        watch_->start();
    else
        watch_->stop();
}

void OutputQueue::watch()
{
    if (fd_ < 0 || !lineThere_()) {
        watch_->stop();
        return;
    }
    // The line is still there: the driver's last "empty" was no device going away.
    ledger_.lineThere();
    askQueue();
}

UnsentCount OutputQueue::unsent() const
{
    const UnsentCount held{held_.size(), false};
    if (fd_ < 0 || kind_ == LineDriverKind::PseudoTerminal)
        return held;
    const auto answer = AskQueue(kind_, fd_, writeBufferSize_);
    return held + (answer ? ledger_.atClose(*answer) : ledger_.atLoss(0));
}

UnsentCount OutputQueue::lost() const
{
    // The driver no longer answers (or answers "empty" for what it lost), so its last
    // answer before the loss bounds it, with what a USB chip past that count may have held.
    UnsentCount unsent{held_.size(), false};
    if (kind_ != LineDriverKind::PseudoTerminal)
        unsent = unsent + ledger_.atLoss(kind_ == LineDriverKind::UsbSerial ? UsbChipHoldLimit : 0);
    return unsent;
}

void OutputQueue::drain(int limitMs)
{
#if defined(Q_OS_UNIX)
    if (fd_ < 0)
        return;
    const QDeadlineTimer deadline(std::max(limitMs, 0));
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (held_.isEmpty()) {
            // What the driver still queues leaves at the line's pace; the system tells
            // no event for an empty queue.
            if (driverQueue().empty())
                break;
            pollfd line{fd_, 0, 0};
            if (::poll(&line, 1, int(std::min<qint64>(left, DriverQueuePollMs))) > 0
                && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
                break;
            continue;
        }
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0 || (ready.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
        const ssize_t taken = ::write(fd_, held_.constData(), size_t(held_.size()));
        if (taken > 0) {
            held_.remove(0, qsizetype(taken));
            ledger_.taken(taken);
        } else if (taken < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    if (writable_)
        writable_->setEnabled(!held_.isEmpty());
    // The close that follows drops what the driver still queues: the line is held still
    // from here, so that the count given is what is dropped, byte for byte.
    if (!driverQueue().empty() && ::tcflow(fd_, TCOOFF) == 0)
        outputStopped_ = true;
#else
    Q_UNUSED(limitMs);
#endif
}

void OutputQueue::dropDriverQueue()
{
    writable_.reset();
    watch_->stop();
    held_.clear();
#if defined(Q_OS_UNIX)
    // What the driver still queues is dropped: the kernel's close would otherwise wait
    // for it to leave, up to the driver's closing_wait (30 s on a UART), for a device
    // that may never read it. The caller has counted it as unsent.
    if (fd_ >= 0 && kind_ != LineDriverKind::PseudoTerminal && (outputStopped_ || !driverQueue().empty())) {
        ::tcflush(fd_, TCOFLUSH);
        ::tcflow(fd_, TCOON);
    }
#endif
    outputStopped_ = false;
}

void OutputQueue::onSentAfterClose(std::function<void(UnsentCount went)> tell)
{
    sentAfterClose_ = std::move(tell);
}

bool OutputQueue::closeLast(int fd, const QString &device, std::function<void(int fd)> before, int limitMs,
                            const QStringList &locks)
{
    closingDevice_ = Resolved(device);
    for (const QString &lock : locks)
        if (!lock.isEmpty() && !closingLocks_.contains(lock))
            closingLocks_.append(lock);
#if defined(Q_OS_LINUX)
    // What a USB driver still holds: its close waits for it up to the driver's
    // closing_wait and then drops it, or returns early once it has gone to the device
    // (or the device went away). A UART's close returns early on a FIFO that did not go.
    UnsentCount waiting;
    const bool usb = kind_ == LineDriverKind::UsbSerial || kind_ == LineDriverKind::CdcAcm;
    if (const auto answer = usb ? AskQueue(kind_, fd, writeBufferSize_) : std::nullopt)
        waiting = ledger_.atClose(*answer);
    if (waiting && sentAfterClose_) {
        struct Watch
        {
            qint64 waitMs = -1; // the driver's closing_wait; -1: none, or one without end
            dev_t device = 0;
            std::chrono::steady_clock::time_point started;
        };
        auto watch = std::make_shared<Watch>();
        auto watched = [before = std::move(before), watch](int line) {
            if (before)
                before(line);
            watch->waitMs = ClosingWaitMs(line);
            watch->device = DeviceOf(line);
            watch->started = std::chrono::steady_clock::now();
        };
        // Ended a second or more before the wait would have given up, on the device that
        // is still there: the queue emptied.
        auto ended = [watch, waiting, path = closingDevice_, tell = sentAfterClose_] {
            const auto took = std::chrono::steady_clock::now() - watch->started;
            if (watch->waitMs > 0 && took + std::chrono::seconds(1) < std::chrono::milliseconds(watch->waitMs)
                && watch->device != 0 && DeviceAt(path) == watch->device)
                tell(waiting);
        };
        lastClose_.close(fd, std::move(watched), std::move(ended));
        return lastClose_.waitIdle(limitMs);
    }
#endif
    lastClose_.close(fd, std::move(before));
    return lastClose_.waitIdle(limitMs);
}

bool OutputQueue::stillClosing(const QString &device, int limitMs) const
{
    if (closingDevice_.isEmpty() || Resolved(device) != closingDevice_)
        return false;
    return !lastClose_.waitIdle(limitMs);
}
