#pragma once
// Sending one message: the code text parsed whole into a fresh MessageBuffer, unread
// input discarded, the bytes written in one write. What the window is to show comes
// back: the send's entry, whether the received-data fields start afresh, and what
// the user is to be told. One operation, SendMessage, for both "Send" buttons and the
// sequencer.

#include "attention/attention.h"
#include "logentry/logentry.h"

#include <QByteArray>
#include <QByteArrayView>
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

// What a send leaves the window to do. A message that went out, whole or in part, has
// its entry (the bytes written to the port, for the trace log and the session) and
// empties the received-data fields; one refused, or stopped by the port, leaves no entry
// and the fields as they are, and says why.
struct SendResult
{
    std::optional<LogEntry> entry;
    bool clearReceived = false;
    SendProblem problem;
    // The problem is a port closed, or one whose device has gone (it closes as lost): it
    // takes nothing until the next Connect.
    bool portClosed = false;
};

// The send: nothing is written for a refused message, a closed port, or a device that
// has not read what the port already holds for it. The port takes the discard and the
// write at once and reports nothing from inside them (a loss comes from the event loop),
// so the window appends the entry and empties the fields before anything else runs.
SendResult SendMessage(QStringView codeText, SerialPort &port);
