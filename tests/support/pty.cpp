// The test's pseudo-terminal: openpty, the device end non-blocking, reads with poll.
#include "tests/support/pty.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Call it straight after the failing call, since the message comes from errno.
[[noreturn]] void Fail(const char *what)
{
    qFatal("pty: %s: %s", what, std::strerror(errno));
}

// Waits up to timeoutMs for the device end to become readable; false on timeout.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready >= 0)
            return ready > 0;
        // A signal only interrupts the wait, which then starts again with the full timeoutMs.
        if (errno != EINTR)
            Fail("poll");
    }
}

// Appends what is waiting; false when nothing was.
bool ReadWaiting(int fd, QByteArray &into)
{
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, n);
        return true;
    }
    // These three count as nothing read: no data after all, a signal, or a port end that nobody
    // has open.
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
        Fail("read");
    return false;
}

} // namespace

Pty::Pty()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == -1)
        Fail("openpty");
    // Non-blocking, so that a full line makes write() return EAGAIN instead of stopping inside the
    // call.
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags == -1 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) == -1)
        Fail("fcntl");
    path_ = QString::fromLocal8Bit(name);
}

Pty::~Pty()
{
    // A test may have closed the device end already; closeDevice() then does nothing.
    closeDevice();
    if (slave_ >= 0)
        ::close(slave_);
}

QString Pty::path() const
{
    return path_;
}

void Pty::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The line may take only part of the bytes; done keeps the place. This returns only when
        // all are taken, so more than the line can hold needs a reader at the port end.
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (errno != EINTR) {
            Fail("write");
        }
    }
}

QByteArray Pty::read(qsizetype count, int timeoutMs)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // A whole chunk is taken at a time, so the result can exceed count: asked for 3 with 10
    // waiting, it may return 10. On timeout it is shorter.
    while (bytes.size() < count) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !WaitReadable(master_, left))
            break;
        ReadWaiting(master_, bytes);
    }
    return bytes;
}

QByteArray Pty::readQuiet(int quietMs, int timeoutMs)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = timeoutMs - int(clock.elapsed());
        // The quiet wait never outlasts the total: with 100 and 2000, at 1950 ms it waits 50.
        if (left <= 0 || !WaitReadable(master_, qMin(quietMs, left)))
            break;
        // Readable but without data, as after a hang-up, would otherwise loop without pause.
        if (!ReadWaiting(master_, bytes))
            break;
    }
    return bytes;
}

termios Pty::attributes() const
{
    termios tio{};
    if (::tcgetattr(slave_, &tio) == -1)
        Fail("tcgetattr");
    return tio;
}

void Pty::closeDevice()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}
