#include "traffic/transmission.h"

#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "codetext/textfield.h"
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

AttentionMessage nothingWritten(qsizetype total, const QString &reason)
{
    return {{QStringLiteral("Nessun byte spedito: la porta non ha preso i ") + DecimalText(total)
                 + QStringLiteral(" byte del messaggio."),
             QStringLiteral("Verifica il collegamento con il dispositivo.")},
            reason};
}

AttentionMessage shortWrite(qint64 written, qsizetype total, const QString &reason)
{
    return {{QStringLiteral("Spediti solo ") + DecimalText(written) + QStringLiteral(" byte su ")
                 + DecimalText(total) + QLatin1Char('.'),
             QStringLiteral("La porta non ha preso gli ultimi ") + DecimalText(total - written)
                 + QStringLiteral(" byte del messaggio.")},
            reason};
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

SendOutcome TransmitBytes(const MessageBuffer &buffer, qint16 lastIndex, TrafficFields &fields)
{
    const QByteArrayView bytes(buffer.data(), lastIndex + 1);
    // A closed port takes nothing, so nothing is logged as sent.
    if (!fields.MSComm1.portOpen())
        return {false, portClosed()};
    fields.MSComm1.discardInput();
    const SerialPort::Written written = fields.MSComm1.output(bytes);
    // A port that took none of the bytes sent nothing: no entry, as for a closed port.
    if (written.count == 0 && !bytes.isEmpty())
        return {false, nothingWritten(bytes.size(), written.reason)};
    // The entry names only the bytes the port took.
    fields.Text_debug.appendBytes(SendTraceEntry(bytes.first(written.count)));
    if (written.count < bytes.size())
        return {true, shortWrite(written.count, bytes.size(), written.reason)};
    return {true, {}};
}

SendOutcome SendCodeText(MessageBuffer &buffer, QStringView codeText, TrafficFields &fields)
{
    const ParsedCodeText parsed = ParseCodeText(codeText, buffer);
    if (parsed.refusal)
        return {false, parsed.refusal};
    return TransmitBytes(buffer, parsed.lastIndex, fields);
}

SendProblem SendCodeField(const TextField &codeField, TrafficFields &fields)
{
    const QString codeText = codeField.text();
    MessageBuffer buffer{};
    const SendOutcome outcome = SendCodeText(buffer, codeText, fields);
    if (outcome.written) {
        fields.Txt_RX.clear();
        fields.Txt_RX_A.clear();
    }
    return outcome.problem;
}
