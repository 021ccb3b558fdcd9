// The line's own descriptor through QSerialPort's open: quiet at once, given back quiet.
#include "serial/lineguard.h"

#if defined(Q_OS_UNIX)
#include "serial/linestatus.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The speeds are compared through their accessors, since where termios keeps them varies by
// platform.
bool SameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
        && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetispeed(&a) == ::cfgetispeed(&b)
        && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

} // namespace

LineGuard::LineGuard(const QString &device)
    : fd_(::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
    if (fd_ < 0)
        return;
    if (::tcgetattr(fd_, &found_) != 0) {
        ::close(fd_);
        // With -1 here, holds() turns false and the destructor and giveBack() leave the closed
        // descriptor alone.
        fd_ = -1;
        return;
    }
    int exclusive = 0;
    // A failed query counts as not exclusive, so giveBack() will then clear the mark.
    foundExclusive_ = ::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    // Quiet at once, before anything can arrive to be echoed.
    quiet_ = QuietSettings(found_);
    if (!SameSettings(quiet_, found_))
        ::tcsetattr(fd_, TCSANOW, &quiet_);
}

LineGuard::~LineGuard()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void LineGuard::giveBack() const
{
    if (fd_ < 0)
        return;
    if (!foundExclusive_)
        ::ioctl(fd_, TIOCNXCL);
    termios now{};
    // Measured against quiet_, not found_: a line found with echo on is still given back without
    // it.
    if (::tcgetattr(fd_, &now) == 0 && !SameSettings(now, quiet_))
        ::tcsetattr(fd_, TCSANOW, &quiet_);
}

bool LineGuard::resetToCanonical() const
{
    // Built from quiet_, not from what the line holds now, so canonical input is the one departure
    // from the quiet settings.
    termios tio = quiet_;
    tio.c_lflag |= ICANON;
    return fd_ >= 0 && ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}
#endif
