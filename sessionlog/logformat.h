#pragma once
// The lines of a timed session log: one per trace entry, in UTF-8,
//
//   2026-12-25T21:41:05.123456+01:00 TX 2 41,42 |AB|
//   2026-12-25T21:41:05.130002+01:00 RX 3 ,4F,4B,0D |OK.|
//   2026-12-25T21:41:07.000001+01:00 NS 17 - ||
//   2026-12-25T21:41:07.000002+01:00 NP 512 - ||
//   2026-12-25T21:41:08.250000+01:00 LE 3 parity=2,framing=0,either=0,break=1,overrun=0
//   2026-12-25T21:41:04.500000+01:00 IM Impostazioni diverse dalle richieste : 8 bit di dati invece di 6
//   2026-12-25T21:41:09.250000+01:00 LOST | Connessione persa |
//
// the local time to the microsecond with its offset from UTC (ISO 8601), the kind (TX
// sent, RX received, NS told as not sent, NP told as at most that many not sent), the
// count, the bytes in hex as the trace log writes them ("-" for none), and the bytes as
// characters between bars, those outside printable ASCII, and the bar and the backslash,
// as "." (so that a byte received cannot end the column, nor a line). A line-errors entry
// (LE) has the count of what the line said besides bytes since the entry before, and each
// kind's count ("either": a parity or framing error the driver did not tell apart), and
// no bytes. An IM line carries the trace's notice of the settings the driver keeps
// instead of those asked, as its text. The connection's lines (ON connected, OFF closed,
// LOST the device gone) have the time, the kind and the status line's text between bars.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>

enum class LogDirection { Sent, Received, Unsent, UnsentAtMost, Connected, Closed, Lost, LineErrors, SettingsKept };

// The counts of a line-errors entry.
struct LogLineErrors
{
    qint64 parity = 0;
    qint64 framing = 0;
    qint64 parityOrFraming = 0;
    qint64 breaks = 0;
    qint64 overruns = 0;
};

// One entry as the program wrote or read it; `count` is the bytes' size, or for Unsent
// the bytes a send entry claimed that never went (for UnsentAtMost, the most there may
// be). A SettingsKept entry's bytes are its notice, in UTF-8. A connection's line carries
// the status line's text in `text`.
struct LogEntry
{
    LogDirection direction = LogDirection::Sent;
    QByteArray bytes;
    qint64 count = 0;
    std::int64_t seconds = 0; // since the epoch, UTC
    std::int32_t microseconds = 0;
    QString text;
    LogLineErrors lineErrors; // LineErrors only
};

// The entry of `direction` for `bytes` at this moment of the system's clock.
LogEntry LogEntryNow(LogDirection direction, QByteArray bytes);
LogEntry UnsentLogEntryNow(qint64 count, bool atMost = false);
LogEntry SettingsKeptLogEntryNow(const QString &notice);
// The status line's new `text`, of kind Connected, Closed or Lost.
LogEntry StatusLogEntryNow(LogDirection kind, const QString &text);
LogEntry LineErrorsLogEntryNow(const LogLineErrors &errors);

// "2026-12-25T21:41:05.123456+01:00": the moment in the local time zone.
QByteArray LogTimeText(std::int64_t seconds, std::int32_t microseconds);

// The entry's line, with its line end (LF), appended to `out`.
void AppendLogLine(const LogEntry &entry, QByteArray &out);

// What a file records: a timed log for a name ending in ".log" (any case), a table for a
// spreadsheet (csvformat.h) for one ending in ".csv", else the received bytes alone, raw.
enum class LogKind { Timed, Raw, Csv };
LogKind LogKindOfPath(QStringView path);
