#pragma once
// What the line says besides bytes: breaks, bytes received with a parity or a framing
// error, and overruns. On Unix a break comes in the input as a mark the line discipline
// writes (PARMRK) where the driver can hand one over; parity and framing errors and
// overruns come from the driver's counters (TIOCGICOUNT on Linux), read through a
// function the port gives, so that what is told can be checked without a line.
//
// A byte received with a parity or a framing error is kept in its place, as it came: the
// marks are asked without INPCK, under which the line discipline marks a break alone
// ("\377\0\0"), never an error byte. With INPCK it would mark a 0 received with an error
// as it marks a break, and no count tells which of them a mark is.

#include "serial/linedriver.h"
#include "serial/markedinput.h"

#include <QByteArray>
#include <functional>
#include <optional>

#if defined(Q_OS_UNIX)
#include <termios.h>
#endif

// What the line said besides bytes: breaks, bytes received with a parity or a framing
// error, and overruns (bytes the driver or its UART lost). `parityOrFraming` counts
// error bytes whose kind the driver does not tell.
struct LineErrors
{
    qint64 parity = 0;
    qint64 framing = 0;
    qint64 parityOrFraming = 0;
    qint64 breaks = 0;
    qint64 overruns = 0;

    bool any() const { return parity > 0 || framing > 0 || parityOrFraming > 0 || breaks > 0 || overruns > 0; }
    friend bool operator==(const LineErrors &, const LineErrors &) = default;
};

// The driver's counters as it keeps them since it was loaded.
struct LineCounts
{
    qint64 breaks = 0;
    qint64 parity = 0;
    qint64 framing = 0;
    qint64 overruns = 0;
};

// Whether a driver of this kind can hand over a break in the data: every kind but a
// pseudo-terminal, which carries no line (cdc_acm queues a 0 for the break its device
// reports; a UART and a USB adapter, a 0 or the bytes of the packet that carried it).
bool DriverDeliversBreaks(LineDriverKind kind);

#if defined(Q_OS_UNIX)
// The input flags of a line the program reads: with `marking`, a break is marked
// (PARMRK; IGNBRK and BRKINT off) and a byte with an error passes as it came (INPCK off);
// without, a break is dropped (IGNBRK) and nothing is marked, so that the line
// discipline passes the input straight through. IGNPAR and ISTRIP off either way: no
// byte is dropped or cut to seven bits.
void SetInputFlags(termios &tio, bool marking);
// Whether the line holds the flags SetInputFlags() sets.
bool HoldsInputFlags(const termios &tio, bool marking);
// `found` less all that answers the device or alters a byte: echo, signals, canonical
// input, flow control, translations. Its speed and framing stay. The line is made so at
// the first instant of an open and given back so at its close: a close may wait (for the
// driver's queue, for a device that does not answer) with the line still open, and
// another program may hold it open after.
termios QuietSettings(const termios &found);
#endif

class LineStatus
{
public:
    // The driver's counters now; nothing where the driver keeps none or the line is gone.
    using CountReader = std::function<std::optional<LineCounts>()>;

    // A fresh open: `marking` tells whether the line discipline marks the input; the
    // counters at this moment are where the open's count begins.
    void begin(bool marking, CountReader counts);
    bool marking() const { return marking_; }

    // The line's bytes of what was read, in arrival order; a mark split between reads is
    // read whole with the next. The counters are read with them.
    QByteArray decoded(QByteArray raw);
    // The input was dropped: a mark begun in it ends there.
    void inputDropped() { decoder_.reset(); }

    // What the line said since the last call (since the open, the first time).
    LineErrors take();

private:
    std::optional<LineCounts> counts();

    bool marking_ = false;
    MarkedInput decoder_;
    MarkedInput::Marks marks_; // since the open
    CountReader read_;
    std::optional<LineCounts> atOpen_; // none: the driver keeps no counters
    std::optional<LineCounts> last_; // as last read: a line gone keeps them
    LineErrors told_; // since the open
};
