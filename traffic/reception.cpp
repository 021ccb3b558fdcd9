#include "traffic/reception.h"

#include "codetext/conversions.h"
#include "serial/serialport.h"
#include "traffic/tracehex.h"

void AppendReceiveTraceEntry(QByteArrayView chunk, QByteArray &out)
{
    out.append("\r\nDati ricevuti : ");
    out.append(QByteArray::number(chunk.size()));
    out.append("\r\nRX->");
    const qsizetype hexAt = out.size();
    out.resize(hexAt + 3 * chunk.size());
    WriteSeparatedHexBytes(chunk, ',', out.data() + hexAt);
    out.append("\r\n");
}

ReceivedChunk ReceivedChunkOf(QByteArray chunk)
{
    ReceivedChunk received;
    AppendReceiveTraceEntry(chunk, received.traceEntry);
    AppendCodeTextOfBytes(chunk, received.codeText);
    received.characters = std::move(chunk);
    return received;
}

std::optional<ReceivedChunk> TakeReceived(SerialPort &port)
{
    if (port.commEvent() != SerialPort::EvReceive)
        return std::nullopt;
    // The whole chunk at once, however long: every byte is shown exactly once, and its
    // entry counts what arrived.
    return ReceivedChunkOf(port.input());
}
