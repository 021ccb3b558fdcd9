#pragma once
// Sending one message: the code text parsed whole into a fresh MessageBuffer, unread
// input discarded, the bytes written in one write. What the window is to show comes
// back: the send trace entry, whether the received-data fields start afresh, and what
// the user is to be told. One operation, SendMessage, for both "Send" buttons and the
// sequencer.

#include "attention/attention.h"
#include "serial/outputledger.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>

class SerialPort;

using MessageBuffer = std::array<quint8, 261>;

// A send that did not go out whole, and what the user is to be told.
using SendProblem = std::optional<AttentionMessage>;

// The whole code text into the buffer: gives the last index (-1 for no token), or the
// message that refuses it (too many tokens, a token outside 0 to 255).
struct ParsedCodeText
{
    qint16 lastIndex = -1;
    SendProblem refusal;
};
ParsedCodeText ParseCodeText(QStringView codeText, MessageBuffer &buffer);

// "Dati spediti : " count CR LF "TX->" hex bytes joined by ",".
QByteArray SendTraceEntry(QByteArrayView bytes);

// CR LF "Non spediti : " count CR LF: bytes a send entry claimed that never went, because
// the port closed or the device went away before reading them. Where the driver could
// only bound them: CR LF "Non spediti : al più " count " byte" CR LF.
QByteArray UnsentTraceEntry(UnsentCount unsent);

// CR LF "Partiti dopo la chiusura : " count CR LF: bytes a "Non spediti" notice told at a
// Close that reached the device once it read again, the driver's queue having emptied
// before its last close gave up on it. Where the driver could only bound them:
// CR LF "Partiti dopo la chiusura : al più " count " byte" CR LF.
QByteArray SentAfterCloseTraceEntry(UnsentCount went);

// CR LF "Impostazioni diverse dalle richieste : " the differences joined by ", " CR LF:
// what the driver of the line keeps instead of the settings asked at Connect.
QString KeptSettingsNotice(const QStringList &differences);
QByteArray KeptSettingsTraceEntry(const QStringList &differences);

// What a send leaves the window to do. A message that went out, whole or in part, has
// its entry for the trace log and empties the received-data fields; one refused, or
// stopped by the port, leaves no entry and the fields as they are, and says why.
struct SendResult
{
    QByteArray traceEntry;
    bool clearReceived = false;
    SendProblem problem;
    QByteArray bytes; // what went to the port, for the session's record
    // The problem is a port closed, or one whose device has gone (it closes as lost): it
    // takes nothing until the next Connect.
    bool portClosed = false;
};

// The send: nothing is written for a refused message, a closed port, or a device that
// has not read what the port already holds for it. The port takes the discard and the
// write at once and reports nothing from inside them (a loss comes from the event loop),
// so the window appends the entry and empties the fields before anything else runs.
SendResult SendMessage(QStringView codeText, SerialPort &port);
