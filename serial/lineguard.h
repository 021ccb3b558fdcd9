#pragma once
// The line held through a descriptor of the port's own while QSerialPort opens it (Unix).
//
// Opened first, the line is made quiet at once (QuietSettings(): no echo, no flow
// control, no translation), before anything can arrive to be echoed; QSerialPort's open
// then takes the quiet settings as the ones to give back at its close. A failed open
// closes QSerialPort's descriptor with the line still marked exclusive (TIOCEXCL) and its
// settings partly applied; for anyone but root an exclusive line then refuses every open
// until it is unplugged. Through this descriptor the line is given back as it was found,
// quiet.

#include <QString>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <termios.h>

class LineGuard
{
public:
    explicit LineGuard(const QString &device);
    ~LineGuard();
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;

    bool holds() const { return fd_ >= 0; }
    // The settings the line is given back at the close: as found, quiet.
    const termios &quiet() const { return quiet_; }

    // The line as it was found, quiet: its settings, and not exclusive unless it was.
    void giveBack() const;

    // A line left in raw mode by a program that could not restore it (killed) refuses
    // the very settings it already has when the driver cannot hold one of them (parity
    // on a pseudo-terminal): the system reports a change of nothing as not made. With
    // canonical input on, which answers nothing, the next open's settings are a change
    // again.
    bool resetToCanonical() const;

private:
    int fd_ = -1;
    termios found_{};
    termios quiet_{};
    bool foundExclusive_ = false;
};
#endif
