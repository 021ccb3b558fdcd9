#include "traffic/traceentry.h"

#include "codetext/codepage.h"

namespace {

void AppendCountedHex(const char *title, const LogEntry &entry, QByteArray &out)
{
    out.append(title);
    out.append(QByteArray::number(entry.count));
    out.append(entry.direction == LogDirection::Sent ? "\r\nTX->" : "\r\nRX->");
    const qsizetype hexAt = out.size();
    const HexLayout layout = HexLayoutOf(entry.direction);
    out.resize(hexAt + HexSize(entry.bytes.size(), layout));
    WriteHex(entry.bytes, layout, out.data() + hexAt);
}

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

} // namespace

void AppendTraceEntry(const LogEntry &entry, QByteArray &out)
{
    switch (entry.direction) {
    case LogDirection::Sent:
        AppendCountedHex("Dati spediti : ", entry, out);
        return;
    case LogDirection::Received:
        AppendCountedHex("\r\nDati ricevuti : ", entry, out);
        out.append("\r\n");
        return;
    case LogDirection::Unsent:
        out.append("\r\nNon spediti : ").append(QByteArray::number(entry.count)).append("\r\n");
        return;
    case LogDirection::UnsentAtMost:
        out.append("\r\nNon spediti : ")
            .append(BytesFromText(u"al pi\u00f9 "))
            .append(QByteArray::number(entry.count))
            .append(" byte\r\n");
        return;
    case LogDirection::SentAfterClose:
        out.append("\r\nPartiti dopo la chiusura : ").append(QByteArray::number(entry.count)).append("\r\n");
        return;
    case LogDirection::SentAfterCloseAtMost:
        out.append("\r\nPartiti dopo la chiusura : ")
            .append(BytesFromText(u"al pi\u00f9 "))
            .append(QByteArray::number(entry.count))
            .append(" byte\r\n");
        return;
    case LogDirection::LineErrors:
        if (entry.lineErrors.any())
            out.append(BytesFromText(LineErrorsText(entry.lineErrors))).append("\r\n");
        return;
    case LogDirection::SettingsKept:
        out.append("\r\n").append(BytesFromText(entry.text)).append("\r\n");
        return;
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

QByteArray LoneLineErrorsTraceEntry(const LogEntry &entry)
{
    QByteArray out = QByteArrayLiteral("\r\n");
    AppendTraceEntry(entry, out);
    return out;
}
