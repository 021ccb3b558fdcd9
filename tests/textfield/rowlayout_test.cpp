// The row layout on its own, without a widget: how texts fall into rows at a width, that
// a layout kept up through appends and edits is the layout of the text they leave, and
// that positions and cells lead to each other.
#include "textfield/rowlayout.h"
#include "textfield/textstore.h"

#include <QByteArrayList>
#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(RowLayout::Wrap)

// How QCOMPARE shows a cell.
static char *toString(const RowLayout::Cell &cell)
{
    return QTest::toString(u"(row %1, column %2)"_s.arg(cell.row).arg(cell.column));
}

namespace {

// Each row's characters, followed by CR LF where a line break ends it.
QByteArrayList RowTexts(const TextStore &store, const RowLayout &layout)
{
    QByteArrayList texts;
    for (const RowLayout::Row &row : layout.rows(0, layout.rowCount()))
        texts.append(store.mid(row.start, row.end - row.start) + (row.breakFollows ? "\r\n" : ""));
    return texts;
}

// The rows cover the text from its start to its end, one after the other: a row that
// wraps is followed at once by the next, a row that a line break ends by the next after
// the break, and the last ends the text.
void CompareCoverage(const TextStore &store, const RowLayout &layout)
{
    const std::vector<RowLayout::Row> rows = layout.rows(0, layout.rowCount());
    QCOMPARE(qsizetype(rows.size()), layout.rowCount());
    qsizetype next = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const RowLayout::Row &row = rows[k];
        QCOMPARE(row.start, next);
        QVERIFY(row.end >= row.start);
        QVERIFY(row.end - row.start <= (layout.wrap() == RowLayout::Wrap::Never ? store.size() : layout.columns()));
        QCOMPARE(row.wraps, k + 1 < rows.size() && !row.breakFollows);
        if (row.breakFollows)
            QVERIFY(store.isBreakAt(row.end));
        next = row.end + (row.breakFollows ? 2 : 0);
    }
    QCOMPARE(next, store.size());
}

// A layout kept up through changes against one made afresh over the same store.
void CompareWithFresh(const TextStore &store, const RowLayout &kept)
{
    RowLayout fresh(store, kept.wrap());
    fresh.setColumns(kept.columns());
    QCOMPARE(kept.rowCount(), fresh.rowCount());
    QCOMPARE(RowTexts(store, kept), RowTexts(store, fresh));
    QVERIFY(kept.rows(0, kept.rowCount()) == fresh.rows(0, fresh.rowCount()));
}

} // namespace

class RowLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsAtAWidth_data();
    void rowsAtAWidth();
    void appendsInPiecesMatchTheWholeText_data();
    void appendsInPiecesMatchTheWholeText();
    void editsMatchAFreshLayout();
    void positionsAndCellsLeadToEachOther_data();
    void positionsAndCellsLeadToEachOther();
};

