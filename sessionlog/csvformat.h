#pragma once
// The rows of a session recorded for a spreadsheet: CSV (RFC 4180) in UTF-8, one row per
// entry, each ending in CR LF, five cells on every row:
//
//   time,kind,count,hex,characters
//   2026-12-25T21:41:05.123456+01:00,TX,2,0x41 0x42,"|AB|"
//   2026-12-25T21:41:05.130002+01:00,RX,5,0x4F 0x4B 0x2C 0x22 0x0D,"|OK,""␍|"
//   2026-12-25T21:41:07.000001+01:00,NS,17,,"||"
//   2026-12-25T21:41:04.400000+01:00,ON,,,"|/dev/ttyUSB0 19200,O,7,2 Seriale inizializzata, Connesso|"
//   2026-12-25T21:41:08.250000+01:00,LE,3,,"|parity=2,framing=0,either=0,break=1,overrun=0|"
//   2026-12-25T21:41:09.250000+01:00,LOST,,,"| Connessione persa |"
//
// the time and the kind as the timed log has them (logformat.h); the count (none on a
// connection's row or the settings' notice); each byte as 0x and two hex digits, so that
// no spreadsheet reads a lone byte as a number; and between bars, so that none reads the
// cell as a number, a date or a formula, the bytes as the code page's characters (the text
// of a connection's row, after the device and the settings the line holds, or of a notice;
// the counts by kind of a line-errors row). The characters cell is always quoted, a quote
// in it doubled. A control character never reaches the file: those of C0 and DEL are their
// Unicode pictures (NUL "␀", CR "␍", LF "␊", DEL "␡"), the five bytes the code page keeps
// for C1 controls (and a line or paragraph separator in a text) are "�"; none of these is
// a character of the code page, so each stands for that byte alone. A row therefore never
// holds a line end of its own, and every spreadsheet reads one row per entry.

#include "sessionlog/logformat.h"

#include <QByteArray>

// What a file that was empty starts with: the byte order mark of UTF-8, by which a
// spreadsheet's import knows the encoding (Excel's by nothing else), then the row that
// names the cells, "time,kind,count,hex,characters", and its line end.
QByteArray CsvFileStart();

// The entry's row, with its line end (CR LF), appended to `out`.
void AppendCsvRow(const LogEntry &entry, QByteArray &out);
