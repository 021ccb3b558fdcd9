#include "codetext/asciidecoder.h"

#include "codetext/conversions.h"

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
    const auto number = ReadWholeNumber(codeField);
    if (!number)
        return std::nullopt;
    const auto character = CodeToCharacter(*number);
    if (!character)
        return std::nullopt;
    return QString(*character);
}
