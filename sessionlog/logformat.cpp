#include "sessionlog/logformat.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

LogEntry EntryAtNow(LogDirection direction, QByteArray bytes, qint64 count)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return {direction, std::move(bytes), count, std::int64_t(now.tv_sec), std::int32_t(now.tv_nsec / 1000), {}, {}};
}

// A byte of the characters column: printable ASCII as itself, except the column's end
// and the escape character, which a reader could take for more than a byte.
char ShownByte(char byte)
{
    return byte >= 0x20 && byte <= 0x7E && byte != '|' && byte != '\\' ? byte : '.';
}

const char *KindText(LogDirection direction)
{
    switch (direction) {
    case LogDirection::Sent:
        return " TX ";
    case LogDirection::Received:
        return " RX ";
    case LogDirection::Unsent:
        return " NS ";
    case LogDirection::UnsentAtMost:
        return " NP ";
    case LogDirection::Connected:
        return " ON ";
    case LogDirection::Closed:
        return " OFF ";
    case LogDirection::Lost:
        return " LOST ";
    case LogDirection::LineErrors:
        return " LE ";
    case LogDirection::SettingsKept:
        return " IM ";
    }
    return " ? ";
}

// A connection's line: the time, the kind and the text between bars, in UTF-8, where a
// control character, a bar or a backslash would be "." as in the characters column.
void AppendStatusLine(const QByteArray &time, const LogEntry &entry, QByteArray &out)
{
    out.append(time);
    out.append(KindText(entry.direction));
    out.append('|');
    for (const char byte : entry.text.toUtf8())
        out.append(quint8(byte) >= 0x80 ? byte : ShownByte(byte));
    out.append("|\n");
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

LogEntry UnsentLogEntryNow(qint64 count, bool atMost)
{
    return EntryAtNow(atMost ? LogDirection::UnsentAtMost : LogDirection::Unsent, {}, count);
}

LogEntry SettingsKeptLogEntryNow(const QString &notice)
{
    return EntryAtNow(LogDirection::SettingsKept, notice.toUtf8(), 0);
}

LogEntry StatusLogEntryNow(LogDirection kind, const QString &text)
{
    LogEntry entry = EntryAtNow(kind, {}, 0);
    entry.text = text;
    return entry;
}

LogEntry LineErrorsLogEntryNow(const LogLineErrors &errors)
{
    LogEntry entry = EntryAtNow(LogDirection::LineErrors, {},
                                errors.parity + errors.framing + errors.parityOrFraming + errors.breaks
                                    + errors.overruns);
    entry.lineErrors = errors;
    return entry;
}

QByteArray LogTimeText(std::int64_t seconds, std::int32_t microseconds)
{
    int year, month, day, hour, minute, second;
    long offsetSeconds;
#if defined(Q_OS_UNIX)
    const std::time_t moment = std::time_t(seconds);
    std::tm local{};
    ::localtime_r(&moment, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
    offsetSeconds = local.tm_gmtoff;
#else
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    year = local.date().year();
    month = local.date().month();
    day = local.date().day();
    hour = local.time().hour();
    minute = local.time().minute();
    second = local.time().second();
    offsetSeconds = local.offsetFromUtc();
#endif
    QByteArray text;
    text.reserve(32);
    AppendDecimal(year, 4, text);
    text.append('-');
    AppendDecimal(month, 2, text);
    text.append('-');
    AppendDecimal(day, 2, text);
    text.append('T');
    AppendDecimal(hour, 2, text);
    text.append(':');
    AppendDecimal(minute, 2, text);
    text.append(':');
    AppendDecimal(second, 2, text);
    text.append('.');
    AppendDecimal(microseconds, 6, text);
    const long offsetMinutes = offsetSeconds / 60;
    text.append(offsetMinutes < 0 ? '-' : '+');
    AppendDecimal(std::labs(offsetMinutes) / 60, 2, text);
    text.append(':');
    AppendDecimal(std::labs(offsetMinutes) % 60, 2, text);
    return text;
}

void AppendLogLine(const LogEntry &entry, QByteArray &out)
{
    const QByteArray time = LogTimeText(entry.seconds, entry.microseconds);
    if (entry.direction == LogDirection::LineErrors) {
        const LogLineErrors &errors = entry.lineErrors;
        out.append(time);
        out.append(" LE ");
        out.append(QByteArray::number(entry.count));
        out.append(" parity=").append(QByteArray::number(errors.parity));
        out.append(",framing=").append(QByteArray::number(errors.framing));
        out.append(",either=").append(QByteArray::number(errors.parityOrFraming));
        out.append(",break=").append(QByteArray::number(errors.breaks));
        out.append(",overrun=").append(QByteArray::number(errors.overruns));
        out.append('\n');
        return;
    }
    if (entry.direction == LogDirection::SettingsKept) {
        out.append(time).append(" IM ").append(entry.bytes).append('\n');
        return;
    }
    if (entry.direction != LogDirection::Sent && entry.direction != LogDirection::Received
        && entry.direction != LogDirection::Unsent && entry.direction != LogDirection::UnsentAtMost) {
        AppendStatusLine(time, entry, out);
        return;
    }
    const char *direction = KindText(entry.direction);
    const QByteArray count = QByteArray::number(entry.count);
    const qsizetype n = entry.bytes.size();
    // As the trace writes them: a send's bytes joined by ",", a receive's each after one.
    const bool sent = entry.direction == LogDirection::Sent;
    const qsizetype hexSize = n == 0 ? 1 : 3 * n - (sent ? 1 : 0);
    const qsizetype start = out.size();
    out.resize(start + time.size() + 4 + count.size() + 1 + hexSize + 2 + n + 2);
    char *at = out.data() + start;
    at = std::copy(time.cbegin(), time.cend(), at);
    at = std::copy(direction, direction + 4, at);
    at = std::copy(count.cbegin(), count.cend(), at);
    *at++ = ' ';
    if (n == 0) {
        *at++ = '-';
    } else {
        const char *bytes = entry.bytes.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0 || !sent)
                *at++ = ',';
            const auto value = quint8(bytes[i]);
            *at++ = Hex[value >> 4];
            *at++ = Hex[value & 0x0F];
        }
    }
    *at++ = ' ';
    *at++ = '|';
    for (const char byte : entry.bytes)
        *at++ = ShownByte(byte);
    *at++ = '|';
    *at++ = '\n';
}

LogKind LogKindOfPath(QStringView path)
{
    if (path.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
        return LogKind::Timed;
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ? LogKind::Csv : LogKind::Raw;
}
