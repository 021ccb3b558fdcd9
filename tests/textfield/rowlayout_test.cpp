// The row layout on its own, without a widget: how texts fall into rows at a width (at
// spaces, as a multi-line field wraps words), that a layout kept up through appends and
// edits is the layout of the text they leave, that its index takes the same memory for
// every byte whatever the text's shape, and that positions and cells lead to each other.
#include "tests/support/bytes.h"
#include "textfield/rowlayout.h"
#include "textstore/textstore.h"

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
        if (layout.wrap() == RowLayout::Wrap::AtWidth && row.end - row.start > 1)
            QVERIFY(RowLayout::CellsOf(store.mid(row.start, row.end - row.start)) <= layout.columns());
        QCOMPARE(row.wraps, k + 1 < rows.size() && !row.breakFollows);
        if (row.breakFollows)
            QVERIFY(store.isBreakAt(row.end));
        next = row.end + (row.breakFollows ? 2 : 0);
    }
    QCOMPARE(next, store.size());
}

// The characters from `start` whose cells fit in `width` (one character at least).
QByteArray Fits(const QByteArray &text, qsizetype start, qsizetype width)
{
    qsizetype end = start;
    for (qsizetype cells = 0; end < text.size(); ++end) {
        cells += RowLayout::CellsOf(quint8(text[end]));
        if (cells > width)
            break;
    }
    return text.mid(start, std::max<qsizetype>(1, end - start));
}

// The rules of wrapping at spaces, row by row: a row holds at most a row's width of cells;
// a row that a line break ends, and the last, hold the rest of their paragraph; a row that
// wraps was needed (the rest of its paragraph is wider than a row) and ends after the last
// space that fits, or, when no space fits, holds all that fits and is cut there.
void CompareWrapRules(const TextStore &store, const RowLayout &layout)
{
    if (layout.wrap() == RowLayout::Wrap::Never)
        return;
    const QByteArray text = store.bytes();
    const qsizetype width = layout.columns();
    for (const RowLayout::Row &row : layout.rows(0, layout.rowCount())) {
        const QByteArray cells = text.mid(row.start, row.end - row.start);
        const QByteArray context = "row \"" + cells + "\" at " + QByteArray::number(row.start);
        QVERIFY2(cells.size() <= 1 || RowLayout::CellsOf(cells) <= width, context.constData());
        const qsizetype breakAt = text.indexOf("\r\n", row.start);
        const qsizetype paragraphEnd = breakAt < 0 ? text.size() : breakAt;
        if (!row.wraps) {
            QVERIFY2(row.end == paragraphEnd, context.constData());
            continue;
        }
        QVERIFY2(RowLayout::CellsOf(text.mid(row.start, paragraphEnd - row.start)) > width, context.constData());
        const QByteArray fits = Fits(text, row.start, width);
        if (cells.endsWith(' '))
            QVERIFY2(!fits.mid(cells.size()).contains(' '), context.constData());
        else
            QVERIFY2(cells == fits && !cells.contains(' '), context.constData());
    }
}

// A layout kept up through changes against one made afresh over the same store.
void CompareWithFresh(const TextStore &store, const RowLayout &kept)
{
    RowLayout fresh(store, kept.wrap());
    fresh.setColumns(kept.columns());
    QCOMPARE(kept.rowCount(), fresh.rowCount());
    QCOMPARE(RowTexts(store, kept), RowTexts(store, fresh));
    QVERIFY(kept.rows(0, kept.rowCount()) == fresh.rows(0, fresh.rowCount()));
    // Rows looked up one at a time, from the index the kept layout has built.
    for (qsizetype k = 0; k < kept.rowCount(); k += 1 + kept.rowCount() / 50)
        QVERIFY(kept.row(k) == fresh.row(k));
}

// The code text of bytes: each code in decimal and a space.
QByteArray CodeText(QByteArrayView bytes)
{
    QByteArray text;
    for (const char byte : bytes)
        text += QByteArray::number(quint8(byte)) + ' ';
    return text;
}

// Words of 1 to `longest` letters, a space or two between them, a line break now and then.
QByteArray Words(quint32 seed, qsizetype size, int longest, int breakEvery)
{
    QRandomGenerator random(seed);
    QByteArray text;
    while (text.size() < size) {
        text += QByteArray(1 + random.bounded(longest), char('a' + random.bounded(26)));
        text += random.bounded(8) == 0 ? "  " : " ";
        if (breakEvery > 0 && random.bounded(breakEvery) == 0)
            text += "\r\n";
    }
    return text;
}

} // namespace

class RowLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsAtAWidth_data();
    void rowsAtAWidth();
    void wrapRulesHold_data();
    void wrapRulesHold();
    void appendsInPiecesMatchTheWholeText_data();
    void appendsInPiecesMatchTheWholeText();
    void editsMatchAFreshLayout_data();
    void editsMatchAFreshLayout();
    void checkpointsFollowTheTextNotItsShape_data();
    void checkpointsFollowTheTextNotItsShape();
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
    QTest::newRow("rows end after a space") << wrapped << "one two three"_ba << w(5) << Rows{"one ", "two ", "three"};
    QTest::newRow("a space in a row's last cell") << wrapped << "abcd efg"_ba << w(5) << Rows{"abcd ", "efg"};
    QTest::newRow("a word as wide as a row") << wrapped << "abcde fg"_ba << w(5) << Rows{"abcde", " fg"};
    QTest::newRow("the last space that fits") << wrapped << "a b c d e f"_ba << w(4) << Rows{"a b ", "c d ", "e f"};
    QTest::newRow("spaces together") << wrapped << "a  b   c"_ba << w(3) << Rows{"a  ", "b  ", " c"};
    QTest::newRow("a run longer than a row is cut")
        << wrapped << "ab cdefghijkl mn"_ba << w(5) << Rows{"ab ", "cdefg", "hijkl", " mn"};
    QTest::newRow("code text") << wrapped << "65 66 255 0 "_ba << w(7) << Rows{"65 66 ", "255 0 "};
    QTest::newRow("code text, a code a row")
        << wrapped << "65 66 255 0 "_ba << w(4) << Rows{"65 ", "66 ", "255 ", "0 "};
    QTest::newRow("code text narrower than a code") << wrapped << "255 1 "_ba << w(2) << Rows{"25", "5 ", "1 "};
    QTest::newRow("words and line breaks")
        << wrapped << "one two\r\nthree four"_ba << w(5) << Rows{"one ", "two\r\n", "three", " four"};
    QTest::newRow("a space before a line break") << wrapped << "ab \r\ncd"_ba << w(3) << Rows{"ab \r\n", "cd"};
    QTest::newRow("a line break where a space would wrap")
        << wrapped << "ab cd\r\nef"_ba << w(5) << Rows{"ab cd\r\n", "ef"};
    QTest::newRow("a run of whole rows") << wrapped << QByteArray(12, 'x') << w(4) << Rows{"xxxx", "xxxx", "xxxx"};
    QTest::newRow("a run over a wide row") << wrapped << QByteArray(81, 'x') << w(80) << Rows{QByteArray(80, 'x'), "x"};
    QTest::newRow("width 1") << wrapped << "abc"_ba << w(1) << Rows{"a", "b", "c"};
    QTest::newRow("a control character two cells") << wrapped << "\0\x01\x1b\x7f\x80\x9d\xff"_ba << w(2)
                                                   << Rows{"\0"_ba, "\x01", "\x1b", "\x7f", "\x80", "\x9d", "\xff"};
    QTest::newRow("control characters among letters") << wrapped
                                                      << "a\x1b"
                                                         "b\x01\x02"_ba
                                                      << w(3) << Rows{"a\x1b", "b\x01", "\x02"};
    QTest::newRow("a control character wider than the row") << wrapped << "\x1b\x1b"_ba << w(1) << Rows{"\x1b", "\x1b"};
    QTest::newRow("a space after control characters") << wrapped << "\x1b\x1b x"_ba << w(5) << Rows{"\x1b\x1b ", "x"};
    QTest::newRow("a line break after a control character")
        << wrapped << "ab\x1b\r\ncd"_ba << w(4) << Rows{"ab\x1b\r\n", "cd"};

    QTest::newRow("line break") << wrapped << "ab\r\ncd"_ba << w(5) << Rows{"ab\r\n", "cd"};
    QTest::newRow("line break alone") << wrapped << "\r\n"_ba << w(5) << Rows{"\r\n", ""};
    QTest::newRow("two line breaks") << wrapped << "\r\n\r\n"_ba << w(3) << Rows{"\r\n", "\r\n", ""};
    QTest::newRow("line break after a full row") << wrapped << "abc\r\ndef"_ba << w(3) << Rows{"abc\r\n", "def"};
    QTest::newRow("line break after a wrapped row") << wrapped << "abcd\r\ne"_ba << w(3) << Rows{"abc", "d\r\n", "e"};
    QTest::newRow("line break at width 1") << wrapped << "a\r\nb"_ba << w(1) << Rows{"a\r\n", "b"};
    QTest::newRow("text ending in a line break") << wrapped << "abc\r\n"_ba << w(3) << Rows{"abc\r\n", ""};
    QTest::newRow("long paragraphs between breaks")
        << wrapped << "abcdefg\r\nhijklmn"_ba << w(3) << Rows{"abc", "def", "g\r\n", "hij", "klm", "n"};

    QTest::newRow("lone CR is a mark") << wrapped << "a\rb"_ba << w(5) << Rows{"a\rb"};
    QTest::newRow("lone CR at a row's start") << wrapped << "ab\rc"_ba << w(3) << Rows{"ab", "\rc"};
    QTest::newRow("lone LF is a mark") << wrapped << "\nab\n"_ba << w(3) << Rows{"\na", "b\n"};
    QTest::newRow("LF CR is two marks") << wrapped << "\n\r"_ba << w(5) << Rows{"\n\r"};
    QTest::newRow("CR before a line break") << wrapped << "\r\r\n"_ba << w(5) << Rows{"\r\r\n", ""};
    QTest::newRow("LF after a line break") << wrapped << "\r\n\n"_ba << w(5) << Rows{"\r\n", "\n"};
    QTest::newRow("CR and LF apart") << wrapped << "a\rx\nb"_ba << w(3) << Rows{"a\r", "x\n", "b"};
    QTest::newRow("unwrapped: a control character one cell")
        << never << "\x1b\x1b\x1b"_ba << w(2) << Rows{"\x1b\x1b\x1b"};

    QTest::newRow("unwrapped: empty") << never << QByteArray() << w(5) << Rows{""};
    QTest::newRow("unwrapped: longer than the width") << never << "one two three"_ba << w(5) << Rows{"one two three"};
    QTest::newRow("unwrapped: CR LF is two cells") << never << "ab\r\ncd\r\n"_ba << w(3) << Rows{"ab\r\ncd\r\n"};
}

