#pragma once
// The two views of a message kept in step: a key released in the character field
// rebuilds the code field, a key released in the code field rebuilds the character
// field, each from nothing.

#include <QString>
#include <optional>

class TextField;

// The first complete token that names no character (256, -1, ...), counted from 1.
struct CodeViewProblem
{
    qsizetype position = 0;
    QString token;
    friend bool operator==(const CodeViewProblem &, const CodeViewProblem &) = default;
};

void RebuildCodeView(const TextField &characters, TextField &codes);

// The character field gets one character per complete token, up to a failing token;
// the code field is only read.
std::optional<CodeViewProblem> RebuildCharacterView(const TextField &codes, TextField &characters);

// Shows the failing token on the code field (tooltip and a tinted background), or takes
// the mark away when there is none.
void MarkCodeViewProblem(TextField &codes, const std::optional<CodeViewProblem> &problem);
