/*
 * Builds the code view from a message's bytes and the character view from typed codes, then words
 * what is wrong or surprising in those codes. Nothing is kept between calls: results depend on the
 * arguments alone. Typed codes go first through CharacterViewOf, which stops at a token that names
 * no byte; its result then goes with the same codes to MarkOfCodeView. That function adds the
 * findings of ReadingsThatDiffer and UnsentTail and joins them into one mark, so a view made from
 * other codes would give a wrong count or problem.
 */
#include "codetext/messageeditors.h"

#include "codetext/conversions.h"

#include <QStringList>

#include <algorithm>

namespace {

// Caps both the full reason and the short line of a mark, so the two quote the same readings.
constexpr qsizetype ReadingsShown = 8;
constexpr qsizetype TokenShown = 24;

bool IsDecimalDigit(QChar character)
{
    return character.unicode() >= u'0' && character.unicode() <= u'9';
}

// Whether the lenient reading takes the whole token: an empty token, or an optional sign,
// then digits with at most one period, and nothing else.
bool ReadWhole(QStringView token)
{
    // An empty token reads as 0 and counts as read whole, which keeps doubled spaces out of the
    // readings.
    if (token.isEmpty())
        return true;
    qsizetype k = 0;
    if (token[k] == u'+' || token[k] == u'-')
        ++k;
    bool sawDigit = false;
    bool sawPeriod = false;
    for (; k < token.size(); ++k) {
        if (IsDecimalDigit(token[k]))
            sawDigit = true;
        else if (token[k] == u'.' && !sawPeriod)
            sawPeriod = true;
        else
            return false;
    }
    // A lone "+" or "." gets here without a digit; it reads as 0 and so is listed as a differing
    // reading.
    return sawDigit;
}

} // namespace

QByteArray CodeViewOf(QByteArrayView characters)
{
    // The code text is built whole and written once: no handler watches these fields,
    // so this ends exactly as a piece-by-piece rebuild does, in one pass.
    QByteArray codeText;
    AppendCodeTextOfBytes(characters, codeText);
    return codeText;
}

CharacterView CharacterViewOf(QStringView codes)
{
    const QList<QStringView> tokens = SplitCodeText(codes);
    CharacterView view;
    view.text.reserve(tokens.size());
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // Rounding comes before the range check: "-0.5" rounds to 0 and passes, while "255.5"
        // rounds to 256 and fails.
        const auto character = CodeToCharacter(ReadLeadingNumber(tokens[i]));
        if (!character) {
            // With "65 66 300 67 " the text stays "AB" and the problem is position 3, token "300".
            // The token is copied because the views point into the caller's text.
            view.problem = CodeViewProblem{i + 1, tokens[i].toString()};
            break;
        }
        view.text.append(*character);
    }
    return view;
}

QString CodeViewProblemText(const CodeViewProblem &problem)
{
    return QStringLiteral("Codice non valido in posizione ") + DecimalText(problem.position) + QStringLiteral(": \"")
        + problem.token.left(24) + QStringLiteral("\" (ogni codice vale da 0 a 255)");
}

std::vector<CodeReading> ReadingsThatDiffer(QStringView codes)
{
    std::vector<CodeReading> readings;
    const QList<QStringView> tokens = SplitCodeText(codes);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const std::optional<quint8> byte = CodeToByte(ReadLeadingNumber(tokens[i]));
        // A token that names no byte is skipped, not a stopping point: "300 0x41 " still gives a
        // reading at position 2.
        if (byte && !ReadWhole(tokens[i]))
            readings.push_back({i + 1, tokens[i].toString(), *byte});
    }
    return readings;
}

