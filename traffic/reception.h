#pragma once
// Taking in what arrives: every waiting byte read as one chunk, given back as the window
// shows it: its characters for Txt_RX_A, its code text for Txt_RX, and its entry for
// Text_debug and the session. Nothing is parsed or answered.

#include "logentry/logentry.h"
#include "serial/serialport.h"

#include <QByteArray>
#include <optional>

// One chunk as it arrived, read now. An empty chunk has no characters and no code text,
// and still its entry, unless the line said something besides bytes: a notification that
// brought only that (a break alone) has only the line's entry. What the line said besides
// bytes since the last such entry comes with the chunk, as an entry of its own after the
// chunk's.
struct ReceivedChunk
{
    QByteArray characters;
    QByteArray codeText;
    std::optional<LogEntry> entry;
    std::optional<LogEntry> lineErrors;
};
ReceivedChunk ReceivedChunkOf(QByteArray chunk, const LineErrors &lineErrors = {});

// The port's notification: the whole chunk waiting, or nothing when the notification is
// not of received data.
std::optional<ReceivedChunk> TakeReceived(SerialPort &port);
