/*
 * Builds the lines of the timed log, with the time, kind and line-error texts that the CSV rows
 * use too, and tells a file's kind from the ending of its name. AppendLogLine deals with line
 * errors and settings notices first, then hands the connection's entries to AppendStatusLine; only
 * entries of bytes reach its last part, which works out the exact size of the line and fills it
 * through a pointer. Nothing is kept between calls.
 */
#include "sessionlog/logformat.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// A byte of the characters column: printable ASCII as itself, except the column's end
// and the escape character, which a reader could take for more than a byte.
char ShownByte(char byte)
{
    // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
    // unsigned, it fails the second. Either way it becomes a dot.
    return byte >= 0x20 && byte <= 0x7E && byte != '|' && byte != '\\' ? byte : '.';
}

// A text of the connection's line in UTF-8, where a control character, a bar or a
// backslash would be "." as in the characters column; in a word of the line, a space too.
void AppendShownText(const QString &text, bool word, QByteArray &out)
{
    // Going byte by byte cannot split a character: in UTF-8 every byte of a longer sequence is
    // 0x80 or more, so the ASCII tests never touch one.
    for (const char byte : text.toUtf8()) {
        if (quint8(byte) >= 0x80)
            out.append(byte);
        else if (word && byte == ' ')
            out.append('.');
        else
            out.append(ShownByte(byte));
    }
}

// A connection's line: the time, the kind, for a connection the device and the settings
// the line holds ("-" where unknown), and the status text between bars.
void AppendStatusLine(const QByteArray &time, const LogEntry &entry, QByteArray &out)
{
    out.append(time).append(' ').append(LogKindName(entry.direction)).append(' ');
    if (entry.direction == LogDirection::Connected) {
        // With spaces masked and "-" for an empty word, device and settings are always one field
        // each for a reader that splits at spaces.
        for (const QString *word : {&entry.device, &entry.settings}) {
            if (word->isEmpty())
                out.append('-');
            else
                AppendShownText(*word, true, out);
            out.append(' ');
        }
    }
    out.append('|');
    AppendShownText(entry.text, false, out);
    out.append("|\n");
}

// Pads with zeros on the left: 42 at width 6 gives 000042, and a longer number is written whole.
// The value must not be negative, as the zeros would go before its sign.
void AppendDecimal(qint64 value, int width, QByteArray &out)
{
    QByteArray digits = QByteArray::number(value);
    if (digits.size() < width)
        out.append(width - digits.size(), '0');
    out.append(digits);
}

} // namespace

QByteArray LogTimeText(std::int64_t seconds, std::int32_t microseconds)
{
    int year, month, day, hour, minute, second;
    long offsetSeconds;
#if defined(Q_OS_UNIX)
    const std::time_t moment = std::time_t(seconds);
    std::tm local{};
    ::localtime_r(&moment, &local);
    // A tm counts its years from 1900 and its months from 0.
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
    // The usual text, with a year of four digits, is exactly 32 characters long.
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
    // The sign is written apart and the digits come from the absolute value: -12600 seconds are
    // -210 minutes, so "-", then 210 / 60 = 3 and 210 % 60 = 30, giving "-03:30".
    text.append(offsetMinutes < 0 ? '-' : '+');
    AppendDecimal(std::labs(offsetMinutes) / 60, 2, text);
    text.append(':');
    AppendDecimal(std::labs(offsetMinutes) % 60, 2, text);
    return text;
}

const char *LogKindName(LogDirection direction)
{
    switch (direction) {
    case LogDirection::Sent:
        return "TX";
    case LogDirection::Received:
        return "RX";
    case LogDirection::Unsent:
        return "NS";
    case LogDirection::UnsentAtMost:
        return "NP";
    case LogDirection::SentAfterClose:
        return "PD";
    case LogDirection::SentAfterCloseAtMost:
        return "PP";
    case LogDirection::Connected:
        return "ON";
    case LogDirection::Closed:
        return "OFF";
    case LogDirection::Lost:
        return "LOST";
    case LogDirection::LineErrors:
        return "LE";
    case LogDirection::SettingsKept:
        return "IM";
    }
    // Only a value outside the enumerators gets here. As the switch has no default, a compiler can
    // warn of a direction left without a case.
    return "?";
}

QByteArray LineErrorCounts(const LineErrors &errors)
{
    QByteArray text;
    text.append("parity=").append(QByteArray::number(errors.parity));
    text.append(",framing=").append(QByteArray::number(errors.framing));
    text.append(",either=").append(QByteArray::number(errors.parityOrFraming));
    text.append(",break=").append(QByteArray::number(errors.breaks));
    text.append(",overrun=").append(QByteArray::number(errors.overruns));
    return text;
}

void AppendLogLine(const LogEntry &entry, QByteArray &out)
{
    const QByteArray time = LogTimeText(entry.seconds, entry.microseconds);
    if (entry.direction == LogDirection::LineErrors) {
        out.append(time).append(" LE ").append(QByteArray::number(entry.count)).append(' ');
        out.append(LineErrorCounts(entry.lineErrors));
        out.append('\n');
        return;
    }
    if (entry.direction == LogDirection::SettingsKept) {
        out.append(time).append(" IM ").append(entry.text.toUtf8()).append('\n');
        return;
    }
    if (entry.direction != LogDirection::Sent && entry.direction != LogDirection::Received
        && entry.direction != LogDirection::Unsent && entry.direction != LogDirection::UnsentAtMost
        && entry.direction != LogDirection::SentAfterClose && entry.direction != LogDirection::SentAfterCloseAtMost) {
        AppendStatusLine(time, entry, out);
        return;
    }
    // The size and the copy below count on two letters; a longer name would be cut.
    const char *kind = LogKindName(entry.direction); // two letters
    const QByteArray count = QByteArray::number(entry.count);
    const qsizetype n = entry.bytes.size();
    // As the trace writes them ("-" for none).
    const HexLayout layout = HexLayoutOf(entry.direction);
    const qsizetype hexSize = n == 0 ? 1 : HexSize(n, layout);
    const qsizetype start = out.size();
    // The 4 is the kind with a space on each side, the 1 the space after the count, the first 2 a
    // space and the opening bar, the last 2 the closing bar and the line feed. For a time of 32
    // characters, count 2 and "41,42" with AB: 32 + 4 + 1 + 1 + 5 + 2 + 2 + 2 = 49.
    out.resize(start + time.size() + 4 + count.size() + 1 + hexSize + 2 + n + 2);
    char *at = out.data() + start;
    at = std::copy(time.cbegin(), time.cend(), at);
    *at++ = ' ';
    at = std::copy(kind, kind + 2, at);
    *at++ = ' ';
    at = std::copy(count.cbegin(), count.cend(), at);
    *at++ = ' ';
    // WriteHex hands back the place after its last character, and has to fill exactly the size
    // HexSize gave, or the rest of the line would be misplaced.
    if (n == 0)
        *at++ = '-';
    else
        at = WriteHex(entry.bytes, layout, at);
    *at++ = ' ';
    *at++ = '|';
    for (const char byte : entry.bytes)
        *at++ = ShownByte(byte);
    *at++ = '|';
    *at++ = '\n';
}

LogKind LogKindOfPath(QStringView path)
{
    // Only the very end counts: "a.log.csv" is a table, "A.LOG" a timed log, "a.log.txt" raw.
    if (path.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
        return LogKind::Timed;
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ? LogKind::Csv : LogKind::Raw;
}