QString CodeReadingsText(const std::vector<CodeReading> &readings)
{
    QString text = QStringLiteral("Codici che si leggono diversamente da come sono scritti:");
    const qsizetype shown = std::min<qsizetype>(ReadingsShown, qsizetype(readings.size()));
    for (qsizetype k = 0; k < shown; ++k) {
        const CodeReading &reading = readings[std::size_t(k)];
        text += QLatin1Char('\n') + QuotedToken(reading.token) + QStringLiteral(" si legge ")
            + DecimalText(reading.byte);
    }
    if (qsizetype(readings.size()) > shown)
        text += QStringLiteral("\n\u2026 e altri ") + DecimalText(qsizetype(readings.size()) - shown);
    return text;
}

QString QuotedToken(QStringView token)
{
    QString shown;
    // Control pictures start at 2400 hex in code order, so CR (0D) becomes 240D; delete lies
    // outside that run and has its own at 2421. The swap is one for one, so the cut length holds.
    for (const QChar character : token.left(TokenShown))
        shown += character.unicode() < 0x20 ? QChar(char16_t(0x2400 + character.unicode()))
            : character.unicode() == 0x7F   ? QChar(char16_t(0x2421))
                                            : character;
    if (token.size() > TokenShown)
        shown += QChar(0x2026);
    return QStringLiteral("\u00AB") + shown + QStringLiteral("\u00BB");
}

QStringView UnsentTail(QStringView codes)
{
    // Without a space lastIndexOf gives -1, so the slice starts at 0 and the whole text is the
    // tail; after a final space it is empty.
    return codes.sliced(codes.lastIndexOf(u' ') + 1);
}

std::optional<CodeViewMark> MarkOfCodeView(QStringView codes, const CharacterView &view)
{
    const std::vector<CodeReading> readings = ReadingsThatDiffer(codes);
    const QStringView tail = UnsentTail(codes);
    // The complete tokens are the characters the view holds, up to a failing one.
    const qsizetype tokens = view.problem ? SplitCodeText(codes).size() : view.text.size();
    // Exactly 261 complete tokens still pass, and 262 are refused; an unfinished tail is not
    // counted.
    const bool tooLong = tokens > MessageCodeLimit;
    if (!view.problem && readings.empty() && tail.isEmpty() && !tooLong)
        return std::nullopt;

    CodeViewMark mark;
    QStringList reasons;
    QStringList line;
    if (tooLong) {
        mark.refusal = true;
        reasons << QStringLiteral("Messaggio troppo lungo: ") + DecimalText(tokens)
                + QStringLiteral(" codici; un messaggio ne contiene al massimo ") + DecimalText(MessageCodeLimit)
                + QStringLiteral(", e non viene spedito");
        line << QStringLiteral("Troppo lungo: ") + DecimalText(tokens) + QStringLiteral(" codici, al massimo ")
                + DecimalText(MessageCodeLimit);
    }
    if (view.problem) {
        mark.refusal = true;
        reasons << CodeViewProblemText(*view.problem);
        line << QStringLiteral("Codice non valido: ") + QuotedToken(view.problem->token);
    }
    // Differing readings and an unsent tail leave refusal false: they are only pointed out. "0x41
    // 65" yields both, one for "0x41" read as 0 and one for the tail "65".
    if (!readings.empty()) {
        reasons << CodeReadingsText(readings);
        const qsizetype shown = std::min<qsizetype>(ReadingsShown, qsizetype(readings.size()));
        for (qsizetype k = 0; k < shown; ++k)
            line << QuotedToken(readings[std::size_t(k)].token) + QStringLiteral(" si legge ")
                    + DecimalText(readings[std::size_t(k)].byte);
        if (qsizetype(readings.size()) > shown)
            line << QStringLiteral("e altri ") + DecimalText(qsizetype(readings.size()) - shown)
                    + QStringLiteral(" codici che si leggono diversamente");
    }
    if (!tail.isEmpty()) {
        const QString unsent = QuotedToken(tail) + QStringLiteral(" non viene spedito: manca lo spazio dopo");
        reasons << unsent;
        line << unsent;
    }
    mark.reason = reasons.join(u'\n');
    // Every reason, the readings the first few of them and how many more.
    mark.line = line.join(QStringLiteral("; "));
    return mark;
}
