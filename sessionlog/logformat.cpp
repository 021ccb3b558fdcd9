#include "sessionlog/logformat.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

LogEntry EntryAtNow(LogDirection direction, QByteArray bytes, qint64 count)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {direction, std::move(bytes), count, std::int64_t(now.tv_sec), std::int32_t(now.tv_nsec / 1000)};
}

void AppendDecimal(qint64 value, int width, QByteArray &out)
{
    QByteArray digits = QByteArray::number(value);
    if (digits.size() < width)
        out.append(width - digits.size(), '0');
    out.append(digits);
}

} // namespace

LogEntry LogEntryNow(LogDirection direction, QByteArray bytes)
{
    const qint64 count = bytes.size();
    return EntryAtNow(direction, std::move(bytes), count);
}

LogEntry UnsentLogEntryNow(qint64 count)
{
    return EntryAtNow(LogDirection::Unsent, {}, count);
}

QByteArray LogTimeText(std::int64_t seconds, std::int32_t microseconds)
{
    const std::time_t moment = std::time_t(seconds);
    std::tm local{};
    ::localtime_r(&moment, &local);
    QByteArray text;
    text.reserve(32);
    AppendDecimal(local.tm_year + 1900, 4, text);
    text.append('-');
    AppendDecimal(local.tm_mon + 1, 2, text);
    text.append('-');
    AppendDecimal(local.tm_mday, 2, text);
    text.append('T');
    AppendDecimal(local.tm_hour, 2, text);
    text.append(':');
    AppendDecimal(local.tm_min, 2, text);
    text.append(':');
    AppendDecimal(local.tm_sec, 2, text);
    text.append('.');
    AppendDecimal(microseconds, 6, text);
    const long offsetMinutes = local.tm_gmtoff / 60;
    text.append(offsetMinutes < 0 ? '-' : '+');
    AppendDecimal(std::labs(offsetMinutes) / 60, 2, text);
    text.append(':');
    AppendDecimal(std::labs(offsetMinutes) % 60, 2, text);
    return text;
}

void AppendLogLine(const LogEntry &entry, QByteArray &out)
{
    out.reserve(out.size() + 48 + 4 * entry.bytes.size());
    out.append(LogTimeText(entry.seconds, entry.microseconds));
    switch (entry.direction) {
    case LogDirection::Sent:
        out.append(" TX ");
        break;
    case LogDirection::Received:
        out.append(" RX ");
        break;
    case LogDirection::Unsent:
        out.append(" NS ");
        break;
    }
    out.append(QByteArray::number(entry.count));
    out.append(' ');
    if (entry.bytes.isEmpty()) {
        out.append('-');
    } else {
        // As the trace writes them: a send's bytes joined by ",", a receive's each after one.
        bool first = entry.direction == LogDirection::Sent;
        for (const char byte : entry.bytes) {
            if (!first)
                out.append(',');
            first = false;
            out.append(Hex[quint8(byte) >> 4]);
            out.append(Hex[quint8(byte) & 0x0F]);
        }
    }
    out.append(" |");
    for (const char byte : entry.bytes)
        out.append(byte >= 0x20 && byte <= 0x7E ? byte : '.');
    out.append("|\n");
}

LogKind LogKindOfPath(QStringView path)
{
    return path.endsWith(QLatin1String(".log"), Qt::CaseInsensitive) ? LogKind::Timed : LogKind::Raw;
}
