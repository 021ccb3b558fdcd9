#pragma once
// What the program may tell about output that the driver took and that may not have
// reached the line: a count, exact or only a bound, kept from the driver's own answers
// about its queue. Plain arithmetic, no system calls: the port feeds it what it wrote and
// what the driver answered.

#include <QtGlobal>

// Bytes told as not sent: exactly `bytes`, or at most `bytes` where the driver can only
// bound them. Nothing is told when `bytes` is 0.
struct UnsentCount
{
    qint64 bytes = 0;
    bool atMost = false;
    explicit operator bool() const { return bytes > 0; }
    friend bool operator==(const UnsentCount &, const UnsentCount &) = default;
};

// The sum of two counts: a bound as soon as either is one.
UnsentCount operator+(UnsentCount a, UnsentCount b);

// One answer of the driver about the output it still holds: `bytes`, exactly or at most;
// `empty` when it holds none, so that everything written before the answer has gone.
struct QueueReport
{
    qint64 bytes = 0;
    bool exact = true;
    bool empty() const { return bytes == 0; }
};

class OutputLedger
{
public:
    // A fresh open: nothing written, nothing unconfirmed.
    void reset();
    // The driver took `count` more bytes.
    void taken(qint64 count);
    // The driver's answer now. An empty queue is only believed once the line is known to
    // have been there after it (lineThere()): a driver whose device has just gone answers
    // "empty" for what it lost, before the line hangs up.
    void report(QueueReport answer);
    // The line was there after the last report.
    void lineThere();

    // Bytes taken since the driver last reported its queue empty.
    qint64 unconfirmed() const { return taken_ - confirmedUpTo_; }

    // What a close drops, given the driver's answer just before it: never more than was
    // taken and not confirmed gone, never more than the driver still holds.
    UnsentCount atClose(QueueReport answer) const;
    // What went with a device that is gone: the last answer before the loss, and `beyond`,
    // the most that hardware past the driver's count (a USB chip's buffer) may have held.
    UnsentCount atLoss(qint64 beyond) const;

private:
    qint64 taken_ = 0;
    qint64 confirmedUpTo_ = 0;
    qint64 emptyAt_ = -1; // taken_ when the driver answered "empty", not yet believed
    QueueReport last_; // the driver's last answer
    qint64 lastAt_ = 0; // taken_ at that answer
};
