#pragma once
// What text from outside the field (the program's, a key's, the clipboard's, a drop's, an
// input method's) becomes in it: code-page bytes, one per character.

#include <QByteArray>
#include <QStringView>

// Characters the code page cannot hold become "?" (code 63).
QByteArray BytesOfText(QStringView text);
// Whether a key's text is typed into the field: only printable text is.
bool IsTypedText(QStringView text);
