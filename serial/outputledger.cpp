// Counting what may not have gone, from the driver's answers about its queue.
#include "serial/outputledger.h"

#include <algorithm>

UnsentCount operator+(UnsentCount a, UnsentCount b)
{
    return {a.bytes + b.bytes, (a.atMost && a.bytes > 0) || (b.atMost && b.bytes > 0)};
}

void OutputLedger::reset()
{
    *this = OutputLedger();
}

void OutputLedger::taken(qint64 count)
{
    if (count <= 0)
        return;
    taken_ += count;
    recentWrites_[recentCount_ % RecentWrites] = count;
    ++recentCount_;
}

std::optional<qint64> OutputLedger::heldInBuffers(qint64 buffers, qint64 bufferSize) const
{
    if (buffers <= 0 || bufferSize <= 0)
        return std::nullopt;
    // The driver's buffers free in the order they were filled: those in use hold the last
    // pieces written. A write goes in tty chunks, each chunk in buffers of at most
    // bufferSize; the pieces of one write are taken from its end.
    qint64 held = 0;
    qint64 left = buffers;
    const qint64 known = std::min<qint64>(recentCount_, RecentWrites);
    for (qint64 back = 1; back <= known && left > 0; ++back) {
        const qint64 write = recentWrites_[(recentCount_ - back) % RecentWrites];
        for (qint64 chunkEnd = write; chunkEnd > 0 && left > 0;) {
            const qint64 chunkStart = (chunkEnd - 1) / TtyWriteChunk * TtyWriteChunk;
            const qint64 chunk = chunkEnd - chunkStart;
            const qint64 pieces = (chunk + bufferSize - 1) / bufferSize;
            const qint64 last = chunk - (pieces - 1) * bufferSize;
            const qint64 taking = std::min(pieces, left);
            held += last + (taking - 1) * bufferSize;
            left -= taking;
            chunkEnd = chunkStart;
        }
    }
    if (left > 0)
        return std::nullopt;
    return held;
}

QueueReport OutputLedger::tightened(QueueReport answer) const
{
    if (const std::optional<qint64> held = heldInBuffers(answer.buffers, answer.bufferSize))
        answer.bytes = std::min(answer.bytes, *held);
    return answer;
}

void OutputLedger::report(QueueReport answer)
{
    answer = tightened(answer);
    last_ = answer;
    lastAt_ = taken_;
    emptyAt_ = answer.empty() ? taken_ : -1;
}

void OutputLedger::lineThere()
{
    if (emptyAt_ >= 0)
        confirmedUpTo_ = std::max(confirmedUpTo_, emptyAt_);
    emptyAt_ = -1;
}

UnsentCount OutputLedger::atClose(QueueReport answer) const
{
    answer = tightened(answer);
    const qint64 open = unconfirmed();
    if (answer.empty() || open == 0)
        return {};
    // A driver's exact count is at most what was taken since its queue was last empty;
    // where it says more (whole buffers counted), only that much can be dropped.
    if (answer.exact && answer.bytes <= open)
        return {answer.bytes, false};
    return {std::min(answer.bytes, open), true};
}

UnsentCount OutputLedger::atLoss(qint64 beyond) const
{
    const qint64 open = unconfirmed();
    if (open == 0)
        return {};
    // An "empty" not yet believed bounds nothing: all that is not confirmed may be lost.
    if (emptyAt_ >= 0)
        return {open, true};
    const qint64 since = taken_ - lastAt_;
    const qint64 bound = last_.bytes + std::max<qint64>(beyond, 0) + since;
    if (last_.exact && beyond <= 0 && since == 0 && last_.bytes <= open)
        return {last_.bytes, false};
    return {std::min(bound, open), true};
}
