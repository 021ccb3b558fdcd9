// The program's 8-bit code page, written out as a table: bytes below 80 hex and from
// A0 hex up are the characters of the same value; only 80 to 9F hex differ.
#include "codetext/codepage.h"

#include <algorithm>
#include <array>

namespace {

constexpr char16_t Replacement = u'?';

// Bytes 80 to 9F hex. The five bytes Windows-1252 leaves unassigned stand for the
// control characters of the same value.
constexpr std::array<char16_t, 32> HighControlRange = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021', // 80-87
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F', // 88-8F
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014', // 90-97
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178', // 98-9F
};

struct ReverseEntry
{
    char16_t character;
    quint8 byte;
};

// The same 32 pairs sorted by character, for the way back.
constexpr std::array<ReverseEntry, 32> ReverseHighRange = [] {
    std::array<ReverseEntry, 32> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {HighControlRange[i], static_cast<quint8>(0x80 + i)};
    std::sort(entries.begin(), entries.end(),
              [](const ReverseEntry &a, const ReverseEntry &b) { return a.character < b.character; });
    return entries;
}();

constexpr bool isSameValue(char16_t unit)
{
    return unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF);
}

constexpr char16_t characterOf(quint8 byte)
{
    return (byte >= 0x80 && byte < 0xA0) ? HighControlRange[byte - 0x80] : char16_t(byte);
}

std::optional<quint8> byteOf(char16_t unit)
{
    if (isSameValue(unit))
        return static_cast<quint8>(unit);
    const auto found = std::lower_bound(
        ReverseHighRange.begin(), ReverseHighRange.end(), unit,
        [](const ReverseEntry &entry, char16_t value) { return entry.character < value; });
    if (found != ReverseHighRange.end() && found->character == unit)
        return found->byte;
    return std::nullopt;
}

} // namespace

QChar CharacterFromByte(quint8 byte)
{
    return QChar(characterOf(byte));
}

std::optional<quint8> ByteFromCharacter(QChar character)
{
    return byteOf(character.unicode());
}

QString TextFromBytes(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes)
        *out++ = QChar(characterOf(static_cast<quint8>(byte)));
    return text;
}

QByteArray BytesFromText(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (isSameValue(unit))
            *out++ = static_cast<char>(unit);
        else
            *out++ = static_cast<char>(byteOf(unit).value_or(Replacement));
    }
    return bytes;
}

QString ToCodePage(QStringView text)
{
    QString result(text.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        *out++ = (isSameValue(unit) || byteOf(unit)) ? character : QChar(Replacement);
    }
    return result;
}
