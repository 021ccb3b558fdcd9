/*
 * Turns a receive notification of the port into the pieces the window shows. TakeReceived empties
 * the port's input, then takes its line errors, and ReceivedChunkOf makes the trace entry, the
 * code text and the line's entry from them.
 */
#include "traffic/reception.h"

#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "traffic/tracehex.h"

#include <QStringList>

void AppendReceiveTraceEntry(QByteArrayView chunk, QByteArray &out)
{
    out.append("\r\nDati ricevuti : ");
    out.append(QByteArray::number(chunk.size()));
    out.append("\r\nRX->");
    const qsizetype hexAt = out.size();
    // Three characters for each byte, the separator and two hex digits, so 2 bytes need 6. The
    // room is made first because the digits are written straight into it.
    out.resize(hexAt + 3 * chunk.size());
    WriteSeparatedHexBytes(chunk, ',', out.data() + hexAt);
    out.append("\r\n");
}

QByteArray LineErrorTraceEntry(const LineErrors &errors)
{
    if (!errors.any())
        return {};
    QStringList kinds;
    if (errors.parity > 0)
        kinds.append(QStringLiteral("%1 di parità").arg(errors.parity));
    if (errors.framing > 0)
        kinds.append(QStringLiteral("%1 di trama").arg(errors.framing));
    if (errors.parityOrFraming > 0)
        kinds.append(QStringLiteral("%1 di parità o di trama").arg(errors.parityOrFraming));
    if (errors.breaks > 0)
        kinds.append(errors.breaks == 1 ? QStringLiteral("1 interruzione")
                                        : QStringLiteral("%1 interruzioni").arg(errors.breaks));
    if (errors.overruns > 0)
        kinds.append(QStringLiteral("%1 di sovrascrittura (byte persi)").arg(errors.overruns));
    QString entry = QStringLiteral("Errori di linea : ") + kinds.join(QStringLiteral(", "));
    // The hint is also given when the errors could not be told apart, since some of them may be
    // framing errors.
    if (errors.framing > 0 || errors.parityOrFraming > 0)
        entry += QStringLiteral("; con errori di trama la velocità impostata può non essere quella del dispositivo");
    return BytesFromText(entry) + "\r\n";
}

ReceivedChunk ReceivedChunkOf(QByteArray chunk, const LineErrors &lineErrors)
{
    ReceivedChunk received;
    // An empty chunk without line errors still gets an entry, with the count 0.
    if (!chunk.isEmpty() || !lineErrors.any())
        AppendReceiveTraceEntry(chunk, received.traceEntry);
    AppendCodeTextOfBytes(chunk, received.codeText);
    // Moved only now, as both texts above are made from the chunk.
    received.characters = std::move(chunk);
    received.lineErrors = lineErrors;
    received.lineErrorEntry = LineErrorTraceEntry(lineErrors);
    // Alone, the line's entry starts on a line of its own, as a receive entry does.
    if (received.traceEntry.isEmpty() && !received.lineErrorEntry.isEmpty())
        received.lineErrorEntry.prepend("\r\n");
    return received;
}

std::optional<ReceivedChunk> TakeReceived(SerialPort &port)
{
    // Any other event returns before the input or the line errors are taken, so both stay with the
    // port.
    if (port.commEvent() != SerialPort::EvReceive)
        return std::nullopt;
    // The whole chunk at once, however long: every byte is shown exactly once, and its
    // entry counts what arrived. What the line said besides, read after the chunk, is
    // told once.
    QByteArray chunk = port.input();
    return ReceivedChunkOf(std::move(chunk), port.takeLineErrors());
}
