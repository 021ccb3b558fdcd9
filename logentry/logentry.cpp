/*
 * Builds log entries stamped with the system's clock: the public functions choose the kind and the
 * count, EntryAtNow stamps them, and whatever text, device, settings or line errors the kind
 * carries is filled in afterwards.
 */
#include "logentry/logentry.h"

#include <ctime>

namespace {

LogEntry EntryAtNow(LogDirection direction, QByteArray bytes, qint64 count)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    LogEntry entry;
    entry.direction = direction;
    entry.bytes = std::move(bytes);
    entry.count = count;
    entry.seconds = std::int64_t(now.tv_sec);
    // Cut, not rounded: 1,999 ns gives 1 µs. As tv_nsec stays below a thousand million, the result
    // lies within 0 to 999,999 and fits 32 bits.
    entry.microseconds = std::int32_t(now.tv_nsec / 1000);
    return entry;
}

} // namespace

LogEntry LogEntryNow(LogDirection direction, QByteArray bytes)
{
    // Read before the call: the order in which arguments are evaluated is not fixed, so a size()
    // beside the move could see bytes already emptied.
    const qint64 count = bytes.size();
    return EntryAtNow(direction, std::move(bytes), count);
}

LogEntry UnsentLogEntryNow(qint64 count, bool atMost)
{
    return EntryAtNow(atMost ? LogDirection::UnsentAtMost : LogDirection::Unsent, {}, count);
}

LogEntry SentAfterCloseLogEntryNow(qint64 count, bool atMost)
{
    return EntryAtNow(atMost ? LogDirection::SentAfterCloseAtMost : LogDirection::SentAfterClose, {}, count);
}

LogEntry SettingsKeptLogEntryNow(const QString &notice)
{
    LogEntry entry = EntryAtNow(LogDirection::SettingsKept, {}, 0);
    entry.text = notice;
    return entry;
}

LogEntry StatusLogEntryNow(LogDirection kind, const QString &text)
{
    LogEntry entry = EntryAtNow(kind, {}, 0);
    entry.text = text;
    return entry;
}

LogEntry ConnectedLogEntryNow(const QString &device, const QString &settings, const QString &text)
{
    LogEntry entry = StatusLogEntryNow(LogDirection::Connected, text);
    entry.device = device;
    entry.settings = settings;
    return entry;
}

LogEntry LineErrorsLogEntryNow(const LineErrors &errors)
{
    LogEntry entry = EntryAtNow(LogDirection::LineErrors, {},
                                errors.parity + errors.framing + errors.parityOrFraming + errors.breaks
                                    + errors.overruns);
    entry.lineErrors = errors;
    return entry;
}
