// A field's editing without its widget: the commands of its keys and its menu (a move on a
// selection ends it on its side, a deletion takes it), steps and word moves (a line break
// is one step in a multi-line field, a word move is bounded), the word a double-click takes, where the
// cursor may stand, and the user's edits with their undo and redo (typing joins, a move
// ends it, the cursor and the selection come back), each change told as it is made.
#include "tests/textfield/longword.h"
#include "textfield/editingmodel.h"

#include <QTest>

#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Picks which position query moves() calls. The queries take a start and return where the move
// would end, so that test checks the arithmetic without a cursor or a selection.
enum class Move { StepLeft, StepRight, WordLeft, WordRight };

using Change = std::tuple<qsizetype, qsizetype, qsizetype>; // from, removed, inserted

} // namespace

// The test's data columns store their values through Qt's meta type system. The macro has to stand
// at global scope, which is why these lines come after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Move)
Q_DECLARE_METATYPE(EditingModel::Command)
Q_DECLARE_METATYPE(EditingModel::Outcome)

class EditingModelTest : public QObject
{
    Q_OBJECT

private slots:
    // The text, the cursor and the anchor after one command or a few in a row.
    void commands_data()
    {
        // QtTest runs commands_data() first and then commands() once for each row. QFETCH finds a
        // column by its name, but a row is streamed by position, so a column added here must take
        // the same place in the row lambda.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("multi");
        QTest::addColumn<qsizetype>("cursor");
        QTest::addColumn<qsizetype>("anchor");
        QTest::addColumn<QList<EditingModel::Command>>("commands");
        QTest::addColumn<bool>("extend");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<qsizetype>("cursorAfter");
        QTest::addColumn<qsizetype>("anchorAfter");
        QTest::addColumn<EditingModel::Outcome>("outcome"); // of the last command

        using C = EditingModel::Command;
        using Commands = QList<C>;
        // Short names keep a row readable as a table: the state before, the commands, the state
        // after, and the outcome.
        const auto moved = EditingModel::Outcome::Moved;
        const auto edited = EditingModel::Outcome::Edited;
        const auto none = EditingModel::Outcome::None;
        const bool multi = true;
        const bool single = false;
        const bool shift = true;
        const bool plain = false;
        // Expected positions are computed from the constant, so most rows follow a change of it.
        // Some still need it large: the row that deletes a word after byte 1000 slices at 1000 +
        // reach in a text of 3 * reach + 100 bytes, which needs a reach of at least 450.
        const qsizetype reach = EditingModel::WordReach;
        // The cursor comes before the anchor here, both before and after the commands, while the
        // model's select() takes the anchor first. Swapping the two in a row turns the selection's
        // direction round.
        auto row = [&](const char *name, const QByteArray &text, bool lines, qsizetype cursor, qsizetype anchor,
                       const Commands &commands, bool extend, const QByteArray &after, qsizetype cursorAfter,
                       qsizetype anchorAfter, EditingModel::Outcome outcome) {
            // The order must be that of the columns above, and each value must have exactly its
            // column's type, because QtTest does not convert between integer types when it fills a
            // row.
            QTest::newRow(name) << text << lines << cursor << anchor << commands << extend << after << cursorAfter
                                << anchorAfter << outcome;
        };

        // A step or a word on a selection without Shift goes to the side it points to,
        // whichever end the cursor is at; with Shift it moves the cursor from where it is.
        row("left on a selection goes to its start", "abcd", multi, 3, 1, {C::StepLeft}, plain, "abcd", 1, 1, moved);
        // The cursor is already at the start, 1, and must stay there: taking a step as well would
        // end at 0.
        row("left on a selection made leftwards stays at its start", "abcd", multi, 1, 3, {C::StepLeft}, plain, "abcd",
            1, 1, moved);
        row("right on a selection goes to its end", "abcd", multi, 1, 3, {C::StepRight}, plain, "abcd", 3, 3, moved);
        row("right on a selection made rightwards stays at its end", "abcd", single, 3, 1, {C::StepRight}, plain,
            "abcd", 3, 3, moved);
        // The selection is the "t" alone, 5 being its right neighbour's start, so the move ends at
        // 5. A word move counted from the cursor would have gone on to 4, the start of "two".
        row("word left on a selection goes to its start", "one two", multi, 6, 5, {C::WordLeft}, plain, "one two", 5, 5,
            moved);
        // Likewise the move ends at 2, the selection's end, and not at 4, where the next word
        // starts.
        row("word right on a selection goes to its end", "one two", multi, 1, 2, {C::WordRight}, plain, "one two", 2, 2,
            moved);
        // With Shift the anchor stays at 1 and only the cursor moves, from 3 to 2, so the range 1
        // to 3 becomes 1 to 2.
        row("shift+left grows a selection from the cursor", "abcd", multi, 3, 1, {C::StepLeft}, shift, "abcd", 2, 1,
            moved);
        // The mirror case: the anchor stays at 3 and the cursor goes from 1 to 2, leaving 2 to 3
        // selected.
        row("shift+right shrinks a selection from the cursor", "abcd", multi, 1, 3, {C::StepRight}, shift, "abcd", 2, 3,
            moved);
        row("shift+ctrl+left selects the word", "one two", multi, 7, 7, {C::WordLeft}, shift, "one two", 4, 7, moved);

        // Steps, the text's ends.
        row("a step right takes a line break whole", "ab\r\ncd", multi, 2, 2, {C::StepRight}, plain, "ab\r\ncd", 4, 4,
            moved);
        row("a step left takes a line break whole", "ab\r\ncd", multi, 4, 4, {C::StepLeft}, plain, "ab\r\ncd", 2, 2,
            moved);
        // The same text and start as the first row of this group, but the field is single-line:
        // the step ends at 3, between the CR and the LF, where a multi-line field would go on to
        // 4.
        row("in one line CR and LF are two steps", "ab\r\ncd", single, 2, 2, {C::StepRight}, plain, "ab\r\ncd", 3, 3,
            moved);
        // A move that has nowhere to go still reports Moved, unlike a deletion with nothing to
        // delete, which reports None further down.
        row("no step before the start", "ab", multi, 0, 0, {C::StepLeft}, plain, "ab", 0, 0, moved);
        row("the text's end, selecting", "ab\r\ncd", multi, 2, 2, {C::TextEnd}, shift, "ab\r\ncd", 6, 2, moved);
        row("the text's start ends a selection", "ab\r\ncd", multi, 4, 6, {C::TextStart}, plain, "ab\r\ncd", 0, 0,
            moved);

        // Word moves over words shorter than the reach.
        row("word left goes to the start of the word", "one two three", multi, 10, 10, {C::WordLeft}, plain,
            "one two three", 8, 8, moved);
        // One move crosses both the gap and the word: from 9 back over two spaces to 7, then over
        // "two" to 4.
        row("word left goes over the gap to the word before", "one two  ", multi, 9, 9, {C::WordLeft}, plain,
            "one two  ", 4, 4, moved);
        row("word right goes to the start of the next word", "one two three", multi, 1, 1, {C::WordRight}, plain,
            "one two three", 4, 4, moved);
        row("word right from the last word goes to the end", "one two", single, 5, 5, {C::WordRight}, plain, "one two",
            7, 7, moved);
        // A line break counts as a gap between words, so the move passes it and goes on to the
        // start of "ab".
        row("word left goes over a line break", "ab\r\ncd", multi, 4, 4, {C::WordLeft}, plain, "ab\r\ncd", 0, 0, moved);
        row("word right goes over a line break", "ab\r\ncd", multi, 0, 0, {C::WordRight}, plain, "ab\r\ncd", 4, 4,
            moved);
        // The word is eight bytes, 2 to 10, three of them above 0x7F, with an underscore and a
        // digit at the end. If one of these were not a word character, the move would stop short
        // of 2.
        row("letters and digits of the code page are word characters", "x caf\xE9\x8A\xB2_9", single, 10, 10,
            {C::WordLeft}, plain, "x caf\xE9\x8A\xB2_9", 2, 2, moved);

        // Words longer than the reach: each move goes as far as the reach, and no further.
        const qsizetype length = 3 * reach + 100;
        // Three full reaches from the end leave 100 bytes, so three moves in a row are stopped by
        // the reach and not by the start of the text.
        const QByteArray word = LongWord(length);
        row("word left in a long word stops at the reach", word, multi, length, length, {C::WordLeft}, plain, word,
            length - reach, length - reach, moved);
        row("word left again goes on by further steps", word, multi, length, length,
            {C::WordLeft, C::WordLeft, C::WordLeft}, plain, word, 100, 100, moved);
        // The limit is inclusive: a word of exactly the reach is crossed to 0, and the next row,
        // one byte longer, stops at 1.
        row("a word as long as the reach is crossed whole", LongWord(reach), single, reach, reach, {C::WordLeft}, plain,
            LongWord(reach), 0, 0, moved);
        row("a word one longer than the reach is not", LongWord(reach + 1), single, reach + 1, reach + 1, {C::WordLeft},
            plain, LongWord(reach + 1), 1, 1, moved);
        row("word right in a long word stops at the reach", word, single, 0, 0, {C::WordRight}, plain, word, reach,
            reach, moved);
        // Starting at 7 shows that the reach is counted from the cursor and not from fixed places
        // in the text: two moves end at 7 + 2 * reach.
        row("word right again goes on by further steps", word, multi, 7, 7, {C::WordRight, C::WordRight}, plain, word,
            2 * reach + 7, 2 * reach + 7, moved);
        // Only ten bytes of the word are left, so the reach does not matter: the move passes them
        // and the space, and ends at length + 1, where "next" starts.
        row("word right near a long word's end goes to the next word", word + " next", multi, length - 10, length - 10,
            {C::WordRight}, plain, word + " next", length + 1, length + 1, moved);
        row("word left after a long word stops at the next word's start", word + " tail", multi, length + 5, length + 5,
            {C::WordLeft}, plain, word + " tail", length + 1, length + 1, moved);
        const QByteArray gap = "a" + QByteArray(2 * reach, ' ') + "b";
        // The reach bounds the gap as well as the word. From 1 the move ends at reach + 1, still
        // among the spaces, half way to the "b".
        row("a long gap is crossed by steps too", gap, multi, 1, 1, {C::WordRight}, plain, gap, reach + 1, reach + 1,
            moved);
        // A reach that ends between the CR and the LF of a line break: the move takes the
        // whole break, in a multi-line field; in a single-line field they are two characters.
        const QByteArray breakBefore = "a\r\n" + QByteArray(reach - 1, ' ');
        // The text is reach + 2 bytes long, so a full reach back from its end is 2, between the CR
        // at 1 and the LF at 2. The move goes one byte more, to 1, so it may pass the reach by
        // one.
        row("word left takes a line break at the reach whole", breakBefore, multi, reach + 2, reach + 2, {C::WordLeft},
            plain, breakBefore, 1, 1, moved);
        const QByteArray breakAfter = QByteArray(reach - 1, ' ') + "\r\nb";
        // The CR is at reach - 1 and the LF at reach, so a full reach from 0 would end between
        // them. The move goes on to reach + 1, just before the "b".
        row("word right takes a line break at the reach whole", breakAfter, multi, 0, 0, {C::WordRight}, plain,
            breakAfter, reach + 1, reach + 1, moved);
        row("in one line word right stops between CR and LF", breakAfter, single, 0, 0, {C::WordRight}, plain,
            breakAfter, reach, reach, moved);

        // Deletions: the selection, or a step or a word before or after the cursor.
        row("delete before takes a line break whole", "ab\r\ncd", multi, 4, 4, {C::DeleteBefore}, plain, "abcd", 2, 2,
            edited);
        // The cursor is left at 3, after a CR that now stands alone. In a single-line field the
        // pair has no special meaning.
        row("in one line delete before takes the LF alone", "ab\r\ncd", single, 4, 4, {C::DeleteBefore}, plain,
            "ab\rcd", 3, 3, edited);
        // A deletion after the cursor leaves the cursor where it was, at 2, while one before it
        // moves the cursor back to the start of what was removed.
        row("delete after takes a line break whole", "ab\r\ncd", multi, 2, 2, {C::DeleteAfter}, plain, "abcd", 2, 2,
            edited);
        // With no byte to remove, the outcome is None, so a caller can tell this from a real edit.
        row("nothing to delete before the start", "ab", multi, 0, 0, {C::DeleteBefore}, plain, "ab", 0, 0, none);
        row("nothing to delete after the end", "ab", multi, 2, 2, {C::DeleteAfter}, plain, "ab", 2, 2, none);
        row("delete before takes the selection", "abcd", multi, 3, 1, {C::DeleteBefore}, plain, "ad", 1, 1, edited);
        row("delete after takes the selection", "abcd", multi, 1, 3, {C::DeleteAfter}, plain, "ad", 1, 1, edited);
        // The extend flag matters to moves only: one byte is removed and no selection is left
        // behind.
        row("shift changes no deletion", "abcd", multi, 2, 2, {C::DeleteBefore}, shift, "acd", 1, 1, edited);
        row("a word deletion before takes the selection", "one two", multi, 3, 0, {C::DeleteWordBefore}, plain, " two",
            0, 0, edited);
        // Only the three selected bytes go and the space stays. Without a selection the same
        // command takes the space too, as the row for the gap below shows.
        row("a word deletion after takes the selection", "one two", multi, 0, 3, {C::DeleteWordAfter}, plain, " two", 0,
            0, edited);
        row("the word before the cursor", "one two", multi, 7, 7, {C::DeleteWordBefore}, plain, "one ", 4, 4, edited);
        // The "o" after the cursor stays: the deletion goes from 6 back to the word's start at 4
        // and does not touch the rest of the word.
        row("inside a word the start of it", "one two", multi, 6, 6, {C::DeleteWordBefore}, plain, "one o", 4, 4,
            edited);
        row("the word after the cursor and the gap after it", "one two", multi, 0, 0, {C::DeleteWordAfter}, plain,
            "two", 0, 0, edited);
        // The word deletion at the start of the text reports Moved and not None, unlike the
        // deletion of a single step there. The row holds the model to that difference.
        row("no word before the start", "ab", multi, 0, 0, {C::DeleteWordBefore}, plain, "ab", 0, 0, moved);
        row("in a long word the reach before the cursor", word, multi, length, length, {C::DeleteWordBefore}, plain,
            word.first(length - reach), length - reach, length - reach, edited);
        // Starting at 1000 leaves text on both sides, so the row also checks that the bytes before
        // the cursor and those past the reach are kept.
        row("in a long word the reach after the cursor", word, multi, 1000, 1000, {C::DeleteWordAfter}, plain,
            word.first(1000) + word.sliced(1000 + reach), 1000, 1000, edited);
        // The deletion ends 1000 bytes past the offset BlockSize and starts one reach earlier. It
        // lies on both sides of that offset only while the reach is more than 1000.
        const qsizetype block = TextStore::BlockSize;
        const QByteArray twoBlocks = LongWord(block + 2000);
        row("the word before across a block of the store", twoBlocks, multi, block + 1000, block + 1000,
            {C::DeleteWordBefore}, plain, twoBlocks.first(block + 1000 - reach) + twoBlocks.sliced(block + 1000),
            block + 1000 - reach, block + 1000 - reach, edited);
        // The deletion uses the same bound as the move: reach + 1 bytes go, the LF with its CR,
        // and "b" is all that is left.
        row("the word after takes a line break at the reach whole", breakAfter, multi, 0, 0, {C::DeleteWordAfter},
            plain, "b", 0, 0, edited);

        // Select all, undo and redo.
        row("select all", "a\r\nb", multi, 1, 1, {C::SelectAll}, plain, "a\r\nb", 4, 0, moved);
        // Even with nothing to select the command reports Moved, with the cursor and the anchor
        // both at 0.
        row("select all in an empty text", "", multi, 0, 0, {C::SelectAll}, shift, "", 0, 0, moved);
        // Undo restores the selection with its direction, cursor 3 and anchor 1, and not just the
        // bytes. It counts as an edit in its outcome.
        row("undo brings the text and the selection back", "abcd", multi, 3, 1, {C::DeleteBefore, C::Undo}, plain,
            "abcd", 3, 1, edited);
        row("redo deletes again", "abcd", multi, 3, 1, {C::DeleteBefore, C::Undo, C::Redo}, plain, "ad", 1, 1, edited);
        // The first deletion leaves "one " and the second leaves nothing. One undo brings back
        // "one " only, so deletions made in a row are not joined as typing is.
        row("each deletion is a step of its own", "one two", multi, 7, 7,
            {C::DeleteWordBefore, C::DeleteWordBefore, C::Undo}, plain, "one ", 4, 4, edited);
        row("nothing to undo in a new text", "ab", multi, 1, 1, {C::Undo}, plain, "ab", 1, 1, none);
        // The second deletion comes after an undo and drops the step that could be redone, so the
        // last command finds nothing and reports None.
        row("nothing to redo after a new edit", "abc", multi, 3, 3,
            {C::DeleteBefore, C::Undo, C::DeleteBefore, C::Redo}, plain, "ab", 2, 2, none);
    }

