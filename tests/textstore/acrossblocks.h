#pragma once
// Edits across the store's block boundaries and around line breaks, on a text of a few
// blocks: a table that the store's tests and the field's run alike.

#include "textstore/textstore.h"

#include <QByteArray>
#include <QTest>

inline QByteArray AcrossBlocksText()
{
    const qsizetype block = TextStore::BlockSize;
    QByteArray text(3 * block + 100, '.');
    for (qsizetype k = 0; k < text.size(); k += 97)
        text[k] = char(k % 256);
    text.replace(999, 2, "\r\n"); // a break at 999
    text.replace(1999, 3, "\rx\n"); // CR and LF apart
    text[3000] = '\r';
    text[3001] = '\n';
    text[3002] = '\n'; // CR LF then LF
    text[block - 1] = '\r'; // a break across the first block boundary
    text[block] = '\n';
    return text;
}

// Columns: position, count, inserted.
inline void AcrossBlocksRows()
{
    using namespace Qt::StringLiterals;
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<QByteArray>("inserted");

    const qsizetype block = TextStore::BlockSize;
    QTest::newRow("insert at a block boundary") << block << qsizetype(0) << "xyz"_ba;
    QTest::newRow("insert just before a boundary") << block - 1 << qsizetype(0) << "x"_ba;
    QTest::newRow("insert at the start") << qsizetype(0) << qsizetype(0) << "\n"_ba;
    QTest::newRow("insert at the end") << 3 * block + 100 << qsizetype(0) << "\r"_ba;
    QTest::newRow("insert more than a block") << block / 2 << qsizetype(0) << QByteArray(3 * block, 'q');
    QTest::newRow("delete across a boundary") << block - 10 << qsizetype(20) << QByteArray();
    QTest::newRow("delete whole blocks") << block / 2 << 2 * block << QByteArray();
    QTest::newRow("delete everything") << qsizetype(0) << 3 * block + 100 << QByteArray();
    QTest::newRow("replace across two boundaries") << block - 1 << block + 2 << "\r\n"_ba;
    QTest::newRow("split a line break") << qsizetype(1000) << qsizetype(0) << "-"_ba;
    QTest::newRow("delete the CR of a break") << qsizetype(1000 - 1) << qsizetype(1) << QByteArray();
    QTest::newRow("join a CR and an LF") << qsizetype(2000) << qsizetype(1) << QByteArray();
    QTest::newRow("new LF after a CR") << qsizetype(2000) << qsizetype(0) << "\n"_ba;
    QTest::newRow("new CR before an LF") << qsizetype(2001) << qsizetype(0) << "\r"_ba;
    QTest::newRow("LF inserted before a break") << qsizetype(3000) << qsizetype(0) << "\n"_ba;
    QTest::newRow("break across a boundary is kept") << block + 5 << qsizetype(1) << "Z"_ba;
}
