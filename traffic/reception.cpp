#include "traffic/reception.h"

#include "codetext/conversions.h"

ReceivedChunk ReceivedChunkOf(QByteArray chunk)
{
    ReceivedChunk received;
    AppendCodeTextOfBytes(chunk, received.codeText);
    received.entry = LogEntryNow(LogDirection::Received, chunk);
    received.characters = std::move(chunk);
    return received;
}

std::optional<ReceivedChunk> TakeReceived(SerialPort &port)
{
    if (port.commEvent() != SerialPort::EvReceive)
        return std::nullopt;
    // The whole chunk at once, however long: every byte is shown exactly once, and its
    // entry counts what arrived. What the line said besides, read after the chunk, is
    // told once.
    ReceivedChunk received = ReceivedChunkOf(port.input());
    if (const LineErrors errors = port.takeLineErrors(); errors.any())
        received.lineErrors = LineErrorsLogEntryNow(errors);
    return received;
}
