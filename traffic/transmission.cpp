#include "traffic/transmission.h"

#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "serial/serialport.h"
#include "traffic/tracehex.h"

namespace {

// How much of an offending token a message box quotes.
constexpr qsizetype QuotedTokenLength = 24;

QString quoted(QStringView token)
{
    QString shown = token.left(QuotedTokenLength).toString();
    if (token.size() > QuotedTokenLength)
        shown += QChar(0x2026);
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

AttentionMessage tooManyTokens(qsizetype count)
{
    return {{QStringLiteral("Messaggio troppo lungo: ") + DecimalText(count) + QStringLiteral(" codici."),
             QStringLiteral("Un messaggio ne contiene al massimo 261; nulla è stato spedito.")},
            {}};
}

AttentionMessage badToken(qsizetype position, QStringView token)
{
    return {{QStringLiteral("Codice non valido in posizione ") + DecimalText(position) + QStringLiteral(": ")
                 + quoted(token) + QLatin1Char('.'),
             QStringLiteral("Ogni codice deve valere da 0 a 255; nulla è stato spedito.")},
            {}};
}

AttentionMessage portClosed()
{
    return {{QStringLiteral("Porta seriale non aperta!"),
             QStringLiteral("Apri la connessione prima di spedire; nulla è stato spedito.")},
            {}};
}

AttentionMessage deviceGone(qsizetype total, const QString &reason)
{
    return {{QStringLiteral("Nessun byte spedito: il dispositivo non è più collegato (") + DecimalText(total)
                 + QStringLiteral(" byte)."),
             QStringLiteral("Verifica il collegamento con il dispositivo.")},
            reason};
}

// `waiting` is what a Close now would tell as not sent: the port's own and the driver's,
// exactly or at most.
AttentionMessage deviceNotReading(qsizetype total, UnsentCount waiting)
{
    return {{QStringLiteral("Messaggio di ") + DecimalText(total)
                 + QStringLiteral(" byte non spedito: il dispositivo non legge."),
             QStringLiteral("Attendono ancora di partire ") + (waiting.atMost ? QStringLiteral("al più ") : QString())
                 + DecimalText(waiting.bytes)
                 + QStringLiteral(" byte dei messaggi precedenti; riprova quando li ha letti.")},
            {}};
}

} // namespace

ParsedCodeText ParseCodeText(QStringView codeText, MessageBuffer &buffer)
{
    const QList<QStringView> tokens = SplitCodeText(codeText);
    if (tokens.size() > qsizetype(buffer.size()))
        return {-1, tooManyTokens(tokens.size())};
    for (qsizetype index = 0; index < tokens.size(); ++index) {
        const auto byte = CodeToByte(ReadLeadingNumber(tokens[index]));
        if (!byte)
            return {-1, badToken(index + 1, tokens[index])};
        buffer[index] = *byte;
    }
    return {qint16(tokens.size() - 1), {}};
}

QByteArray UnsentTraceEntry(UnsentCount unsent)
{
    if (unsent.atMost)
        return "\r\nNon spediti : " + BytesFromText(u"al pi\u00f9 ") + QByteArray::number(unsent.bytes) + " byte\r\n";
    return "\r\nNon spediti : " + QByteArray::number(unsent.bytes) + "\r\n";
}

QByteArray SentAfterCloseTraceEntry(UnsentCount went)
{
    if (went.atMost)
        return "\r\nPartiti dopo la chiusura : " + BytesFromText(u"al pi\u00f9 ") + QByteArray::number(went.bytes)
            + " byte\r\n";
    return "\r\nPartiti dopo la chiusura : " + QByteArray::number(went.bytes) + "\r\n";
}

QString KeptSettingsNotice(const QStringList &differences)
{
    return QStringLiteral("Impostazioni diverse dalle richieste : ") + differences.join(QStringLiteral(", "));
}

QByteArray KeptSettingsTraceEntry(const QStringList &differences)
{
    return "\r\n" + BytesFromText(KeptSettingsNotice(differences)) + "\r\n";
}

QByteArray SendTraceEntry(QByteArrayView bytes)
{
    QByteArray entry = "Dati spediti : " + QByteArray::number(bytes.size()) + "\r\nTX->";
    if (bytes.isEmpty())
        return entry;
    // The first hex byte stands bare, every further one after a ",".
    const qsizetype hexAt = entry.size();
    entry.resize(hexAt + 3 * bytes.size());
    WriteSeparatedHexBytes(bytes, ',', entry.data() + hexAt);
    entry.remove(hexAt, 1);
    return entry;
}

SendResult SendMessage(QStringView codeText, SerialPort &port)
{
    MessageBuffer buffer{};
    const ParsedCodeText parsed = ParseCodeText(codeText, buffer);
    if (parsed.refusal)
        return {{}, false, parsed.refusal, {}};
    const QByteArrayView bytes(buffer.data(), parsed.lastIndex + 1);
    // A closed port takes nothing, so nothing is logged as sent.
    if (!port.portOpen())
        return {{}, false, portClosed(), {}, true};
    QString goneReason;
    if (!port.checkLine(&goneReason))
        return {{}, false, deviceGone(bytes.size(), goneReason), {}, true};
    // Neither is a message the port cannot hold whole while the device reads what came
    // before: it is refused before its entry, so the log claims only bytes that go.
    if (!port.canTake(bytes.size()))
        return {{}, false, deviceNotReading(bytes.size(), port.unsentOutput()), {}};
    SendResult sent{SendTraceEntry(bytes), true, {}, bytes.toByteArray()};
    port.discardInput();
    port.output(bytes);
    return sent;
}
