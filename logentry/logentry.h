#pragma once
// One thing that happened on the line, as one value, made once where it happened: a send
// (the bytes written to the port), a chunk received, bytes a send entry claimed that did
// not go (exactly or at most), what the line said besides bytes, the settings the line
// holds where they differ from those asked, and each status the connection takes. The
// trace log's text (traffic/traceentry.h) and the session file's line
// (sessionlog/logformat.h) are its renderings, plain functions of it.

#include "logentry/hexbytes.h"
#include "logentry/lineerrors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

enum class LogDirection {
    Sent,
    Received,
    Unsent,
    UnsentAtMost,
    SentAfterClose,
    SentAfterCloseAtMost,
    Connected,
    Closed,
    Lost,
    LineErrors,
    SettingsKept
};

// `count` is the bytes' size; for Unsent the bytes a send entry claimed that never went
// (for UnsentAtMost, the most there may be); for SentAfterClose those of them that reached
// the device once it read again, after the Close that told them (for
// SentAfterCloseAtMost, the most there may be); for LineErrors the sum of its counts. The
// status line's new text (Connected, Closed, Lost) and the notice of the settings kept
// (SettingsKept) are in `text`. A connection names its device and the settings the line
// holds ("19200,O,7,2").
struct LogEntry
{
    LogDirection direction = LogDirection::Sent;
    QByteArray bytes;
    qint64 count = 0;
    std::int64_t seconds = 0; // since the epoch, UTC
    std::int32_t microseconds = 0;
    QString text;
    LineErrors lineErrors; // LineErrors only
    QString device; // Connected only
    QString settings; // Connected only
};

// The entry of `direction` for `bytes` (Sent, Received) at this moment of the system's
// clock.
LogEntry LogEntryNow(LogDirection direction, QByteArray bytes);
LogEntry UnsentLogEntryNow(qint64 count, bool atMost = false);
LogEntry SentAfterCloseLogEntryNow(qint64 count, bool atMost = false);
// "Impostazioni diverse dalle richieste : ...", the notice as the trace tells it.
LogEntry SettingsKeptLogEntryNow(const QString &notice);
// The status line's new `text`, of kind Connected, Closed or Lost.
LogEntry StatusLogEntryNow(LogDirection kind, const QString &text);
// Connected to `device`, whose line holds `settings`.
LogEntry ConnectedLogEntryNow(const QString &device, const QString &settings, const QString &text);
LogEntry LineErrorsLogEntryNow(const LineErrors &errors);

// How the hex column of a send or a receive writes its bytes.
constexpr HexLayout HexLayoutOf(LogDirection direction)
{
    return direction == LogDirection::Sent ? HexLayout::Joined : HexLayout::EachAfterComma;
}
