// The field's text from text outside it.
#include "textfield/typedtext.h"

#include "codetext/codepage.h"

#include <QString>

#include <algorithm>

namespace {

constexpr char16_t Replacement = u'?';

} // namespace

// A character beyond 16 bits arrives as two UTF-16 units but is one character, and so
// one "?"; the rest goes through the code page as it is.
QByteArray BytesOfText(QStringView text)
{
    const bool hasSurrogate = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    if (!hasSurrogate)
        return BytesFromText(text);
    QString folded;
    folded.reserve(text.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k].isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate()) {
            folded.append(QChar(Replacement));
            ++k;
        } else {
            folded.append(text[k]);
        }
    }
    return BytesFromText(folded);
}

// Keys give control characters for Ctrl combinations and the like; only printable text
// is typed into the field.
bool IsTypedText(QStringView text)
{
    if (text.isEmpty())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0);
    });
}
