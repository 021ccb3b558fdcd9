#pragma once
// The two views of a message kept in step: a key released in the character field
// rebuilds the code field, a key released in the code field rebuilds the character
// field, each from nothing. Text in, text out: the window writes the fields.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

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

// A complete token whose lenient reading ignores some of its characters: "0x41" reads 0,
// "FF" 0, "41h" 41, "65x" 65, "6,5" 6, "65" with a CR LF after it 65, a tab before 65 0.
// A token that is a plain decimal number as a whole reads as it says, rounded when it has
// a fraction ("065", "+7", "2.5", "-0.4", "105.4"), and so does an empty token (two spaces
// together: 0); one that names no byte at all is no reading but a failing token
// (CharacterViewOf).
struct CodeReading
{
    qsizetype position = 0; // counted from 1
    QString token;
    quint8 byte = 0;
    friend bool operator==(const CodeReading &, const CodeReading &) = default;
};
std::vector<CodeReading> ReadingsThatDiffer(QStringView codes);

// What the code field's mark tells of such tokens: «0x41» si legge 0, one a line, the
// first few of them.
QString CodeReadingsText(const std::vector<CodeReading> &readings);

// The text after the last space, which is no token and is not sent.
QStringView UnsentTail(QStringView codes);

// What a code field's mark says: the reason in full (the field's description), a short
// line of it for the field's foot, and whether the text refuses the send. Nothing when
// the code text reads as it says.
// The most codes a message holds: more are refused at Send, and marked before.
inline constexpr qsizetype MessageCodeLimit = 261;

struct CodeViewMark
{
    bool refusal = false;
    QString reason;
    QString line;
};
std::optional<CodeViewMark> MarkOfCodeView(QStringView codes, const CharacterView &view);

// A token as the marks quote it: its first characters, a control character as its
// picture (a CR LF inside the token as ␍␊), so that it stays on its line.
QString QuotedToken(QStringView token);
