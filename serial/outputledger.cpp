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
    if (count > 0)
        taken_ += count;
}

void OutputLedger::report(QueueReport answer)
{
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
