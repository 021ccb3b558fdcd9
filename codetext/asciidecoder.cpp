/*
 * Turns a letter into its code and a code into its letter through the shared conversions, and
 * words the mark for a code field that gives no letter.
 */
#include "codetext/asciidecoder.h"

#include "codetext/conversions.h"
#include "codetext/messageeditors.h"

std::optional<QString> CodeOfLetter(QStringView letterField)
{
    const auto code = CharacterCode(letterField);
    if (!code)
        return std::nullopt;
    return DecimalText(*code);
}

std::optional<QString> LetterOfCode(QStringView codeField)
{
    if (codeField.isEmpty())
        return std::nullopt;
    // Halves round to even: "64.5" reads as 64 and gives "@", while "65x" gives nothing.
    const auto number = ReadWholeNumber(codeField);
    if (!number)
        return std::nullopt;
    const auto character = CodeToCharacter(*number);
    if (!character)
        return std::nullopt;
    return QString(*character);
}

std::optional<DecoderCodeMark> MarkOfDecoderCode(QStringView codeField)
{
    // Asking LetterOfCode itself keeps the mark and the conversion in agreement.
    if (codeField.isEmpty() || LetterOfCode(codeField))
        return std::nullopt;
    const QString quoted = QuotedToken(codeField);
    return DecoderCodeMark{quoted + QStringLiteral(" non è un codice da 0 a 255: la lettera resta quella di prima"),
                           QStringLiteral("Codice non valido")};
}