void RowLayoutTest::rowsAtAWidth_data()
{
    QTest::addColumn<RowLayout::Wrap>("wrap");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("columns");
    QTest::addColumn<QByteArrayList>("rows");

    using Rows = QByteArrayList;
    const auto wrapped = RowLayout::Wrap::AtWidth;
    const auto never = RowLayout::Wrap::Never;
    auto w = [](qsizetype columns) { return columns; };

    QTest::newRow("empty") << wrapped << QByteArray() << w(5) << Rows{""};
    QTest::newRow("empty at width 1") << wrapped << QByteArray() << w(1) << Rows{""};
    QTest::newRow("shorter than a row") << wrapped << "abc"_ba << w(5) << Rows{"abc"};
    QTest::newRow("as long as a row") << wrapped << "abcde"_ba << w(5) << Rows{"abcde"};
    QTest::newRow("one longer than a row") << wrapped << "abcdef"_ba << w(5) << Rows{"abcde", "f"};
    QTest::newRow("words are cut at the width")
        << wrapped << "one two three"_ba << w(5) << Rows{"one t", "wo th", "ree"};
    QTest::newRow("a run of whole rows") << wrapped << QByteArray(12, 'x') << w(4) << Rows{"xxxx", "xxxx", "xxxx"};
    QTest::newRow("a run over a wide row") << wrapped << QByteArray(81, 'x') << w(80)
                                           << Rows{QByteArray(80, 'x'), "x"};
    QTest::newRow("width 1") << wrapped << "abc"_ba << w(1) << Rows{"a", "b", "c"};
    QTest::newRow("every code a cell") << wrapped << "\0\x01\x1b\x7f\x80\x9d\xff"_ba << w(2)
                                       << Rows{"\0\x01"_ba, "\x1b\x7f", "\x80\x9d", "\xff"};

    QTest::newRow("line break") << wrapped << "ab\r\ncd"_ba << w(5) << Rows{"ab\r\n", "cd"};
    QTest::newRow("line break alone") << wrapped << "\r\n"_ba << w(5) << Rows{"\r\n", ""};
    QTest::newRow("two line breaks") << wrapped << "\r\n\r\n"_ba << w(3) << Rows{"\r\n", "\r\n", ""};
    QTest::newRow("line break after a full row") << wrapped << "abc\r\ndef"_ba << w(3) << Rows{"abc\r\n", "def"};
    QTest::newRow("line break after a wrapped row")
        << wrapped << "abcd\r\ne"_ba << w(3) << Rows{"abc", "d\r\n", "e"};
    QTest::newRow("line break at width 1") << wrapped << "a\r\nb"_ba << w(1) << Rows{"a\r\n", "b"};
    QTest::newRow("text ending in a line break") << wrapped << "abc\r\n"_ba << w(3) << Rows{"abc\r\n", ""};
    QTest::newRow("long paragraphs between breaks")
        << wrapped << "abcdefg\r\nhijklmn"_ba << w(3) << Rows{"abc", "def", "g\r\n", "hij", "klm", "n"};

    QTest::newRow("lone CR is a cell") << wrapped << "a\rb"_ba << w(5) << Rows{"a\rb"};
    QTest::newRow("lone CR at a row's start") << wrapped << "ab\rc"_ba << w(2) << Rows{"ab", "\rc"};
    QTest::newRow("lone LF is a cell") << wrapped << "\nab\n"_ba << w(2) << Rows{"\na", "b\n"};
    QTest::newRow("LF CR is two cells") << wrapped << "\n\r"_ba << w(5) << Rows{"\n\r"};
    QTest::newRow("CR before a line break") << wrapped << "\r\r\n"_ba << w(5) << Rows{"\r\r\n", ""};
    QTest::newRow("LF after a line break") << wrapped << "\r\n\n"_ba << w(5) << Rows{"\r\n", "\n"};
    QTest::newRow("CR and LF apart") << wrapped << "a\rx\nb"_ba << w(2) << Rows{"a\r", "x\n", "b"};

    QTest::newRow("unwrapped: empty") << never << QByteArray() << w(5) << Rows{""};
    QTest::newRow("unwrapped: longer than the width")
        << never << "one two three"_ba << w(5) << Rows{"one two three"};
    QTest::newRow("unwrapped: CR LF is two cells") << never << "ab\r\ncd\r\n"_ba << w(3) << Rows{"ab\r\ncd\r\n"};
}

void RowLayoutTest::rowsAtAWidth()
{
    QFETCH(RowLayout::Wrap, wrap);
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, columns);
    QFETCH(QByteArrayList, rows);

    TextStore store;
    store.assign(text);
    RowLayout layout(store, wrap);
    // Laid out at another width first: the new width counts every row again.
    layout.setColumns(columns + 1);
    QVERIFY(layout.rowCount() >= 1);
    layout.setColumns(columns);

    QCOMPARE(RowTexts(store, layout), rows);
    QCOMPARE(layout.rowCount(), rows.size());
    CompareCoverage(store, layout);

    // A row on its own, and any stretch of rows, as the whole layout has them.
    const std::vector<RowLayout::Row> all = layout.rows(0, layout.rowCount());
    for (qsizetype k = 0; k < layout.rowCount(); ++k) {
        QVERIFY(layout.row(k) == all[std::size_t(k)]);
        const std::vector<RowLayout::Row> two = layout.rows(k, 2);
        QVERIFY(two == std::vector(all.begin() + k, all.begin() + std::min<qsizetype>(k + 2, all.size())));
    }
    QVERIFY(layout.rows(layout.rowCount(), 1).empty());
    QVERIFY(layout.rows(-1, 2) == std::vector(all.begin(), all.begin() + 1));
    QVERIFY(layout.row(-1) == all.front());
    QVERIFY(layout.row(layout.rowCount()) == all.back());
}

void RowLayoutTest::appendsInPiecesMatchTheWholeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<qsizetype>("columns");

    QByteArray lines;
    for (int k = 0; k < 60; ++k)
        lines += "line " + QByteArray::number(k * k) + "\r\n";
    // Breaks, lone CRs and LFs and long runs, so that pieces split CR LF pairs, end
    // paragraphs and go on with them in every way.
    QRandomGenerator random(4242);
    QByteArray mixed;
    while (mixed.size() < 3000) {
        const char alphabet[] = {'a', 'b', '\r', '\n', ' '};
        const int run = random.bounded(6) == 0 ? random.bounded(40) : 1;
        mixed += QByteArray(run, alphabet[random.bounded(5)]);
    }
    const QByteArray big = QByteArray(TextStore::BlockSize + 500, 'x') + "\r\n" + QByteArray(3000, 'y');

    auto q = [](qsizetype value) { return value; };
    for (const qsizetype columns : {q(1), q(3), q(80)}) {
        for (const qsizetype piece : {q(1), q(2), q(7)}) {
            QTest::addRow("lines, pieces of %lld, width %lld", qlonglong(piece), qlonglong(columns))
                << lines << piece << columns;
            QTest::addRow("breaks and runs, pieces of %lld, width %lld", qlonglong(piece), qlonglong(columns))
                << mixed << piece << columns;
        }
    }
    QTest::newRow("across store blocks") << big << q(4096) << q(80);
    QTest::newRow("one piece") << mixed << mixed.size() << q(3);
}

