#include "codetext/messageeditors.h"

#include "codetext/conversions.h"

#include <algorithm>

namespace {

constexpr qsizetype ReadingsShown = 8;
constexpr qsizetype TokenShown = 24;

bool IsDecimalDigit(QChar character)
{
    return character.unicode() >= u'0' && character.unicode() <= u'9';
}

// Whether the whole token writes `byte` in decimal: a sign, digits, at most one period
// and digits after it that are all 0, the whole part's value the byte.
bool SaysByte(QStringView token, quint8 byte)
{
    qsizetype k = 0;
    if (k < token.size() && (token[k] == u'+' || token[k] == u'-'))
        ++k;
    int whole = 0;
    bool sawDigit = false;
    for (; k < token.size() && IsDecimalDigit(token[k]); ++k) {
        whole = std::min(1000, whole * 10 + (token[k].unicode() - u'0'));
        sawDigit = true;
    }
    if (k < token.size() && token[k] == u'.') {
        for (++k; k < token.size() && IsDecimalDigit(token[k]); ++k) {
            if (token[k] != u'0')
                return false;
            sawDigit = true;
        }
    }
    return sawDigit && k == token.size() && whole == byte;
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
        const auto character = CodeToCharacter(ReadLeadingNumber(tokens[i]));
        if (!character) {
            view.problem = CodeViewProblem{i + 1, tokens[i].toString()};
            break;
        }
        view.text.append(*character);
    }
    return view;
}

QString CodeViewProblemText(const CodeViewProblem &problem)
{
    return QStringLiteral("Codice non valido in posizione ") + DecimalText(problem.position)
        + QStringLiteral(": \"") + problem.token.left(24) + QStringLiteral("\" (ogni codice vale da 0 a 255)");
}

std::vector<CodeReading> ReadingsThatDiffer(QStringView codes)
{
    std::vector<CodeReading> readings;
    const QList<QStringView> tokens = SplitCodeText(codes);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const std::optional<quint8> byte = CodeToByte(ReadLeadingNumber(tokens[i]));
        if (byte && !SaysByte(tokens[i], *byte))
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
        text += QStringLiteral("\n\u00AB") + reading.token.left(TokenShown) + QStringLiteral("\u00BB si legge ")
                + DecimalText(reading.byte);
    }
    if (qsizetype(readings.size()) > shown)
        text += QStringLiteral("\n\u2026 e altri ") + DecimalText(qsizetype(readings.size()) - shown);
    return text;
}
