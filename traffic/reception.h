#pragma once
// Taking in what arrives: every waiting byte read as one chunk, given back as the window
// shows it: its characters for Txt_RX_A, its code text for Txt_RX, and its receive trace
// entry for Text_debug. Nothing is parsed or answered.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

class SerialPort;

// CR LF "Dati ricevuti : " count CR LF "RX->" then "," and a hex byte per byte, CR LF;
// appended to `out`.
void AppendReceiveTraceEntry(QByteArrayView chunk, QByteArray &out);

// One chunk as it arrived. An empty chunk has no characters and no code text, and still
// its entry.
struct ReceivedChunk
{
    QByteArray characters;
    QByteArray codeText;
    QByteArray traceEntry;
};
ReceivedChunk ReceivedChunkOf(QByteArray chunk);

// The port's notification: the whole chunk waiting, or nothing when the notification is
// not of received data.
std::optional<ReceivedChunk> TakeReceived(SerialPort &port);