void RowLayoutTest::rowsAtAWidth()
{
    QFETCH(RowLayout::Wrap, wrap);
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, columns);
    QFETCH(QByteArrayList, rows);

    SpillPool pool;
    TextStore store(pool);
    store.assign(text);
    RowLayout layout(store, wrap);
    // Laid out at another width first: the new width counts every row again.
    layout.setColumns(columns + 1);
    QVERIFY(layout.rowCount() >= 1);
    layout.setColumns(columns);

    QCOMPARE(RowTexts(store, layout), rows);
    QCOMPARE(layout.rowCount(), rows.size());
    CompareCoverage(store, layout);
    CompareWrapRules(store, layout);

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

void RowLayoutTest::wrapRulesHold_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("codes of every width") << CodeText(AllBytes());
    QTest::newRow("codes of every width, with line breaks") << CodeText(AllBytes()).replace("10 ", "10 \r\n");
    QTest::newRow("short words") << Words(7, 3000, 6, 0);
    QTest::newRow("words and line breaks") << Words(8, 3000, 9, 12);
    QTest::newRow("words longer than rows") << Words(9, 3000, 40, 20);
    QTest::newRow("a run without spaces") << QByteArray(500, 'A');
    QTest::newRow("every byte, marks among them") << (AllBytes() + " " + AllBytes() + "  " + AllBytes()).repeated(3);
    QTest::newRow("runs and lone CRs and LFs")
        << QByteArray("ab\rcd\nef gh\n\rij ") + QByteArray(37, 'k') + " \r\r\n \r\n\r\n" + QByteArray(13, 'z');
}

