#pragma once
// What the program may tell about output that the driver took and that may not have
// reached the line: a count, exact or only a bound, kept from the driver's own answers
// about its queue. Plain arithmetic, no system calls: the port feeds it what it wrote and
// what the driver answered.

#include <QtGlobal>

#include <array>
#include <optional>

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
// A driver that counts whole write buffers (cdc_acm) tells how many are in use, each of
// `bufferSize` bytes at most: they hold the last pieces written, which the ledger knows.
struct QueueReport
{
    qint64 bytes = 0;
    bool exact = true;
    qint64 buffers = 0;
    qint64 bufferSize = 0;
    bool empty() const { return bytes == 0; }
};

// The tty layer hands a write to its driver in chunks of this many bytes; a driver that
// takes a write buffer at a time fills one from a chunk, at most its buffer's size.
inline constexpr qint64 TtyWriteChunk = 2048;

class OutputLedger
{
public:
    // A fresh open: nothing written, nothing unconfirmed.
    void reset();
    // The driver took `count` more bytes, in one write.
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
    // Where the driver counts whole buffers: what the last `buffers` of them can hold at
    // most, from the sizes of the writes that filled them; nothing when fewer writes are
    // known than that.
    std::optional<qint64> heldInBuffers(qint64 buffers, qint64 bufferSize) const;
    // The answer as tight as what was written allows.
    QueueReport tightened(QueueReport answer) const;

    // Enough writes for every write buffer a driver keeps (cdc_acm has 16): each fills
    // one at least.
    static constexpr int RecentWrites = 16;
    std::array<qint64, RecentWrites> recentWrites_{}; // the newest at recentCount_ - 1, circular
    qint64 recentCount_ = 0;
    qint64 taken_ = 0;
    qint64 confirmedUpTo_ = 0;
    qint64 emptyAt_ = -1; // taken_ when the driver answered "empty", not yet believed
    QueueReport last_; // the driver's last answer
    qint64 lastAt_ = 0; // taken_ at that answer
};
