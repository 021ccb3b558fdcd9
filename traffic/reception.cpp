#include "traffic/reception.h"

#include "codetext/conversions.h"

ReceivedChunk ReceivedChunkOf(QByteArray chunk, const LineErrors &lineErrors)
{
    ReceivedChunk received;
    AppendCodeTextOfBytes(chunk, received.codeText);
    if (!chunk.isEmpty() || !lineErrors.any())
        received.entry = LogEntryNow(LogDirection::Received, chunk);
    if (lineErrors.any())
        received.lineErrors = LineErrorsLogEntryNow(lineErrors);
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
    QByteArray chunk = port.input();
    return ReceivedChunkOf(std::move(chunk), port.takeLineErrors());
}
