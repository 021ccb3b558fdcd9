#pragma once
// The program's 8-bit code page: Windows-1252, with its five unassigned bytes
// (81, 8D, 8F, 90, 9D hex) standing for the control characters of the same value,
// so that every byte 0 to 255 is one character and back. Bytes cross into text and
// text into bytes only through these functions.

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>
#include <optional>

// The character that a byte stands for.
QChar CharacterFromByte(quint8 byte);
// The byte of a character, or nothing when the code page cannot hold it.
std::optional<quint8> ByteFromCharacter(QChar character);

// Whole texts: one character per byte. A character the code page cannot hold becomes
// "?" (code 63), as the system's own conversion does.
QString TextFromBytes(QByteArrayView bytes);
QByteArray BytesFromText(QStringView text);

// The text as the code page can hold it: every character it cannot hold becomes "?".
QString ToCodePage(QStringView text);
