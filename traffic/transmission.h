#pragma once
// Sending one message: the code text parsed whole into a fresh MessageBuffer, the send
// trace entry, unread input discarded, the bytes written in one write, the received-data
// fields emptied. One operation, SendCodeField, for both "Send" buttons and the sequencer.

#include "serial/attention.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <array>
#include <optional>

class SerialPort;
class TextField;

using MessageBuffer = std::array<quint8, 261>;

// What a send reaches through the main window.
struct TrafficFields
{
    TextField &Txt_RX;
    TextField &Txt_RX_A;
    TextField &Text_debug;
    SerialPort &MSComm1;
};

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
// the port closed or the device went away before reading them.
QByteArray UnsentTraceEntry(qint64 unsent);

// The send: nothing is logged or written for a refused message, a closed port, or a
// device that has not read what the port already holds for it.
SendProblem SendCodeField(const TextField &codeField, TrafficFields &fields);

// A send either went out, whole or in part (so the received fields start afresh), or never
// touched the port; with what the user is to be told.
struct SendOutcome
{
    bool written = false;
    SendProblem problem;
};
SendOutcome SendCodeText(MessageBuffer &buffer, QStringView codeText, TrafficFields &fields);
SendOutcome TransmitBytes(const MessageBuffer &buffer, qint16 lastIndex, TrafficFields &fields);
