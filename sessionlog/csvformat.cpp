/*
 * Turns log entries into CSV rows appended to the caller's buffer, and supplies the bytes a new
 * file begins with. AppendCsvRow writes time, kind and count, then a switch on the direction picks
 * what fills the last two cells: the entry's bytes, the line-error counts or a text. Bytes go
 * through a table of ready UTF-8 pieces built once, texts through the same character mapping at
 * each call.
 */
#include "sessionlog/csvformat.h"

#include "codetext/codepage.h"

#include <QString>

#include <algorithm>
#include <array>

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

// A kind not listed leaves its count cell empty; the comma after it is written all the same, so
// the later cells keep their columns.
bool HasCount(LogDirection direction)
{
    return direction == LogDirection::Sent || direction == LogDirection::Received || direction == LogDirection::Unsent
        || direction == LogDirection::UnsentAtMost || direction == LogDirection::SentAfterClose
        || direction == LogDirection::SentAfterCloseAtMost || direction == LogDirection::LineErrors;
}

// What a character is shown as: a control character's picture, or the replacement
// character for one that has none; any other character as itself.
char16_t ShownCharacter(char16_t character)
{
    // The pictures stand in the order of the controls: CR, 0x0D, becomes U+240D.
    if (character < 0x20)
        return char16_t(0x2400 + character);
    if (character == 0x7F)
        return u'\u2421';
    if ((character >= 0x80 && character < 0xA0) || character == 0x2028 || character == 0x2029)
        return u'\uFFFD';
    return character;
}

// A byte of the characters cell, in UTF-8, a quote doubled.
struct ShownByte
{
    // One UTF-16 unit never needs more than three bytes of UTF-8, so the copy in ShownBytes stays
    // inside the array.
    std::array<char, 3> utf8{};
    qsizetype size = 0;
};

std::array<ShownByte, 256> ShownBytes()
{
    std::array<ShownByte, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        ShownByte &shown = table[std::size_t(byte)];
        if (byte == '"') {
            shown = {{'"', '"', 0}, 2};
            continue;
        }
        const QByteArray utf8 = QString(QChar(ShownCharacter(CharacterFromByte(quint8(byte)).unicode()))).toUtf8();
        std::copy(utf8.cbegin(), utf8.cend(), shown.utf8.begin());
        shown.size = utf8.size();
    }
    return table;
}

// The bytes as characters, between bars, the cell quoted.
void AppendCharactersCell(QByteArrayView bytes, QByteArray &out)
{
    static const std::array<ShownByte, 256> shownBytes = ShownBytes();
    // The 4 are two quotes and two bars: the bytes of AB need 4 + 1 + 1 = 6. The sum must match
    // what is written below, since the writes go through a bare pointer.
    qsizetype size = 4;
    for (const char byte : bytes)
        size += shownBytes[quint8(byte)].size;
    const qsizetype start = out.size();
    out.resize(start + size);
    char *at = out.data() + start;
    *at++ = '"';
    *at++ = '|';
    for (const char byte : bytes) {
        const ShownByte &shown = shownBytes[quint8(byte)];
        at = std::copy_n(shown.utf8.cbegin(), shown.size, at);
    }
    *at++ = '|';
    *at++ = '"';
}

// A text (a status, a notice), between bars, the cell quoted.
void AppendTextCell(const QString &text, QByteArray &out)
{
    QString shown = text;
    // The mapping goes by UTF-16 unit; surrogates pass unchanged, so a pair still becomes one
    // character in toUtf8.
    for (QChar &character : shown)
        character = QChar(ShownCharacter(character.unicode()));
    out.append("\"|");
    out.append(shown.toUtf8().replace('"', "\"\""));
    out.append("|\"");
}

void AppendHexCell(QByteArrayView bytes, QByteArray &out)
{
    if (bytes.isEmpty())
        return;
    const qsizetype start = out.size();
    // Four characters a byte and a space between two: 5 * 2 - 1 = 9 for "0x41 0x42". No bytes
    // would give -1, hence the return above.
    out.resize(start + 5 * bytes.size() - 1);
    char *at = out.data() + start;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            *at++ = ' ';
        const auto value = quint8(bytes[i]);
        *at++ = '0';
        *at++ = 'x';
        *at++ = Hex[value >> 4];
        *at++ = Hex[value & 0x0F];
    }
}

} // namespace

QByteArray CsvFileStart()
{
    return QByteArrayLiteral("\xEF\xBB\xBFtime,kind,count,hex,characters\r\n");
}

void AppendCsvRow(const LogEntry &entry, QByteArray &out)
{
    out.append(LogTimeText(entry.seconds, entry.microseconds));
    out.append(',').append(LogKindName(entry.direction)).append(',');
    if (HasCount(entry.direction))
        out.append(QByteArray::number(entry.count));
    out.append(',');
    switch (entry.direction) {
    case LogDirection::Sent:
    case LogDirection::Received:
    case LogDirection::Unsent:
    case LogDirection::UnsentAtMost:
    case LogDirection::SentAfterClose:
    case LogDirection::SentAfterCloseAtMost:
        AppendHexCell(entry.bytes, out);
        out.append(',');
        AppendCharactersCell(entry.bytes, out);
        break;
    case LogDirection::LineErrors:
        // Closes the empty hex cell, so that the counts land in the fifth column.
        out.append(',');
        AppendTextCell(QString::fromLatin1(LineErrorCounts(entry.lineErrors)), out);
        break;
    case LogDirection::Connected:
        // The device and the settings the line holds, as the timed log names them.
        out.append(',');
        // Nothing is put between the settings and entry.text: a space there has to come from the
        // text itself.
        AppendTextCell((entry.device.isEmpty() ? QStringLiteral("-") : entry.device) + u' '
                           + (entry.settings.isEmpty() ? QStringLiteral("-") : entry.settings) + entry.text,
                       out);
        break;
    case LogDirection::SettingsKept:
    case LogDirection::Closed:
    case LogDirection::Lost:
        out.append(',');
        AppendTextCell(entry.text, out);
        break;
    }
    out.append("\r\n");
}