void RowLayoutTest::appendsInPiecesMatchTheWholeText()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, piece);
    QFETCH(qsizetype, columns);

    TextStore store;
    RowLayout layout(store, RowLayout::Wrap::AtWidth);
    layout.setColumns(columns);
    for (qsizetype at = 0, count = 0; at < text.size(); at += piece, ++count) {
        const qsizetype end = store.size();
        store.append(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
        layout.textChanged(end);
        // Looked at after every other piece, so that appends also pile up unseen.
        if (count % 2 == 0) {
            CompareWithFresh(store, layout);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"diverged after %1 characters"_s.arg(store.size())));
        }
    }

    TextStore whole;
    whole.assign(text);
    RowLayout wholeLayout(whole, RowLayout::Wrap::AtWidth);
    wholeLayout.setColumns(columns);
    QCOMPARE(RowTexts(store, layout), RowTexts(whole, wholeLayout));
    QVERIFY(layout.rows(0, layout.rowCount()) == wholeLayout.rows(0, wholeLayout.rowCount()));
    CompareCoverage(store, layout);
}

void RowLayoutTest::editsMatchAFreshLayout()
{
    // Replacements anywhere, which make, split and join line breaks, with the width
    // changed now and then.
    QRandomGenerator random(20261223);
    const char alphabet[] = {'\r', '\n', 'a', 'b'};
    TextStore store;
    RowLayout layout(store, RowLayout::Wrap::AtWidth);
    layout.setColumns(3);
    for (int step = 0; step < 1500; ++step) {
        const qsizetype position = random.bounded(int(store.size() + 1));
        const qsizetype count = random.bounded(int(std::min<qsizetype>(store.size() - position, 12) + 1));
        QByteArray inserted;
        const int length = random.bounded(10) == 0 ? random.bounded(200) : random.bounded(4);
        for (int k = 0; k < length; ++k)
            inserted.append(alphabet[random.bounded(4)]);
        store.replace(position, count, inserted);
        layout.textChanged(position);
        if (step % 100 == 99)
            layout.setColumns(1 + random.bounded(6));
        if (step % 3 == 0) {
            CompareWithFresh(store, layout);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"diverged at step %1"_s.arg(step)));
        }
    }
    CompareWithFresh(store, layout);
    CompareCoverage(store, layout);
}

void RowLayoutTest::positionsAndCellsLeadToEachOther_data()
{
    rowsAtAWidth_data();
}

void RowLayoutTest::positionsAndCellsLeadToEachOther()
{
    QFETCH(RowLayout::Wrap, wrap);
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, columns);

    TextStore store;
    store.assign(text);
    RowLayout layout(store, wrap);
    layout.setColumns(columns);
    const bool wrapped = wrap == RowLayout::Wrap::AtWidth;

    // Every position is in a cell of the row holding it and comes back from that cell;
    // one between the CR and the LF of a line break stands where the break does.
    for (qsizetype position = 0; position <= store.size(); ++position) {
        const RowLayout::Cell cell = layout.cellOf(position);
        if (wrapped && position > 0 && store.isBreakAt(position - 1)) {
            QCOMPARE(cell, layout.cellOf(position - 1));
            continue;
        }
        const RowLayout::Row row = layout.row(cell.row);
        QVERIFY(cell.row >= 0 && cell.row < layout.rowCount());
        QCOMPARE(cell.column, position - row.start);
        QCOMPARE(layout.positionAt(cell.row, cell.column), position);
        const RowLayout::Place place = layout.placeAt(cell.row, cell.column);
        QCOMPARE(place.position, position);
        QVERIFY(!place.atRowEnd);
    }

    // Every cell of every row, and those past its end, leads to a position shown there,
    // or at the row's end.
    for (qsizetype index = 0; index < layout.rowCount(); ++index) {
        const RowLayout::Row row = layout.row(index);
        const qsizetype cells = row.end - row.start;
        for (qsizetype column = 0; column <= columns + 2; ++column) {
            const RowLayout::Place place = layout.placeAt(index, column);
            QCOMPARE(layout.cellOf(place.position, place.atRowEnd),
                     (RowLayout::Cell{index, std::min(column, cells)}));
            // Where the row wraps, the place after it is the next row's start.
            const qsizetype last = row.wraps ? cells - 1 : cells;
            QCOMPARE(layout.positionAt(index, column), row.start + std::min(column, last));
        }
    }

    // Above and below the rows: the start and the end of the text.
    if (wrapped) {
        QCOMPARE(layout.positionAt(-1, columns), 0);
        QCOMPARE(layout.placeAt(-1, columns).position, 0);
        QCOMPARE(layout.positionAt(layout.rowCount(), 0), store.size());
        QCOMPARE(layout.placeAt(layout.rowCount(), columns).position, store.size());
    }
}

QTEST_GUILESS_MAIN(RowLayoutTest)
#include "rowlayout_test.moc"
