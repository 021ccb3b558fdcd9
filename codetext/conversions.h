#pragma once
// Code text: each character's code in decimal followed by one space ("65 66 "),
// and the conversions between characters, code text, numbers and bytes.
// Pure functions; a failing conversion gives std::nullopt, never throws.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// The code text of a text: DecimalText of each character's code, then one space.
QString CodeTextFromCharacters(QStringView characters);
// The same, for bytes already in the code page, appended to `out` (the reception's fast path).
void AppendCodeTextOfBytes(QByteArrayView bytes, QByteArray &out);

// The tokens of a code text, each ended by a space (code 32 only); the text after the
// last space is no token. The views point into `codeText`.
QList<QStringView> SplitCodeText(QStringView codeText);

// Lenient reading, from the first character: an optional sign, decimal digits with at
// most one period; stops at the first character that cannot continue the number, a blank
// or a tab included; 0 when no digit was read. Never fails.
double ReadLeadingNumber(QStringView token);

// Strict reading: the whole text, with spaces around it allowed, must be one decimal
// number; rounded half to even; must fit 32 bits signed.
std::optional<qint32> ReadWholeNumber(QStringView text);

// Round half to even, then 0 to 255, or fail.
std::optional<QChar> CodeToCharacter(double code);
std::optional<quint8> CodeToByte(double code);

// The code, 0 to 255, of the first character; fails on an empty text.
std::optional<int> CharacterCode(QStringView text);

// Plain decimal digits, "-" before a negative number, nothing else.
QString DecimalText(qint64 number);

// Round half to even, as every real-to-whole conversion of the program does.
double RoundHalfEven(double value);
