#include "traffic/transmission.h"

#include "codetext/conversions.h"
#include "serial/serialport.h"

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

// `position` counts from 1, as the user reads it; ParseCodeText adds 1 to its index.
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
    // Checked before anything is stored, since the loop writes to the buffer by token index.
    if (tokens.size() > qsizetype(buffer.size()))
        return {-1, tooManyTokens(tokens.size())};
    for (qsizetype index = 0; index < tokens.size(); ++index) {
        const auto byte = CodeToByte(ReadLeadingNumber(tokens[index]));
        if (!byte)
            return {-1, badToken(index + 1, tokens[index])};
        buffer[index] = *byte;
    }
    // Gives the last index, not the count: three tokens give 2. No tokens would give -1, the same
    // as a refusal, so a caller tells them apart by the refusal.
    return {qint16(tokens.size() - 1), {}};
}

SendResult SendMessage(QStringView codeText, SerialPort &port)
{
    MessageBuffer buffer{};
    const ParsedCodeText parsed = ParseCodeText(codeText, buffer);
    if (parsed.refusal)
        return {{}, false, parsed.refusal};
    const QByteArrayView bytes(buffer.data(), parsed.lastIndex + 1);
    // A closed port takes nothing, so nothing is logged as sent.
    if (!port.portOpen())
        return {{}, false, portClosed(), true};
    QString goneReason;
    if (!port.checkLine(&goneReason))
        return {{}, false, deviceGone(bytes.size(), goneReason), true};
    // Neither is a message the port cannot hold whole while the device reads what came
    // before: it is refused before its entry, so the log claims only bytes that go.
    if (!port.canTake(bytes.size()))
        return {{}, false, deviceNotReading(bytes.size(), port.unsentOutput())};
    port.discardInput();
    SendResult sent{LogEntryNow(LogDirection::Sent, bytes.toByteArray()), true, {}};
    port.output(bytes);
    return sent;
}
