/*
 * Writes log entries as the text of the trace. AppendTraceEntry picks the form by the entry's
 * direction: counted hex for data sent or received, a count alone for bytes told apart from a
 * send, and words for line errors and kept settings. TraceEntry and LoneLineErrorsTraceEntry call
 * it on an array of their own.
 */
#include "traffic/traceentry.h"

#include "codetext/codepage.h"

namespace {

// The number shown is entry.count, while the hex is made from entry.bytes; the two are not
// compared here.
void AppendCountedHex(const char *title, const LogEntry &entry, QByteArray &out)
{
    out.append(title);
    out.append(QByteArray::number(entry.count));
    out.append(entry.direction == LogDirection::Sent ? "\r\nTX->" : "\r\nRX->");
    const qsizetype hexAt = out.size();
    // The same layout must serve HexSize and WriteHex, as the first makes exactly the room that
    // the second fills.
    const HexLayout layout = HexLayoutOf(entry.direction);
    out.resize(hexAt + HexSize(entry.bytes.size(), layout));
    WriteHex(entry.bytes, layout, out.data() + hexAt);
}

// Expects at least one error: with none, the title would stand before an empty list.
// AppendTraceEntry checks this first.
QString LineErrorsText(const LineErrors &errors)
{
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
    QString text = QStringLiteral("Errori di linea : ") + kinds.join(QStringLiteral(", "));
    if (errors.framing > 0 || errors.parityOrFraming > 0)
        text += QStringLiteral("; con errori di trama la velocità impostata può non essere quella del dispositivo");
    return text;
}

// A count of bytes told apart from a send: `label`, then the count and CR LF, or, where the
// driver could only bound them, "al più " the count " byte" CR LF.
void AppendCountNotice(const char *label, const LogEntry &entry, QByteArray &out)
{
    out.append(label);
    const bool atMost = entry.direction == LogDirection::UnsentAtMost
        || entry.direction == LogDirection::SentAfterCloseAtMost;
    // Converted rather than appended as it is, because the accented letter is not ASCII.
    if (atMost)
        out.append(BytesFromText(u"al pi\u00f9 "));
    out.append(QByteArray::number(entry.count)).append(atMost ? " byte\r\n" : "\r\n");
}

} // namespace

void AppendTraceEntry(const LogEntry &entry, QByteArray &out)
{
    switch (entry.direction) {
    case LogDirection::Sent:
        // A sent entry has no CR LF before or after it, while a received one has both.
        AppendCountedHex("Dati spediti : ", entry, out);
        return;
    case LogDirection::Received:
        AppendCountedHex("\r\nDati ricevuti : ", entry, out);
        out.append("\r\n");
        return;
    case LogDirection::Unsent:
    case LogDirection::UnsentAtMost:
        AppendCountNotice("\r\nNon spediti : ", entry, out);
        return;
    case LogDirection::SentAfterClose:
    case LogDirection::SentAfterCloseAtMost:
        AppendCountNotice("\r\nPartiti dopo la chiusura : ", entry, out);
        return;
    case LogDirection::LineErrors:
        if (entry.lineErrors.any())
            out.append(BytesFromText(LineErrorsText(entry.lineErrors))).append("\r\n");
        return;
    case LogDirection::SettingsKept:
        out.append("\r\n").append(BytesFromText(entry.text)).append("\r\n");
        return;
    // Changes of the connection add nothing to the trace.
    case LogDirection::Connected:
    case LogDirection::Closed:
    case LogDirection::Lost:
        return;
    }
}

QByteArray TraceEntry(const LogEntry &entry)
{
    QByteArray text;
    AppendTraceEntry(entry, text);
    return text;
}

QString KeptSettingsNotice(const QStringList &differences)
{
    return QStringLiteral("Impostazioni diverse dalle richieste : ") + differences.join(QStringLiteral(", "));
}

// For line errors with no receive entry before them. Their own entry only ends with CR LF, so the
// one that starts a new line is put here; an entry without errors would leave just that CR LF.
QByteArray LoneLineErrorsTraceEntry(const LogEntry &entry)
{
    QByteArray out = QByteArrayLiteral("\r\n");
    AppendTraceEntry(entry, out);
    return out;
}