void RowLayoutTest::wrapRulesHold()
{
    QFETCH(QByteArray, text);
    SpillPool pool;
    TextStore store(pool);
    store.assign(text);
    for (const qsizetype columns : {1, 2, 3, 4, 5, 7, 8, 12, 19, 80}) {
        RowLayout layout(store, RowLayout::Wrap::AtWidth);
        layout.setColumns(columns);
        CompareCoverage(store, layout);
        CompareWrapRules(store, layout);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(u"at width %1"_s.arg(columns)));
    }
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
    const QByteArray codes = CodeText(AllBytes());
    const QByteArray words = Words(11, 3000, 12, 15);

    auto q = [](qsizetype value) { return value; };
    for (const qsizetype columns : {q(1), q(3), q(80)}) {
        for (const qsizetype piece : {q(1), q(2), q(7)}) {
            QTest::addRow("lines, pieces of %lld, width %lld", qlonglong(piece), qlonglong(columns))
                << lines << piece << columns;
            QTest::addRow("breaks and runs, pieces of %lld, width %lld", qlonglong(piece), qlonglong(columns))
                << mixed << piece << columns;
            QTest::addRow("codes, pieces of %lld, width %lld", qlonglong(piece), qlonglong(columns))
                << codes << piece << columns;
            QTest::addRow("words, pieces of %lld, width %lld", qlonglong(piece), qlonglong(columns))
                << words << piece << columns;
        }
    }
    QTest::newRow("across store blocks") << big << q(4096) << q(80);
    QTest::newRow("code text across checkpoints") << CodeText(QByteArray(40000, 'A')) << q(4093) << q(61);
    QTest::newRow("one piece") << mixed << mixed.size() << q(3);
}

void RowLayoutTest::appendsInPiecesMatchTheWholeText()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, piece);
    QFETCH(qsizetype, columns);

    SpillPool pool;
    TextStore store(pool);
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

    TextStore whole(pool);
    whole.assign(text);
    RowLayout wholeLayout(whole, RowLayout::Wrap::AtWidth);
    wholeLayout.setColumns(columns);
    QCOMPARE(RowTexts(store, layout), RowTexts(whole, wholeLayout));
    QVERIFY(layout.rows(0, layout.rowCount()) == wholeLayout.rows(0, wholeLayout.rowCount()));
    CompareCoverage(store, layout);
    CompareWrapRules(store, layout);
}

void RowLayoutTest::editsMatchAFreshLayout_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("alphabet");
    QTest::addColumn<bool>("extentTold");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("steps");

    const QByteArray breaksAndLetters = "\r\nab";
    const QByteArray withSpaces = "\r\nab  c";
    QTest::newRow("breaks and letters, from the position") << QByteArray() << breaksAndLetters << false << 3 << 1500;
    QTest::newRow("breaks and letters, the extent told") << QByteArray() << breaksAndLetters << true << 3 << 1500;
    QTest::newRow("words, from the position") << QByteArray() << withSpaces << false << 4 << 1500;
    QTest::newRow("words, the extent told") << QByteArray() << withSpaces << true << 4 << 1500;
    // Long enough for many checkpoints, so that an edit meets the old rows again at one.
    QTest::newRow("a long code text") << CodeText(QByteArray(30000, 'x')) << "0123456789 "_ba << true << 23 << 400;
    QTest::newRow("long words and line breaks") << Words(5, 60000, 30, 40) << withSpaces << true << 17 << 400;
    QTest::newRow("a long run without spaces") << QByteArray(40000, 'A') << "AAAA "_ba << true << 9 << 400;
    // Edits inside a run that stays without spaces shift every row after them: the rows
    // are counted across the run, up to where a space or a line break ends it.
    QTest::newRow("a run that stays without spaces") << QByteArray(200000, 'A') << "AB"_ba << true << 13 << 300;
    QTest::newRow("a run, a space now and then") << QByteArray(100000, 'A') + " tail" << QByteArray(40, 'A') + " \r\n"
                                                 << true << 11 << 300;
    QTest::newRow("runs between line breaks")
        << QByteArray(50000, 'A') + "\r\n" + QByteArray(50000, 'B') + " " + QByteArray(50000, 'C') << "ABCDE"_ba << true
        << 7 << 300;
}

void RowLayoutTest::editsMatchAFreshLayout()
{
    // Replacements anywhere, which make, split and join line breaks and words, with the
    // width changed now and then.
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, alphabet);
    QFETCH(bool, extentTold);
    QFETCH(int, columns);
    QFETCH(int, steps);

    QRandomGenerator random(20261223);
    SpillPool pool;
    TextStore store(pool);
    store.assign(start);
    RowLayout layout(store, RowLayout::Wrap::AtWidth);
    layout.setColumns(columns);
    QVERIFY(layout.rowCount() >= 1);
    for (int step = 0; step < steps; ++step) {
        const qsizetype position = random.bounded(int(store.size() + 1));
        const qsizetype count = random.bounded(int(std::min<qsizetype>(store.size() - position, 12) + 1));
        QByteArray inserted;
        const int length = random.bounded(10) == 0 ? random.bounded(200) : random.bounded(4);
        for (int k = 0; k < length; ++k)
            inserted.append(alphabet[random.bounded(int(alphabet.size()))]);
        if (step % 5 == 4) {
            // An append, as the program makes it.
            const qsizetype end = store.size();
            store.append(inserted);
            layout.textChanged(end);
        } else {
            store.replace(position, count, inserted);
            if (extentTold)
                layout.textReplaced(position, count, inserted.size());
            else
                layout.textChanged(position);
        }
        if (step % 100 == 99)
            layout.setColumns(1 + random.bounded(2 * columns));
        // Looked at after most edits, so that each meets a layout built up to date; now
        // and then two edits come before a look.
        if (step % 7 != 3) {
            CompareWithFresh(store, layout);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"diverged at step %1"_s.arg(step)));
        }
    }
    CompareWithFresh(store, layout);
    CompareCoverage(store, layout);
    CompareWrapRules(store, layout);
}

