// Code text conversions. Numbers are read with the period as the decimal point whatever
// the locale: nothing here goes through QLocale or the C library's locale.
#include "codetext/conversions.h"

#include "codetext/codepage.h"

#include <QLatin1StringView>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr quint8 Replacement = 63; // "?"

// The code text of one byte: its decimal digits and the space, ready to copy.
struct Piece
{
    std::array<char, 4> text;
    quint8 size;
};

constexpr std::array<Piece, 256> Pieces = [] {
    std::array<Piece, 256> pieces{};
    for (int code = 0; code < 256; ++code) {
        Piece &piece = pieces[code];
        piece.size = 0;
        if (code >= 100)
            piece.text[piece.size++] = char('0' + code / 100);
        if (code >= 10)
            piece.text[piece.size++] = char('0' + code / 10 % 10);
        piece.text[piece.size++] = char('0' + code % 10);
        piece.text[piece.size++] = ' ';
    }
    return pieces;
}();

quint8 codeOf(QChar character)
{
    return ByteFromCharacter(character).value_or(Replacement);
}

bool isDigit(QChar character)
{
    return character.unicode() >= u'0' && character.unicode() <= u'9';
}

int digitValue(QChar character)
{
    return character.unicode() - u'0';
}

} // namespace

QString CodeTextFromCharacters(QStringView characters)
{
    QString codeText;
    codeText.reserve(characters.size() * 4);
    for (const QChar character : characters) {
        const Piece &piece = Pieces[codeOf(character)];
        codeText.append(QLatin1StringView(piece.text.data(), piece.size));
    }
    return codeText;
}

void AppendCodeTextOfBytes(QByteArrayView bytes, QByteArray &out)
{
    qsizetype added = 0;
    for (const char byte : bytes)
        added += Pieces[static_cast<quint8>(byte)].size;
    const qsizetype start = out.size();
    // resize grows the capacity geometrically, so many small appends stay linear in total.
    out.resize(start + added);
    char *write = out.data() + start;
    for (const char byte : bytes) {
        const Piece &piece = Pieces[static_cast<quint8>(byte)];
        for (quint8 i = 0; i < piece.size; ++i)
            *write++ = piece.text[i];
    }
}

QList<QStringView> SplitCodeText(QStringView codeText)
{
    QList<QStringView> tokens;
    qsizetype tokenStart = 0;
    for (qsizetype i = 0; i < codeText.size(); ++i) {
        if (codeText[i] == QLatin1Char(' ')) {
            tokens.append(codeText.sliced(tokenStart, i - tokenStart));
            tokenStart = i + 1;
        }
    }
    return tokens;
}

double ReadLeadingNumber(QStringView token)
{
    // The number starts at the token's first character: a blank or a tab there ends it.
    qsizetype i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == QLatin1Char('+') || token[i] == QLatin1Char('-'))) {
        negative = token[i] == QLatin1Char('-');
        ++i;
    }

    // The run of digits with at most one period; every character in it is ASCII.
    std::string run;
    bool sawDigit = false;
    bool sawPeriod = false;
    bool wholePartNonZero = false;
    for (; i < token.size(); ++i) {
        const QChar character = token[i];
        if (isDigit(character)) {
            sawDigit = true;
            wholePartNonZero = wholePartNonZero || (!sawPeriod && character != QLatin1Char('0'));
        } else if (character == QLatin1Char('.') && !sawPeriod) {
            sawPeriod = true;
        } else {
            break;
        }
        run.push_back(static_cast<char>(character.unicode()));
    }
    if (!sawDigit)
        return 0.0;

    double value = 0.0;
    const auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
    Q_UNUSED(end);
    if (error == std::errc::result_out_of_range) {
        // Too large needs a non-zero whole part; too small means the whole part is zero.
        value = wholePartNonZero ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

std::optional<qint32> ReadWholeNumber(QStringView text)
{
    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && text[i] == QLatin1Char(' '))
        ++i;
    while (end > i && text[end - 1] == QLatin1Char(' '))
        --end;

    bool negative = false;
    if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }

    // The whole part, held exactly up to a cap that no 32-bit number reaches even
    // after rounding up; the fraction only decides the rounding, so it is read exactly.
    constexpr qint64 Cap = qint64(1) << 32;
    qint64 magnitude = 0;
    bool sawDigit = false;
    for (; i < end && isDigit(text[i]); ++i) {
        magnitude = std::min(Cap, magnitude * 10 + digitValue(text[i]));
        sawDigit = true;
    }

    // How the fraction compares with one half: only its first digit and whether any
    // later digit is non-zero matter.
    enum class Fraction { BelowHalf, Half, AboveHalf };
    Fraction fraction = Fraction::BelowHalf;
    if (i < end && text[i] == QLatin1Char('.')) {
        ++i;
        const qsizetype first = i;
        for (; i < end && isDigit(text[i]); ++i) {
            const int digit = digitValue(text[i]);
            if (i == first)
                fraction = digit > 5 ? Fraction::AboveHalf : digit == 5 ? Fraction::Half : Fraction::BelowHalf;
            else if (digit != 0 && fraction == Fraction::Half)
                fraction = Fraction::AboveHalf;
            sawDigit = true;
        }
    }
    if (!sawDigit || i != end)
        return std::nullopt;

    if (fraction == Fraction::AboveHalf || (fraction == Fraction::Half && magnitude % 2 != 0))
        magnitude = std::min(Cap, magnitude + 1);
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<quint8> CodeToByte(double code)
{
    if (!std::isfinite(code))
        return std::nullopt;
    const double rounded = RoundHalfEven(code);
    if (rounded < 0.0 || rounded > 255.0)
        return std::nullopt;
    return static_cast<quint8>(rounded);
}

std::optional<QChar> CodeToCharacter(double code)
{
    const std::optional<quint8> byte = CodeToByte(code);
    if (!byte)
        return std::nullopt;
    return CharacterFromByte(*byte);
}

std::optional<int> CharacterCode(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    return codeOf(text.front());
}

QString DecimalText(qint64 number)
{
    // QString::number always writes plain ASCII digits, whatever the locale.
    return QString::number(number);
}

double RoundHalfEven(double value)
{
    if (!std::isfinite(value))
        return value;
    const double below = std::floor(value);
    const double excess = value - below; // exact for every finite double
    if (excess < 0.5)
        return below;
    if (excess > 0.5)
        return below + 1.0;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}