    // Each row gets a new model, so no undo history passes from one row to the next.
    void commands()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, multi);
        QFETCH(qsizetype, cursor);
        QFETCH(qsizetype, anchor);
        QFETCH(QList<EditingModel::Command>, commands);
        QFETCH(bool, extend);
        QFETCH(QByteArray, after);
        QFETCH(qsizetype, cursorAfter);
        QFETCH(qsizetype, anchorAfter);
        QFETCH(EditingModel::Outcome, outcome);
        // The pool is declared before the model built on it, so it is destroyed after it. The text
        // goes in before the selection, because assigning a text puts the cursor back to 0.
        SpillPool pool;
        EditingModel model(pool, multi);
        model.assign(text);
        model.select(anchor, cursor);
        EditingModel::Outcome last = EditingModel::Outcome::None;
        for (const EditingModel::Command command : std::as_const(commands))
            last = model.apply(command, extend);
        // QVERIFY reports only the expression when it fails, where QCOMPARE would print both
        // texts, and some of these are several reaches long.
        QVERIFY(model.store().bytes() == after);
        QCOMPARE(model.cursor(), cursorAfter);
        QCOMPARE(model.anchor(), anchorAfter);
        QCOMPARE(last, outcome);
    }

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
        // Only the pair CR LF is one step in a multi-line field. A CR followed by another byte is
        // an ordinary character.
        QTest::newRow("a lone CR is one step") << "a\rb"_ba << true << Move::StepRight << qsizetype(1) << qsizetype(2);
        QTest::newRow("no step past the end") << "ab"_ba << true << Move::StepRight << qsizetype(2) << qsizetype(2);
        QTest::newRow("no step before the start") << "ab"_ba << true << Move::StepLeft << qsizetype(0) << qsizetype(0);
        QTest::newRow("word right: the word and the gap after it")
            << "one two"_ba << true << Move::WordRight << qsizetype(0) << qsizetype(4);
        QTest::newRow("word left: the gap and the word before it")
            << "one two"_ba << true << Move::WordLeft << qsizetype(7) << qsizetype(4);
        QTest::newRow("word left from inside a word")
            << "one two"_ba << true << Move::WordLeft << qsizetype(6) << qsizetype(4);
        // The break is the gap after the word: three letters and two bytes end at 5, the end of
        // the text.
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
        // This start and end are written without a cast, so WordReach itself must have the type
        // qsizetype to match the columns.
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
        // The start is passed in, so the model's own cursor plays no part. The last branch takes
        // whatever is not named before it, so a new Move value needs a branch of its own.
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

        // The end is exclusive: "two" is the bytes 4 to 6, given as 4 and 7.
        QTest::newRow("inside a word") << "one two three"_ba << qsizetype(5) << qsizetype(4) << qsizetype(7);
        // Position 3 touches both the word and the space after it, and the word wins.
        QTest::newRow("just after a word: that word") << "one two"_ba << qsizetype(3) << qsizetype(0) << qsizetype(3);
        // With no word on either side, the single character after the position is taken, not the
        // whole run of spaces.
        QTest::newRow("between two spaces: the space") << "a  b"_ba << qsizetype(2) << qsizetype(2) << qsizetype(3);
        QTest::newRow("at the end: the last word") << "one two"_ba << qsizetype(7) << qsizetype(4) << qsizetype(7);
        // The full stop keeps a word from touching the position. Directly after a letter, the word
        // before would be taken, as in the row above for "one".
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
        // Position 3 is between the CR and the LF and is moved back to before the break, not on
        // past it. Positions outside the text are brought to its nearest end, 0 or 6.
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
        // The callback collects each change as the model tells it, so the lists compared below
        // check the order of the changes as well as their numbers.
        model.setReplaced(
            [&](qsizetype from, qsizetype removed, qsizetype inserted) { told.emplace_back(from, removed, inserted); });
        // The program's text is not the user's edit: nothing to undo, nothing told.
        QVERIFY(model.assign("hello world"));
        // Assigning the text the model already holds returns false, which tells the caller that
        // nothing changed.
        QVERIFY(!model.assign("hello world"));
        model.append("!");
        QVERIFY(told.empty() && !model.canUndo());

        // Typed characters join one step; a move ends it.
        model.moveTo(5, false);
        // Each edit starts where the one before it ended, 5 and then 6, and both are of the kind
        // Typing. They become one undo step, though each is told by itself.
        QVERIFY(model.edit(5, 0, ",", EditHistory::Kind::Typing));
        QVERIFY(model.edit(6, 0, "x", EditHistory::Kind::Typing));
        model.moveTo(0, false);
        QVERIFY(model.edit(0, 0, "y", EditHistory::Kind::Typing));
        QCOMPARE(model.store().bytes(), "yhello,x world!"_ba);
        QCOMPARE(told, (std::vector<Change>{{5, 0, 1}, {6, 0, 1}, {0, 0, 1}}));
        QCOMPARE(model.cursor(), qsizetype(1));

        // The selection replaced by a command; the same bytes over themselves change nothing.
        model.select(8, 14);
        // The selected bytes 8 to 14 are " world" with its space. Five bytes take the place of
        // six, which the undo below tells as 5 removed and 6 inserted.
        QCOMPARE(model.selectionStart(), qsizetype(8));
        QCOMPARE(model.selectionLength(), qsizetype(6));
        QVERIFY(model.replaceSelection("there"));
        // This edit would put a "y" over the "y" already there. It returns false and adds no undo
        // step, otherwise the first undo below would not bring " world" back.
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
        // Both typed characters go in this one undo, told as a single change of two bytes removed
        // at 5.
        QVERIFY(model.undo());
        QCOMPARE(model.store().bytes(), "hello world!"_ba);
        QCOMPARE(model.cursor(), qsizetype(5));
        // Three steps were made and three are undone. The assigned text and the appended "!" are
        // not in the history, so the "!" stays.
        QVERIFY(!model.undo());
        QCOMPARE(told, (std::vector<Change>{{8, 5, 6}, {0, 1, 0}, {5, 2, 0}}));

        // And made again, the cursor after each.
        QVERIFY(model.redo());
        QCOMPARE(model.store().bytes(), "hello,x world!"_ba);
        // The joined step comes back whole, so the cursor is after both characters: 5 + 2 = 7.
        QCOMPARE(model.cursor(), qsizetype(7));
        QVERIFY(model.redo() && model.redo());
        QCOMPARE(model.store().bytes(), "yhello,xthere!"_ba);
        QVERIFY(!model.redo());

        // A new edit after an undo leaves nothing to redo; a new text, nothing to undo.
        QVERIFY(model.undo());
        // The undo before this leaves a step to redo, so the check that follows shows the new edit
        // dropping it.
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
        // A plain moveTo() keeps the column, so code that moves the cursor up or down through it
        // can still read the column for its next move.
        QCOMPARE(model.preferredColumn(), qsizetype(2));
        model.edit(1, 0, "x");
        // The value -1 stands for no column kept.
        QCOMPARE(model.preferredColumn(), qsizetype(-1));
        // A command's move forgets it too.
        model.setPreferredColumn(2);
        // The column is set again first, because the edit has already cleared it and the check
        // would otherwise pass whatever the command did.
        model.apply(EditingModel::Command::StepLeft);
        QCOMPARE(model.preferredColumn(), qsizetype(-1));
    }
};

// The model needs no widget, so the test runs with a QCoreApplication and no display. The class is
// declared in a source file, so the .moc file has to be included after it for its meta object code
// to be built.
QTEST_GUILESS_MAIN(EditingModelTest)
#include "editingmodel_test.moc"