void RowLayoutTest::checkpointsFollowTheTextNotItsShape_data()
{
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("columns");

    // A received stream as the fields take it: code text without a line break, its
    // characters, and trace entries of one byte each, a line break every few characters.
    QTest::newRow("code text, one paragraph") << "65 66 67 "_ba << 80;
    QTest::newRow("a run without spaces") << "AAAAAAAA"_ba << 80;
    QTest::newRow("a line break every few characters") << "< 65\r\n"_ba << 80;
    QTest::newRow("line breaks alone") << "\r\n"_ba << 80;
    QTest::newRow("width 1") << "65 66 67 "_ba << 1;
}

void RowLayoutTest::checkpointsFollowTheTextNotItsShape()
{
    QFETCH(QByteArray, piece);
    QFETCH(int, columns);

    SpillPool pool;
    TextStore store(pool);
    RowLayout layout(store, RowLayout::Wrap::AtWidth);
    layout.setColumns(columns);
    constexpr qsizetype Size = 2'000'000;
    qsizetype appends = 0;
    while (store.size() < Size) {
        const qsizetype end = store.size();
        store.append(piece);
        layout.textChanged(end);
        if (++appends % 997 == 0)
            QVERIFY(layout.rowCount() > 0); // laid out as the appends come, now and then
    }
    // One checkpoint for every stretch of text, none for each paragraph or row.
    const qsizetype spacing = RowLayout::CheckpointSpacing;
    QVERIFY2(layout.checkpointCount() <= Size / spacing + 2, qPrintable(QString::number(layout.checkpointCount())));
    QVERIFY2(layout.checkpointCount() >= Size / (spacing + columns + 2),
             qPrintable(QString::number(layout.checkpointCount())));
    CompareWithFresh(store, layout);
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

    SpillPool pool;
    TextStore store(pool);
    store.assign(text);
    RowLayout layout(store, wrap);
    layout.setColumns(columns);
    const bool wrapped = wrap == RowLayout::Wrap::AtWidth;

    CompareWrapRules(store, layout);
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
        QCOMPARE(cell.column,
                 wrapped ? RowLayout::CellsOf(store.mid(row.start, position - row.start)) : position - row.start);
        QCOMPARE(layout.positionAt(cell.row, cell.column), position);
        const RowLayout::Place place = layout.placeAt(cell.row, cell.column);
        QCOMPARE(place.position, position);
        QVERIFY(!place.atRowEnd);
    }

    // Every cell of every row, and those past its end, leads to a position shown there,
    // or at the row's end; a column inside a mark's two cells, to the place after it.
    for (qsizetype index = 0; index < layout.rowCount(); ++index) {
        const RowLayout::Row row = layout.row(index);
        const qsizetype characters = row.end - row.start;
        // The column of the edge before each character, and after the last.
        QList<qsizetype> edges{0};
        for (const char byte : store.mid(row.start, characters))
            edges.append(edges.last() + (wrapped ? RowLayout::CellsOf(quint8(byte)) : 1));
        for (qsizetype column = 0; column <= columns + 2; ++column) {
            const qsizetype edge = std::lower_bound(edges.begin(), edges.end(), column) - edges.begin();
            const qsizetype at = std::min(edge, characters);
            const RowLayout::Place place = layout.placeAt(index, column);
            QCOMPARE(layout.cellOf(place.position, place.atRowEnd), (RowLayout::Cell{index, edges[at]}));
            // Where the row wraps, the place after it is the next row's start.
            const qsizetype last = row.wraps ? characters - 1 : characters;
            QCOMPARE(layout.positionAt(index, column), row.start + std::min(at, last));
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
