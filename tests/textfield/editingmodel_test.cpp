// A field's editing without its widget: steps and word moves (a line break is one step in
// a multi-line field, a word move is bounded), the word a double-click takes, where the
// cursor may stand, and the user's edits with their undo and redo (typing joins, a move
// ends it, the cursor and the selection come back), each change told as it is made.
#include "textfield/editingmodel.h"

#include <QTest>

#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

enum class Move { StepLeft, StepRight, WordLeft, WordRight };

using Change = std::tuple<qsizetype, qsizetype, qsizetype>; // from, removed, inserted

} // namespace

Q_DECLARE_METATYPE(Move)

class EditingModelTest : public QObject
{
    Q_OBJECT

private slots:
    void moves_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("multi");
        QTest::addColumn<Move>("move");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("expected");

        QTest::newRow("a step right over a line break, multi-line")
            << "ab\r\ncd"_ba << true << Move::StepRight << qsizetype(2) << qsizetype(4);
        QTest::newRow("a step left over a line break, multi-line")
            << "ab\r\ncd"_ba << true << Move::StepLeft << qsizetype(4) << qsizetype(2);
        QTest::newRow("CR and LF are two steps in one line")
            << "ab\r\ncd"_ba << false << Move::StepRight << qsizetype(2) << qsizetype(3);
        QTest::newRow("a lone CR is one step") << "a\rb"_ba << true << Move::StepRight << qsizetype(1) << qsizetype(2);
        QTest::newRow("no step past the end") << "ab"_ba << true << Move::StepRight << qsizetype(2) << qsizetype(2);
        QTest::newRow("no step before the start") << "ab"_ba << true << Move::StepLeft << qsizetype(0) << qsizetype(0);
        QTest::newRow("word right: the word and the gap after it")
            << "one two"_ba << true << Move::WordRight << qsizetype(0) << qsizetype(4);
        QTest::newRow("word left: the gap and the word before it")
            << "one two"_ba << true << Move::WordLeft << qsizetype(7) << qsizetype(4);
        QTest::newRow("word left from inside a word")
            << "one two"_ba << true << Move::WordLeft << qsizetype(6) << qsizetype(4);
        QTest::newRow("word right stops after a whole line break")
            << "one\r\n"_ba << true << Move::WordRight << qsizetype(0) << qsizetype(5);
        // At the end of its reach, a gap of line feeds after a CR.
        QTest::newRow("word left does not end between CR and LF")
            << "a\r"_ba + QByteArray(EditingModel::WordReach, '\n') << true << Move::WordLeft
            << 2 + EditingModel::WordReach << qsizetype(1);
        QTest::newRow("the code page's letters are word characters")
            << "\xE9t\xE9 x"_ba << true << Move::WordRight << qsizetype(0) << qsizetype(4);
        QTest::newRow("a word longer than the reach is crossed in steps")
            << QByteArray(3 * EditingModel::WordReach, 'w') << true << Move::WordRight << qsizetype(10)
            << qsizetype(10 + EditingModel::WordReach);
        QTest::newRow("and back") << QByteArray(3 * EditingModel::WordReach, 'w') << true << Move::WordLeft
                                  << 3 * EditingModel::WordReach << 2 * EditingModel::WordReach;
    }

    void moves()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, multi);
        QFETCH(Move, move);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, expected);
        SpillPool pool;
        EditingModel model(pool, multi);
        model.assign(text);
        const qsizetype to = move == Move::StepLeft ? model.stepLeft(from)
            : move == Move::StepRight               ? model.stepRight(from)
            : move == Move::WordLeft                ? model.wordLeft(from)
                                                    : model.wordRight(from);
        QCOMPARE(to, expected);
    }

    void wordAt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qsizetype>("at");
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("end");

        QTest::newRow("inside a word") << "one two three"_ba << qsizetype(5) << qsizetype(4) << qsizetype(7);
        QTest::newRow("just after a word: that word") << "one two"_ba << qsizetype(3) << qsizetype(0) << qsizetype(3);
        QTest::newRow("between two spaces: the space") << "a  b"_ba << qsizetype(2) << qsizetype(2) << qsizetype(3);
        QTest::newRow("at the end: the last word") << "one two"_ba << qsizetype(7) << qsizetype(4) << qsizetype(7);
        QTest::newRow("on a line break: the whole break")
            << "a.\r\nb"_ba << qsizetype(2) << qsizetype(2) << qsizetype(4);
        QTest::newRow("nothing in an empty text") << QByteArray() << qsizetype(0) << qsizetype(0) << qsizetype(0);
    }

    void wordAt()
    {
        QFETCH(QByteArray, text);
        QFETCH(qsizetype, at);
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, end);
        SpillPool pool;
        EditingModel model(pool, true);
        model.assign(text);
        QCOMPARE(model.wordAt(at), std::make_pair(start, end));
    }

    void theCursorStandsOffTheLineBreaksLF()
    {
        SpillPool pool;
        EditingModel multi(pool, true);
        multi.assign("ab\r\ncd");
        QCOMPARE(multi.placeable(3), qsizetype(2));
        QCOMPARE(multi.placeable(99), qsizetype(6));
        QCOMPARE(multi.placeable(-5), qsizetype(0));
        EditingModel single(pool, false);
        single.assign("ab\r\ncd");
        QCOMPARE(single.placeable(3), qsizetype(3));
    }

    void editsUndoAndRedo()
    {
        SpillPool pool;
        EditingModel model(pool, true);
        std::vector<Change> told;
        model.setReplaced(
            [&](qsizetype from, qsizetype removed, qsizetype inserted) { told.emplace_back(from, removed, inserted); });
        // The program's text is not the user's edit: nothing to undo, nothing told.
        QVERIFY(model.assign("hello world"));
        QVERIFY(!model.assign("hello world"));
        model.append("!");
        QVERIFY(told.empty() && !model.canUndo());

        // Typed characters join one step; a move ends it.
        model.moveTo(5, false);
        QVERIFY(model.edit(5, 0, ",", EditHistory::Kind::Typing));
        QVERIFY(model.edit(6, 0, "x", EditHistory::Kind::Typing));
        model.moveTo(0, false);
        QVERIFY(model.edit(0, 0, "y", EditHistory::Kind::Typing));
        QCOMPARE(model.store().bytes(), "yhello,x world!"_ba);
        QCOMPARE(told, (std::vector<Change>{{5, 0, 1}, {6, 0, 1}, {0, 0, 1}}));
        QCOMPARE(model.cursor(), qsizetype(1));

        // The selection replaced by a command; the same bytes over themselves change nothing.
        model.select(8, 14);
        QCOMPARE(model.selectionStart(), qsizetype(8));
        QCOMPARE(model.selectionLength(), qsizetype(6));
        QVERIFY(model.replaceSelection("there"));
        QVERIFY(!model.edit(0, 1, "y"));
        QCOMPARE(model.store().bytes(), "yhello,xthere!"_ba);
        told.clear();

        // Undone step by step, the cursor and the selection as they were before each.
        QVERIFY(model.undo());
        QCOMPARE(model.store().bytes(), "yhello,x world!"_ba);
        QCOMPARE(model.selectionStart(), qsizetype(8));
        QCOMPARE(model.selectionLength(), qsizetype(6));
        QVERIFY(model.undo());
        QCOMPARE(model.store().bytes(), "hello,x world!"_ba);
        QVERIFY(model.undo());
        QCOMPARE(model.store().bytes(), "hello world!"_ba);
        QCOMPARE(model.cursor(), qsizetype(5));
        QVERIFY(!model.undo());
        QCOMPARE(told, (std::vector<Change>{{8, 5, 6}, {0, 1, 0}, {5, 2, 0}}));

        // And made again, the cursor after each.
        QVERIFY(model.redo());
        QCOMPARE(model.store().bytes(), "hello,x world!"_ba);
        QCOMPARE(model.cursor(), qsizetype(7));
        QVERIFY(model.redo() && model.redo());
        QCOMPARE(model.store().bytes(), "yhello,xthere!"_ba);
        QVERIFY(!model.redo());

        // A new edit after an undo leaves nothing to redo; a new text, nothing to undo.
        QVERIFY(model.undo());
        QVERIFY(model.edit(0, 0, "z"));
        QVERIFY(!model.canRedo());
        QVERIFY(model.assign("new"));
        QVERIFY(!model.canUndo());
        QCOMPARE(model.cursor(), qsizetype(0));
    }

    void theColumnKeptForUpAndDownGoesWithAnEdit()
    {
        SpillPool pool;
        EditingModel model(pool, true);
        model.assign("abc");
        model.setPreferredColumn(2);
        model.moveTo(1, false);
        QCOMPARE(model.preferredColumn(), qsizetype(2));
        model.edit(1, 0, "x");
        QCOMPARE(model.preferredColumn(), qsizetype(-1));
    }
};

QTEST_GUILESS_MAIN(EditingModelTest)
#include "editingmodel_test.moc"
