#pragma once
// The ASCII decoder panel's two conversions: one character to its code and one code to
// its character. Each field's change writes the other; the two handlers nest through the
// fields' change signals and stop at the first write that changes nothing.

#include <QString>
#include <QStringView>
#include <optional>

// Letter to code: the code of the letter field's first character, no space after it;
// nothing for an empty field.
std::optional<QString> CodeOfLetter(QStringView letterField);
// Code to letter: the character of the code field's whole text read strictly; nothing
// for a text that names no character (65x, 256, a lone sign), which leaves the letter
// field as it is.
std::optional<QString> LetterOfCode(QStringView codeField);

// What the code field's mark says of a text that does not read as a code from 0 to 255
// (65x, 300, a lone sign): the reason, and a short line of it; nothing for an empty field
// or a code that reads.
struct DecoderCodeMark
{
    QString reason;
    QString line;
};
std::optional<DecoderCodeMark> MarkOfDecoderCode(QStringView codeField);
