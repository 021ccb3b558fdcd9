#pragma once
// The lines of a timed session log: one per trace entry, in UTF-8,
//
//   2026-12-25T21:41:05.123456+01:00 TX 2 41,42 |AB|
//   2026-12-25T21:41:05.130002+01:00 RX 3 ,4F,4B,0D |OK.|
//   2026-12-25T21:41:07.000001+01:00 NS 17 - ||
//   2026-12-25T21:41:07.000002+01:00 NP 512 - ||
//   2026-12-25T21:41:09.000001+01:00 PP 4104 - ||
//   2026-12-25T21:41:08.250000+01:00 LE 3 parity=2,framing=0,either=0,break=1,overrun=0
//   2026-12-25T21:41:04.500000+01:00 IM Impostazioni diverse dalle richieste : 8 bit di dati invece di 6
//   2026-12-25T21:41:04.400000+01:00 ON /dev/ttyUSB0 19200,O,7,2 | Seriale inizializzata, Connesso|
//   2026-12-25T21:41:09.250000+01:00 LOST | Connessione persa |
//
// the local time to the microsecond with its offset from UTC (ISO 8601), the kind (TX
// sent, RX received, NS told as not sent, NP told as at most that many not sent, PD and PP
// of those, told as went once the device read again after the Close, exactly or at most), the
// count, the bytes in hex as the trace log writes them ("-" for none), and the bytes as
// characters between bars, those outside printable ASCII, and the bar and the backslash,
// as "." (so that a byte received cannot end the column, nor a line). A line-errors entry
// (LE) has the count of what the line said besides bytes since the entry before, and each
// kind's count ("either": a parity or framing error the driver did not tell apart), and
// no bytes. An IM line carries the trace's notice of the settings the driver keeps
// instead of those asked, as its text. The connection's lines (ON connected, OFF closed,
// LOST the device gone) have the time, the kind and the status line's text between bars;
// ON names the device and the settings the line holds before it.

#include "logentry/logentry.h"

#include <QByteArray>
#include <QStringView>
#include <cstdint>

// "2026-12-25T21:41:05.123456+01:00": the moment in the local time zone.
QByteArray LogTimeText(std::int64_t seconds, std::int32_t microseconds);

// The kind of an entry as its line names it: "TX", "RX", "NS", "NP" (two letters, as
// every entry with bytes has), "LE", "IM", "ON", "OFF", "LOST".
const char *LogKindName(LogDirection direction);

// A line-errors entry's counts by kind: "parity=2,framing=0,either=0,break=1,overrun=0".
QByteArray LineErrorCounts(const LineErrors &errors);

// The entry's line (logentry/logentry.h), with its line end (LF), appended to `out`.
void AppendLogLine(const LogEntry &entry, QByteArray &out);

// What a file records: a timed log for a name ending in ".log" (any case), a table for a
// spreadsheet (csvformat.h) for one ending in ".csv", else the received bytes alone, raw.
enum class LogKind { Timed, Raw, Csv };
LogKind LogKindOfPath(QStringView path);
