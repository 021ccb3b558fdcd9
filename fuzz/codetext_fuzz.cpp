// Feeds arbitrary input through the code text conversions. The input is taken twice:
// as code-page bytes and as UTF-16 code units, so both typed text and text the code
// page cannot hold are covered. Any broken round trip or disagreement aborts.
#include "codetext/codepage.h"
#include "codetext/conversions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "codetext_fuzz: %s\n", what);
        std::abort();
    }
}

void exercise(const QString &text)
{
    // Any text read as code text: both ways from a token agree.
    for (const QStringView token : SplitCodeText(text)) {
        check(!token.contains(QLatin1Char(' ')), "a token holds a space");
        const double code = ReadLeadingNumber(token);
        const std::optional<QChar> character = CodeToCharacter(code);
        const std::optional<quint8> byte = CodeToByte(code);
        check(character.has_value() == byte.has_value(), "character and byte disagree on a token");
        if (byte)
            check(*character == CharacterFromByte(*byte), "character and byte differ");
    }

    // The strict reading, when it succeeds, survives being written and read again.
    if (const std::optional<qint32> number = ReadWholeNumber(text)) {
        check(ReadWholeNumber(DecimalText(*number)) == number, "decimal text does not read back");
        check(CodeToByte(*number).has_value() == (*number >= 0 && *number <= 255),
              "a whole number outside 0 to 255 became a byte");
    }

    const std::optional<int> first = CharacterCode(text);
    check(first.has_value() == !text.isEmpty(), "character code of a non-empty text failed");
    if (first)
        check(*first >= 0 && *first <= 255, "character code outside 0 to 255");

    // Characters to code text and back give the characters as the code page holds them.
    const QString expected = ToCodePage(text);
    const QString codeText = CodeTextFromCharacters(text);
    const QList<QStringView> tokens = SplitCodeText(codeText);
    check(tokens.size() == text.size(), "one token per character");
    QString characters;
    characters.reserve(tokens.size());
    for (const QStringView token : tokens) {
        const std::optional<QChar> character = CodeToCharacter(ReadLeadingNumber(token));
        check(character.has_value(), "a written code does not convert back");
        characters.append(*character);
    }
    check(characters == expected, "round trip changed the characters");

    // The bytes' fast path writes the same code text.
    QByteArray fromBytes("x");
    AppendCodeTextOfBytes(BytesFromText(text), fromBytes);
    check(fromBytes == "x" + codeText.toLatin1(), "byte code text differs from character code text");
    check(TextFromBytes(BytesFromText(text)) == expected, "bytes do not round-trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    exercise(TextFromBytes(bytes));

    QString units(qsizetype(size / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < units.size(); ++i)
        units[i] = QChar(char16_t(data[2 * i] | (data[2 * i + 1] << 8)));
    exercise(units);
    return 0;
}
