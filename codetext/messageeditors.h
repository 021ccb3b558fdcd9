#pragma once
// The two views of a message kept in step: a key released in the character field
// rebuilds the code field, a key released in the code field rebuilds the character
// field, each from nothing. Text in, text out: the window writes the fields.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// The first complete token that names no character (256, -1, ...), counted from 1.
struct CodeViewProblem
{
    qsizetype position = 0;
    QString token;
    friend bool operator==(const CodeViewProblem &, const CodeViewProblem &) = default;
};

// The code view of a character view's code-page bytes.
QByteArray CodeViewOf(QByteArrayView characters);

// The character view of a code view: one character per complete token, up to a failing
// token, which is named.
struct CharacterView
{
    QString text;
    std::optional<CodeViewProblem> problem;
};
CharacterView CharacterViewOf(QStringView codes);

// What the code field's mark tells of a failing token.
QString CodeViewProblemText(const CodeViewProblem &problem);
