#pragma once
// Taking in what arrives: every waiting byte read as one chunk, given back as the window
// shows it: its characters for Txt_RX_A, its code text for Txt_RX, and its receive trace
// entry for Text_debug. Nothing is parsed or answered.

#include "serial/serialport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// CR LF "Dati ricevuti : " count CR LF "RX->" then "," and a hex byte per byte, CR LF;
// appended to `out`.
void AppendReceiveTraceEntry(QByteArrayView chunk, QByteArray &out);

// "Errori di linea : " and the counts, each kind that occurred ("2 di parità, 1
// interruzione"), CR LF; with framing errors, that the speed may not be the device's.
// Empty when there were none. It follows the receive entry, which ends with CR LF.
QByteArray LineErrorTraceEntry(const LineErrors &errors);

// One chunk as it arrived. An empty chunk has no characters and no code text, and still
// its entry, unless the line said something besides bytes: a notification that brought
// only that (a break alone) has only the line's entry, a CR LF before it. What the line said besides bytes
// since the last such entry comes with the chunk, its entry after the chunk's.
struct ReceivedChunk
{
    QByteArray characters;
    QByteArray codeText;
    QByteArray traceEntry;
    LineErrors lineErrors;
    QByteArray lineErrorEntry;
};
ReceivedChunk ReceivedChunkOf(QByteArray chunk, const LineErrors &lineErrors = {});

// The port's notification: the whole chunk waiting, or nothing when the notification is
// not of received data.
std::optional<ReceivedChunk> TakeReceived(SerialPort &port);
