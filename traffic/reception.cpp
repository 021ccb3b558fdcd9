#include "traffic/reception.h"

#include "codetext/conversions.h"
#include "textfield/textfield.h"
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

void ShowReceivedChunk(QByteArrayView chunk, TextField &Txt_RX, TextField &Txt_RX_A, TextField &Text_debug)
{
    QByteArray entry;
    AppendReceiveTraceEntry(chunk, entry);
    if (!chunk.isEmpty()) {
        Txt_RX_A.appendBytes(chunk);
        QByteArray codeText;
        AppendCodeTextOfBytes(chunk, codeText);
        Txt_RX.appendBytes(codeText);
    }
    Text_debug.appendBytes(entry);
}

void MSComm1_OnComm(TrafficFields &fields)
{
    if (fields.MSComm1.commEvent() != SerialPort::EvReceive)
        return;
    // The whole chunk at once, however long: every byte is shown exactly once, and its
    // entry counts what arrived.
    const QByteArray chunk = fields.MSComm1.input();
    ShowReceivedChunk(chunk, fields.Txt_RX, fields.Txt_RX_A, fields.Text_debug);
}
