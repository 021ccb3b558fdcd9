#pragma once
// A long word for the tests of word moves and word selections.

#include <QByteArray>

// A word of `length` characters: the numbers 0, 1, 2... each followed by an underscore,
// so that no stretch of it looks like another and a wrong piece taken out shows.
inline QByteArray LongWord(qsizetype length)
{
    QByteArray word;
    for (qsizetype k = 0; word.size() < length; ++k)
        word += QByteArray::number(k) + '_';
    word.truncate(length);
    return word;
}
