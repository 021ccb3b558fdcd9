// The text field: exact text in and out, when it signals, the keys and the mouse of an
// ordinary field, and the storage and layout behind it.
#include "codetext/codepage.h"
#include "tests/support/bytes.h"
#include "tests/support/widgets/useractions.h"
#include "tests/textfield/longword.h"
#include "tests/textstore/acrossblocks.h"
#include "textfield/cellpainter.h"
#include "textfield/textfield.h"
#include "textstore/edithistory.h"
#include "textstore/textstore.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

// Drives TextField through its setters and through synthesized Qt key, mouse, drop and input
// method events, then compares the bytes, cursor, selection, signals, scroll bar and pixels that
// result. A slot ending in _data supplies the rows of a table, and the slot of the same name
// without the ending fetches one row with QFETCH and runs on fields of its own. The interactive
// tests mostly build a ShownField, wait for ready(), set the text and cursor, and only then attach
// signal spies, so that the preparation is not counted. The system clipboard outlives a single
// test, so a test that pastes fills it first.
Q_DECLARE_METATYPE(TextField::Lines)

namespace {

// Every byte value once, then a CR LF, so that the text holds a line break as well.
QByteArray AllBytesThenCrLf()
{
    // AllBytes() gives 256 bytes and the pair adds two, hence the length of 258 expected where
    // this text is used. The byte 0x0D of the pair is the second of its kind in the text, so a
    // search for a lone CR or LF finds more than the pair.
    return AllBytes() + "\r\n"_ba;
}

// A field in a shown window of a known size, with the focus.
struct ShownField
{
    explicit ShownField(TextField::Lines lines, QSize size = {300, 120}) : field(pool, lines)
    {
        field.resize(size);
        field.show();
        QApplication::setActiveWindow(&field);
        field.setFocus();
    }
    bool ready() { return QTest::qWaitForWindowExposed(&field); }
    SpillPool pool; // the field's, which outlives it
    TextField field;
};

// The number of columns a multi-line field wraps at, found through its row count.
qsizetype WrapColumns(TextField &field)
{
    // Lengthens an unbroken run of "x" until it needs a second row; the length before that is the
    // widest row. If 30 letters fit, n = 31 is the first to give two rows and 30 is returned. The
    // search overwrites the text of the field, so callers set their own text afterwards, and the
    // result holds only for the present width and font.
    for (qsizetype n = 1; n < 10000; ++n) {
        field.setBytes(QByteArray(n, 'x'));
        if (field.visualRowCount() == 2)
            return n - 1;
    }
    // Reached when 9999 characters still stay on one row, as in a field that does not wrap. The
    // callers' check that the result is greater than 5 turns this into a failed test instead of a
    // negative length.
    return -1;
}

// The point of the viewport that a click takes to `position`, found by clicking over the
// whole rows shown once the position has been brought into view; (-1, -1) if none does.
QPoint PointOf(TextField &field, qsizetype position)
{
    // Moving the cursor there first scrolls the position into view, since only rows on the screen
    // can be clicked. The scan then moves the cursor with every click and drops any selection;
    // when it succeeds, the cursor is left at the position asked for. The point is valid only
    // until the field scrolls or is resized.
    field.setCursorPosition(position);
    QWidget *view = field.viewport();
    const QFontMetrics metrics(field.font());
    const int rowHeight = metrics.height();
    // Half a cell, so that each cell is clicked in its left and in its right half. A click goes to
    // the nearest edge between characters, and whole-cell steps could miss a position such as the
    // one after the last character. The lower bound of 1 keeps the loop over x advancing if the
    // font reports no width.
    const int step = std::max(1, metrics.horizontalAdvance(u'M') / 2);
    // Starts near the middle of the first row and advances a whole row at a time. The condition
    // adds half a row to y, so a last row that is cut off by the bottom of the view is not
    // clicked, which might scroll the text under the scan.
    for (int y = rowHeight / 2 + 1; y + rowHeight / 2 < view->height(); y += rowHeight) {
        for (int x = 0; x < view->width(); x += step) {
            QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, y));
            if (field.cursorPosition() == position)
                return {x, y};
        }
    }
    return {-1, -1};
}

// The point in the middle of a cell of the first row.
QPoint CellPoint(const TextField &field, qsizetype column)
{
    // Treats the first cell as starting at x = 3 and each cell as wide as an "M". With an "M" of 8
    // pixels, column 2 gives 3 + 16 + 4 = 23, the middle of the cell that covers 19 to 26. It
    // knows nothing of scrolling, so it holds only while the first row is at the top.
    const QFontMetrics metrics(field.font());
    return {3 + int(column) * metrics.horizontalAdvance(u'M') + metrics.horizontalAdvance(u'M') / 2,
            metrics.height() / 2};
}

} // namespace

class TextFieldTest : public QObject
{
    Q_OBJECT

private slots:
    void everyCharacterComesBackUnchanged_data();
    void everyCharacterComesBackUnchanged();
    void settersSignalOnlyWhenTheTextChanges_data();
    void settersSignalOnlyWhenTheTextChanges();
    void changedRunsInsideTheSetterWithTheNewText();
    void userEditsSignalOnlyWhenTheTextChanges_data();
    void userEditsSignalOnlyWhenTheTextChanges();
    void everyKeyReleaseIsSignalled_data();
    void everyKeyReleaseIsSignalled();
    void keysAndClicksEditAndMove_data();
    void keysAndClicksEditAndMove();
    void keysFollowTheWrappedRows();
    void keysAndClicksFollowRowsWrappedAtSpaces();
    void tabMovesTheFocus();
    void charactersOutsideTheCodePageBecomeQuestionMarks();
    void clipboardCarriesTheExactText();
    void contextMenuPastesWithoutKeyRelease();
    void editedByUserOnlyForChangesWithoutAKey_data();
    void editedByUserOnlyForChangesWithoutAKey();
    void dropInsertsTheTextAtThePoint();
    void pressOnTheSelection();
    void middleClickPastesTheSelection();
    void undoAndRedo_data();
    void undoAndRedo();
    void undoFromTheMenu();
    void historyBeyondItsBudgetIsForgotten();
    void marksOfEachKind();
    void wholeMarkLineReachable();
    void readOnlyFieldTakesNoEdit_data();
    void readOnlyFieldTakesNoEdit();
    void readOnlyFieldSelectsAndCopies();
    void controlCharactersAreDrawnAsMarks_data();
    void controlCharactersAreDrawnAsMarks();
    void wideMarksReadBack_data();
    void wideMarksReadBack();
    void controlCharactersReadBack_data();
    void controlCharactersReadBack();
    void disabledFieldTakesNoInput();
    void cursorAfterProgramChanges();
    void mouseSelects();
    void appendToALargeFieldKeepsTheTextExact();
    void largePasteIsInsertedWhole();
    void lineBreakSplitAcrossAppendsIsOneBreak();
    void paragraphsWrapAtTheWidth();
    void viewFollowsTheEndUnlessScrolledAway();
    void programChangesAreShownWithTheNextFrame_data();
    void programChangesAreShownWithTheNextFrame();
    void wheelScrolls();
    void userEditsAcrossBlocks_data();
    void userEditsAcrossBlocks();
};

void TextFieldTest::everyCharacterComesBackUnchanged_data()
{
    // The column's type must match what the test fetches, here the enum made known to the meta
    // type system at the top. The two kinds of field treat CR LF differently on the screen and
    // under the keys, but both must store and return the same bytes.
    QTest::addColumn<TextField::Lines>("lines");
    QTest::newRow("single-line") << TextField::Lines::Single;
    QTest::newRow("multi-line") << TextField::Lines::Multi;
}

void TextFieldTest::everyCharacterComesBackUnchanged()
{
    QFETCH(TextField::Lines, lines);
    const QByteArray bytes = AllBytesThenCrLf();
    const QString text = TextFromBytes(bytes);

    SpillPool pool;
    TextField byText(pool, lines);
    byText.setText(text);
    QCOMPARE(byText.text(), text);
    QCOMPARE(byText.bytes(), bytes);
    QCOMPARE(byText.length(), 258);

    TextField byBytes(pool, lines);
    byBytes.setBytes(bytes);
    QCOMPARE(byBytes.text(), text);
    QCOMPARE(byBytes.bytes(), bytes);

    TextField byPieces(pool, lines);
    for (const char byte : bytes)
        byPieces.appendBytes(QByteArrayView(&byte, 1));
    QCOMPARE(byPieces.bytes(), bytes);
    byPieces.clear();
    for (const QChar character : text)
        byPieces.append(QStringView(&character, 1));
    QCOMPARE(byPieces.text(), text);
}

// Lets a table row name the call to make. The switch in the test must have a case for each value;
// a value without one would leave the field unchanged and fail the rows that expect a signal.
enum class Setter { SetText, SetBytes, Append, AppendBytes, Clear };
Q_DECLARE_METATYPE(Setter)

void TextFieldTest::settersSignalOnlyWhenTheTextChanges_data()
{
    // A row starts a field at "before", makes one call with "argument" and expects the text
    // "after" and "emits" signals. The argument is always given as bytes, and the test converts it
    // for the setters that take text. For Clear it is ignored.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("emits");

    const QByteArray crlf("a\r\nb");
    QTest::newRow("setText same") << crlf << Setter::SetText << crlf << crlf << 0;
    // The two texts differ only in the form of the line break, CR LF against a bare LF. The signal
    // and the new bytes show that breaks are compared and stored as they are, not brought to one
    // form.
    QTest::newRow("setText other") << crlf << Setter::SetText << "a\nb"_ba
                                   << "a\nb"_ba << 1;
    QTest::newRow("setText empty on empty") << QByteArray() << Setter::SetText << QByteArray() << QByteArray() << 0;
    // The _ba literal takes its length from the literal itself, so "a\0" is two bytes. A
    // comparison that stopped at code 0 would find it equal to "a", leave the field alone and send
    // no signal.
    QTest::newRow("setText code 0") << "a"_ba << Setter::SetText << "a\0"_ba
                                    << "a\0"_ba << 1;
    QTest::newRow("setBytes same") << AllBytesThenCrLf() << Setter::SetBytes << AllBytesThenCrLf() << AllBytesThenCrLf()
                                   << 0;
    QTest::newRow("setBytes other") << "abc"_ba << Setter::SetBytes << "abd"_ba
                                    << "abd"_ba << 1;
    QTest::newRow("append nothing") << "abc"_ba << Setter::Append << QByteArray() << "abc"_ba << 0;
    QTest::newRow("append text") << "abc"_ba << Setter::Append << "\r\n"_ba
                                 << "abc\r\n"_ba << 1;
    QTest::newRow("appendBytes nothing") << "abc"_ba << Setter::AppendBytes << QByteArray() << "abc"_ba << 0;
    // Bytes above 0x7F, of which 0x81 has no character assigned in the code page. They are kept as
    // given and not replaced with a question mark, as characters without a byte are.
    QTest::newRow("appendBytes bytes") << "abc"_ba << Setter::AppendBytes << "\x81\xff"_ba
                                       << "abc\x81\xff"_ba << 1;
    QTest::newRow("clear empty") << QByteArray() << Setter::Clear << QByteArray() << QByteArray() << 0;
    QTest::newRow("clear text") << "x"_ba << Setter::Clear << QByteArray() << QByteArray() << 1;
}

void TextFieldTest::settersSignalOnlyWhenTheTextChanges()
{
    QFETCH(QByteArray, before);
    QFETCH(Setter, setter);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, after);
    QFETCH(int, emits);

    for (const TextField::Lines lines : {TextField::Lines::Single, TextField::Lines::Multi}) {
        SpillPool pool;
        TextField field(pool, lines);
        field.setBytes(before);
        QSignalSpy changed(&field, &TextField::changed);
        switch (setter) {
        case Setter::SetText:
            field.setText(TextFromBytes(argument));
            break;
        case Setter::SetBytes:
            field.setBytes(argument);
            break;
        case Setter::Append:
            field.append(TextFromBytes(argument));
            break;
        case Setter::AppendBytes:
            field.appendBytes(argument);
            break;
        case Setter::Clear:
            field.clear();
            break;
        }
        QCOMPARE(changed.count(), emits);
        QCOMPARE(field.bytes(), after);
    }
}

void TextFieldTest::changedRunsInsideTheSetterWithTheNewText()
{
    // A change handler that sets the field again nests inside the first setter.
    SpillPool pool;
    TextField field(pool, TextField::Lines::Multi);
    QStringList seen;
    connect(&field, &TextField::changed, &field, [&] {
        seen.append(field.text());
        if (field.text() == u"first"_s)
            field.setText(u"second"_s);
    });
    field.setText(u"first"_s);
    seen.append(u"returned"_s);
    QCOMPARE(seen, QStringList({u"first"_s, u"second"_s, u"returned"_s}));
}

void TextFieldTest::userEditsSignalOnlyWhenTheTextChanges_data()
{
    // Each row is one key pressed at "cursor" in the text "before". The rows without a signal are
    // those where the key finds nothing to remove, does not apply to this kind of field or only
    // moves the cursor.
    QTest::addColumn<TextField::Lines>("lines");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<qsizetype>("cursor");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("emits");

    const auto single = TextField::Lines::Single;
    const auto multi = TextField::Lines::Multi;
    QTest::newRow("typing") << multi << "ac"_ba << qsizetype(1) << int(Qt::Key_B) << "abc"_ba << 1;
    QTest::newRow("backspace") << multi << "abc"_ba << qsizetype(2) << int(Qt::Key_Backspace) << "ac"_ba << 1;
    QTest::newRow("backspace at start") << multi << "abc"_ba << qsizetype(0) << int(Qt::Key_Backspace) << "abc"_ba << 0;
    QTest::newRow("delete") << multi << "abc"_ba << qsizetype(0) << int(Qt::Key_Delete) << "bc"_ba << 1;
    QTest::newRow("delete at end") << multi << "abc"_ba << qsizetype(3) << int(Qt::Key_Delete) << "abc"_ba << 0;
    // Return puts in two bytes, CR and LF, but it is one edit and so one signal.
    QTest::newRow("enter multi-line") << multi << "ab"_ba << qsizetype(1) << int(Qt::Key_Return) << "a\r\nb"_ba << 1;
    QTest::newRow("enter single-line") << single << "ab"_ba << qsizetype(1) << int(Qt::Key_Return) << "ab"_ba << 0;
    QTest::newRow("keypad enter multi-line") << multi << ""_ba << qsizetype(0) << int(Qt::Key_Enter) << "\r\n"_ba << 1;
    QTest::newRow("arrow") << multi << "ab"_ba << qsizetype(1) << int(Qt::Key_Left) << "ab"_ba << 0;
    // A Tab is left to the focus handling and puts no character in. The text stays as it was even
    // here, where the window holds no second field to move to.
    QTest::newRow("tab") << multi << "ab"_ba << qsizetype(1) << int(Qt::Key_Tab) << "ab"_ba << 0;
}

void TextFieldTest::userEditsSignalOnlyWhenTheTextChanges()
{
    QFETCH(TextField::Lines, lines);
    QFETCH(QByteArray, before);
    QFETCH(qsizetype, cursor);
    QFETCH(int, key);
    QFETCH(QByteArray, after);
    QFETCH(int, emits);

    ShownField shown(lines);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes(before);
    field.setCursorPosition(cursor);
    QSignalSpy changed(&field, &TextField::changed);
    // The letter is sent through keyClicks(), which passes it as typed text. The other keys are
    // known by their code and go through keyClick(). The rows use Key_B for the one letter they
    // type.
    if (key == Qt::Key_B)
        QTest::keyClicks(&field, u"b"_s);
    else
        QTest::keyClick(&field, Qt::Key(key));
    QCOMPARE(field.bytes(), after);
    QCOMPARE(changed.count(), emits);
}

void TextFieldTest::everyKeyReleaseIsSignalled_data()
{
    // The text column is what the key event carries besides its code. All rows start from "abc"
    // with the cursor at 2, so Backspace takes the "b" and Delete the "c".
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("character") << int(Qt::Key_X) << u"x"_s << "abxc"_ba;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << QString() << "ac"_ba;
    QTest::newRow("delete") << int(Qt::Key_Delete) << QString() << "ab"_ba;
    // The event carries a lone "\r", as a keyboard sends it, yet the field stores the pair CR LF.
    // The text of the event is therefore not simply inserted for this key.
    QTest::newRow("enter") << int(Qt::Key_Return) << u"\r"_s << "ab\r\nc"_ba;
    QTest::newRow("left") << int(Qt::Key_Left) << QString() << "abc"_ba;
    QTest::newRow("right") << int(Qt::Key_Right) << QString() << "abc"_ba;
    QTest::newRow("up") << int(Qt::Key_Up) << QString() << "abc"_ba;
    QTest::newRow("down") << int(Qt::Key_Down) << QString() << "abc"_ba;
    QTest::newRow("shift alone") << int(Qt::Key_Shift) << QString() << "abc"_ba;
    QTest::newRow("control alone") << int(Qt::Key_Control) << QString() << "abc"_ba;
}

void TextFieldTest::everyKeyReleaseIsSignalled()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QByteArray, after);

    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("abc");
    field.setCursorPosition(2);
    // Filled inside the handler, so it holds what a listener sees at the moment of the release and
    // not what the field has when the test gets round to looking.
    QByteArray atRelease;
    connect(&field, &TextField::keyReleased, &field, [&] { atRelease = field.bytes(); });
    QSignalSpy released(&field, &TextField::keyReleased);
    // Press and release are sent apart so that the count can be read between them: it must still
    // be 0 after the press. A single click event pair would not show which of the two halves sent
    // the signal.
    QTest::sendKeyEvent(QTest::Press, &field, Qt::Key(key), text, Qt::NoModifier);
    QCOMPARE(released.count(), 0);
    QTest::sendKeyEvent(QTest::Release, &field, Qt::Key(key), text, Qt::NoModifier);
    QCOMPARE(released.count(), 1);
    QCOMPARE(released.at(0).at(0).toInt(), key);
    QCOMPARE(atRelease, after); // the press has already changed the text

    // With a modifier held: the key's own release carries it, then the modifier's.
    released.clear();
    // Qt Test presses Shift, presses and releases Left, then releases Shift, which makes two
    // releases. The spy was cleared just before, so entry 0 is Left and entry 1 is Shift. The
    // modifiers are the signal's second argument.
    QTest::keyClick(&field, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(released.count(), 2);
    QCOMPARE(released.at(0).at(0).toInt(), int(Qt::Key_Left));
    QCOMPARE(released.at(0).at(1).value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
    QCOMPARE(released.at(1).at(0).toInt(), int(Qt::Key_Shift));
}

void TextFieldTest::keysFollowTheWrappedRows()
{
    ShownField shown(TextField::Lines::Multi, {240, 150});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    // Must come before the real text is set, because the search fills the field with "x". The
    // bound of 5 makes sure that offsets such as columns + 2 still lie within one row.
    const qsizetype columns = WrapColumns(field);
    QVERIFY(columns > 5);
    // The first paragraph fills two rows and has three characters on a third; "abc" is the fourth.
    // With 30 columns the rows start at 0, 30, 60 and 65.
    field.setBytes(QByteArray(2 * columns + 3, 'x') + "\r\nabc");
    QCOMPARE(field.visualRowCount(), 4);

    field.setCursorPosition(columns + 2);
    // Home goes to the start of the row on the screen, columns, and not to the start of the
    // paragraph, 0.
    QTest::keyClick(&field, Qt::Key_Home);
    QCOMPARE(field.cursorPosition(), columns);
    // The position 2 * columns is both the end of the second row and the start of the third. The
    // field has to remember which of the two is meant, and the Shift+Home that follows tells: from
    // the second row it selects a whole row, from the third it would select nothing.
    QTest::keyClick(&field, Qt::Key_End);
    QCOMPARE(field.cursorPosition(), 2 * columns);
    QTest::keyClick(&field, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(field.selectionStart(), columns);
    QCOMPARE(field.selectionLength(), columns);
    // Drops the selection and returns to the row's end. Without it the letter typed next would
    // replace the selected row instead of being added after it.
    QTest::keyClick(&field, Qt::Key_End);
    QTest::keyClicks(&field, u"y"_s); // typed at the end of the second row
    QCOMPARE(field.bytes().indexOf('y'), 2 * columns);

    field.setCursorPosition(1);
    QTest::keyClick(&field, Qt::Key_Down);
    QCOMPARE(field.cursorPosition(), columns + 1);
    QTest::keyClick(&field, Qt::Key_Down);
    QCOMPARE(field.cursorPosition(), 2 * columns + 1);
    QTest::keyClick(&field, Qt::Key_Down);
    // The typed "y" made the first paragraph 2 * columns + 4 long. Two more for the CR LF and one
    // for the column give 2 * columns + 7. The Up after it lands on the last wrapped row, not on
    // the start of that paragraph.
    QCOMPARE(field.cursorPosition(), 2 * columns + 4 + 3); // the second paragraph, then Up
    QTest::keyClick(&field, Qt::Key_Up);
    QCOMPARE(field.cursorPosition(), 2 * columns + 1);

    // A click past the end of a wrapped row puts the cursor after its last character.
    QWidget *view = field.viewport();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() - 1, QFontMetrics(field.font()).height() / 2));
    QCOMPARE(field.cursorPosition(), columns);
    // The click left the cursor at the end of the first row, a position that is also the start of
    // the second. Were it held to be on the second row, Up would take it to 0; it stays because
    // there is no row above the first.
    QTest::keyClick(&field, Qt::Key_Up);
    QCOMPARE(field.cursorPosition(), columns); // already on the first row
    QTest::keyClick(&field, Qt::Key_Down);
    QCOMPARE(field.cursorPosition(), 2 * columns); // and at the end of the next
}

// Each key reaches its command, in a field of either kind; a double-click selects a word.
// What each command does to the text is EditingModel's (editingmodel_test).
void TextFieldTest::keysAndClicksEditAndMove_data()
{
    QTest::addColumn<TextField::Lines>("lines");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<qsizetype>("cursor");
    QTest::addColumn<QList<QKeyCombination>>("keys"); // none: a double-click at `cursor`
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<qsizetype>("cursorAfter");
    QTest::addColumn<qsizetype>("selectionStart");
    QTest::addColumn<qsizetype>("selectionLength");

    using Keys = QList<QKeyCombination>;
    const Keys doubleClick;
    const auto single = TextField::Lines::Single;
    const auto multi = TextField::Lines::Multi;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers control = Qt::ControlModifier;
    const qsizetype none = 0;
    const qsizetype reach = TextField::WordReach;
    auto q = [](qsizetype value) { return value; };

    QTest::newRow("backspace takes a line break whole")
        << multi << "ab\r\ncd"_ba << qsizetype(4) << Keys{Qt::Key_Backspace} << "abcd"_ba << qsizetype(2)
        << qsizetype(2) << none;
    QTest::newRow("delete takes a line break whole") << multi << "ab\r\ncd"_ba << qsizetype(2) << Keys{Qt::Key_Delete}
                                                     << "abcd"_ba << qsizetype(2) << qsizetype(2) << none;
    QTest::newRow("single-line CR LF is two characters")
        << single << "ab\r\ncd"_ba << qsizetype(4) << Keys{Qt::Key_Backspace} << "ab\rcd"_ba << qsizetype(3)
        << qsizetype(3) << none;
    QTest::newRow("right steps over a line break") << multi << "ab\r\ncd"_ba << qsizetype(2) << Keys{Qt::Key_Right}
                                                   << "ab\r\ncd"_ba << qsizetype(4) << qsizetype(4) << none;
    QTest::newRow("left steps over a line break") << multi << "ab\r\ncd"_ba << qsizetype(4) << Keys{Qt::Key_Left}
                                                  << "ab\r\ncd"_ba << qsizetype(2) << qsizetype(2) << none;
    QTest::newRow("shift+left selects") << multi << "abcd"_ba << qsizetype(3)
                                        << Keys{shift | Qt::Key_Left, shift | Qt::Key_Left} << "abcd"_ba << qsizetype(1)
                                        << qsizetype(1) << qsizetype(2);
    QTest::newRow("typing replaces the selection")
        << multi << "abcd"_ba << qsizetype(3) << Keys{shift | Qt::Key_Left, shift | Qt::Key_Left, Qt::Key_X} << "axd"_ba
        << qsizetype(2) << qsizetype(2) << none;
    QTest::newRow("home and end of a paragraph") << multi << "ab\r\ncd\r\nef"_ba << qsizetype(5) << Keys{Qt::Key_Home}
                                                 << "ab\r\ncd\r\nef"_ba << qsizetype(4) << qsizetype(4) << none;
    QTest::newRow("shift+end selects to the paragraph end")
        << multi << "ab\r\ncd\r\nef"_ba << qsizetype(4) << Keys{shift | Qt::Key_End} << "ab\r\ncd\r\nef"_ba
        << qsizetype(6) << qsizetype(4) << qsizetype(2);
    QTest::newRow("ctrl+home and ctrl+end")
        << multi << "ab\r\ncd\r\nef"_ba << qsizetype(5) << Keys{control | Qt::Key_End} << "ab\r\ncd\r\nef"_ba
        << qsizetype(10) << qsizetype(10) << none;
    QTest::newRow("ctrl+home") << multi << "ab\r\ncd\r\nef"_ba << qsizetype(5) << Keys{control | Qt::Key_Home}
                               << "ab\r\ncd\r\nef"_ba << qsizetype(0) << qsizetype(0) << none;
    QTest::newRow("down keeps the column")
        << multi << "abc\r\nd\r\nefg"_ba << qsizetype(2) << Keys{Qt::Key_Down, Qt::Key_Down} << "abc\r\nd\r\nefg"_ba
        << qsizetype(10) << qsizetype(10) << none;
    QTest::newRow("up goes to the row above") << multi << "abc\r\ndef"_ba << qsizetype(7) << Keys{Qt::Key_Up}
                                              << "abc\r\ndef"_ba << qsizetype(2) << qsizetype(2) << none;
    QTest::newRow("ctrl+a selects all") << single << "abc"_ba << qsizetype(1) << Keys{control | Qt::Key_A} << "abc"_ba
                                        << qsizetype(3) << qsizetype(0) << qsizetype(3);
    QTest::newRow("select all and type") << multi << "a\r\nb"_ba << qsizetype(1) << Keys{control | Qt::Key_A, Qt::Key_Z}
                                         << "z"_ba << qsizetype(1) << qsizetype(1) << none;
    QTest::newRow("ctrl+backspace deletes a word")
        << multi << "one two"_ba << qsizetype(7) << Keys{control | Qt::Key_Backspace} << "one "_ba << qsizetype(4)
        << qsizetype(4) << none;
    QTest::newRow("page down moves to the end of a short text")
        << multi << "ab\r\ncd"_ba << qsizetype(0) << Keys{Qt::Key_PageDown} << "ab\r\ncd"_ba << qsizetype(4)
        << qsizetype(4) << none;
    QTest::newRow("enter inserts CR LF in multi-line")
        << multi << "ab"_ba << qsizetype(2) << Keys{Qt::Key_Return, Qt::Key_C} << "ab\r\nc"_ba << qsizetype(5)
        << qsizetype(5) << none;
    QTest::newRow("enter inserts nothing in single-line")
        << single << "ab"_ba << qsizetype(2) << Keys{Qt::Key_Return, Qt::Key_C} << "abc"_ba << qsizetype(3)
        << qsizetype(3) << none;
    // A selection made, then Left or Right without Shift: it ends on the arrow's side.
    QTest::newRow("left on a selection goes to its start")
        << multi << "abcd"_ba << q(3) << Keys{shift | Qt::Key_Left, shift | Qt::Key_Left, Qt::Key_Left} << "abcd"_ba
        << q(1) << q(1) << none;
    QTest::newRow("right on a selection goes to its end")
        << single << "abcd"_ba << q(3) << Keys{shift | Qt::Key_Left, shift | Qt::Key_Left, Qt::Key_Right} << "abcd"_ba
        << q(3) << q(3) << none;
    QTest::newRow("ctrl+right on a selection goes to its end")
        << multi << "one two"_ba << q(3) << Keys{shift | Qt::Key_Left, control | Qt::Key_Right} << "one two"_ba << q(3)
        << q(3) << none;

    // Word moves and deletions.
    QTest::newRow("ctrl+left goes to the start of the word")
        << multi << "one two three"_ba << q(10) << Keys{control | Qt::Key_Left} << "one two three"_ba << q(8) << q(8)
        << none;
    QTest::newRow("ctrl+right goes to the start of the next word")
        << single << "one two three"_ba << q(1) << Keys{control | Qt::Key_Right} << "one two three"_ba << q(4) << q(4)
        << none;
    QTest::newRow("shift+ctrl+left selects the word")
        << multi << "one two"_ba << q(7) << Keys{control | Qt::ShiftModifier | Qt::Key_Left} << "one two"_ba << q(4)
        << q(4) << q(3);
    QTest::newRow("ctrl+delete deletes the word and the gap after it")
        << multi << "one two"_ba << q(0) << Keys{control | Qt::Key_Delete} << "two"_ba << q(0) << q(0) << none;

    // Double-clicks: the word, or in a long word the reach on either side of the
    // character clicked.
    QTest::newRow("double-click selects the word in the middle")
        << multi << "one two three"_ba << q(5) << doubleClick << "one two three"_ba << q(7) << q(4) << q(3);
    QTest::newRow("double-click after the end selects the last word")
        << multi << "one two"_ba << q(7) << doubleClick << "one two"_ba << q(7) << q(4) << q(3);
    QTest::newRow("double-click in a gap selects one character")
        << single << "one  two"_ba << q(4) << doubleClick << "one  two"_ba << q(5) << q(4) << q(1);
    const qsizetype length = 3 * reach + 100;
    const QByteArray word = LongWord(length);
    QTest::newRow("double-click after the end of a long word")
        << multi << word << length << doubleClick << word << length << length - 1 - reach << reach + 1;
    QTest::newRow("double-click in the middle of a long word")
        << multi << word << length / 2 << doubleClick << word << length / 2 + reach << length / 2 - reach << 2 * reach;
    QTest::newRow("double-click near the start of a long word")
        << single << word << q(10) << doubleClick << word << 10 + reach << q(0) << 10 + reach;
    QTest::newRow("double-click near the end of a long word")
        << multi << word + " x" << length - 5 << doubleClick << word + " x" << length << length - 5 - reach
        << reach + 5;
}

void TextFieldTest::keysAndClicksEditAndMove()
{
    QFETCH(TextField::Lines, lines);
    QFETCH(QByteArray, before);
    QFETCH(qsizetype, cursor);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(QByteArray, after);
    QFETCH(qsizetype, cursorAfter);
    QFETCH(qsizetype, selectionStart);
    QFETCH(qsizetype, selectionLength);

    ShownField shown(lines);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes(before);
    if (keys.isEmpty()) {
        const QPoint point = PointOf(field, cursor);
        QVERIFY(point.x() >= 0);
        QTest::mouseDClick(field.viewport(), Qt::LeftButton, {}, point);
    } else {
        field.setCursorPosition(cursor);
    }
    for (const QKeyCombination combination : keys) {
        const Qt::Key key = combination.key();
        const bool letter = key >= Qt::Key_A && key <= Qt::Key_Z && combination.keyboardModifiers() == Qt::NoModifier;
        if (letter)
            QTest::keyClicks(&field, QString(QChar(u'a' + (key - Qt::Key_A))));
        else
            QTest::keyClick(&field, key, combination.keyboardModifiers());
    }
    QVERIFY(field.bytes() == after);
    QCOMPARE(field.cursorPosition(), cursorAfter);
    QCOMPARE(field.selectionStart(), selectionStart);
    QCOMPARE(field.selectionLength(), selectionLength);
}

void TextFieldTest::tabMovesTheFocus()
{
    SpillPool pool; // the fields', which outlives them
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new TextField(pool, TextField::Lines::Multi);
    auto *second = new TextField(pool, TextField::Lines::Single);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    first->setFocus();
    QTRY_VERIFY(first->hasFocus());
    first->setBytes("ab");
    QTest::keyClick(first, Qt::Key_Tab);
    QTRY_VERIFY(second->hasFocus());
    QTest::keyClick(second, Qt::Key_Tab, Qt::ShiftModifier);
    QTRY_VERIFY(first->hasFocus());
    QCOMPARE(first->bytes(), "ab"_ba);
    QCOMPARE(second->bytes(), QByteArray());
}

void TextFieldTest::charactersOutsideTheCodePageBecomeQuestionMarks()
{
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;

    field.setText(u"\u03A9\u20AC"_s); // omega is not in the code page, the euro sign is
    QCOMPARE(field.bytes(), "?\x80"_ba);

    field.clear();
    // The key code is unknown, so only the text carried by the event can decide what is typed. The
    // second character lies beyond the 16-bit range and is two units in a QString, yet it must
    // become a single question mark. The third has a byte of its own, 0xE8.
    QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, u"\u03A9"_s, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, u"\U0001F600"_s, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, u"\u00E8"_s, Qt::NoModifier);
    QCOMPARE(field.bytes(), "??\xE8"_ba); // one "?" for each character typed

    QGuiApplication::clipboard()->setText(u"a\u0416b"_s);
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    // The expected bytes are written as two literals because a hex escape in C++ takes in all the
    // hex digits that follow. Written as one, the "a" would be read as part of the escape.
    QCOMPARE(field.bytes(),
             "??\xE8"
             "a?b"_ba);

    field.append(u"\u2603"_s);
    QCOMPARE(field.bytes(),
             "??\xE8"
             "a?b?"_ba);
}

void TextFieldTest::clipboardCarriesTheExactText()
{
    ShownField source(TextField::Lines::Multi);
    QVERIFY(source.ready());
    // Nine characters are written out, and the length of 10 takes in the literal's closing zero as
    // well. The text therefore has a code 0 in second place and another at its very end, where it
    // is most easily lost. It also holds bytes with no character assigned.
    const QByteArray exact("a\0b\r\nc\x81\x9d\xff", 10);
    source.field.setBytes(exact);
    QTest::keyClick(&source.field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&source.field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), TextFromBytes(exact));
    // Checked on its own because text handed over as a C string would end at this place.
    QCOMPARE(QGuiApplication::clipboard()->text().at(1), QChar(u'\0'));

    ShownField target(TextField::Lines::Multi);
    QVERIFY(target.ready());
    target.field.setBytes("[]");
    target.field.setCursorPosition(1);
    QSignalSpy changed(&target.field, &TextField::changed);
    QTest::keyClick(&target.field, Qt::Key_V, Qt::ControlModifier);
    // The ten bytes go in between the brackets in one edit with one signal. The cursor ends up
    // after them, at 1 + 10 = 11.
    QCOMPARE(target.field.bytes(), "[" + exact + "]");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(target.field.cursorPosition(), 11);

    // Cut takes the selection to the clipboard and out of the field.
    target.field.setSelection(1, 2);
    QTest::keyClick(&target.field, Qt::Key_X, Qt::ControlModifier);
    // The selection of two characters from 1 is the "a" and the code 0 after it. The _s literal
    // keeps that zero, so both sides have length 2.
    QCOMPARE(QGuiApplication::clipboard()->text(), u"a\0"_s);
    QCOMPARE(target.field.bytes(), "[" + exact.mid(2) + "]");
    QCOMPARE(changed.count(), 2);
}

void TextFieldTest::contextMenuPastesWithoutKeyRelease()
{
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("ab");
    field.setCursorPosition(1);
    QGuiApplication::clipboard()->setText(u"\r\n"_s);
    QSignalSpy changed(&field, &TextField::changed);
    QSignalSpy released(&field, &TextField::keyReleased);

    QStringList labels;
    // The timer is started before the event is sent, because the menu holds up sendEvent() until
    // it closes. The function runs in the menu's own event loop, reads the labels, triggers the
    // action and closes it. If no popup is open it returns at once, and the empty list of labels
    // fails the comparison below.
    QTimer::singleShot(0, &field, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                labels.append(action->text());
        }
        // Runs after the labels have been collected, since the action changes the text and with it
        // what the menu may offer. Triggering an action from code does not close the menu, so
        // close() has to follow for the event loop to end.
        for (QAction *action : menu->actions()) {
            if (action->text() == u"Incolla"_s)
                action->trigger();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field.viewport(), &event);

    // The full list in its order, without separators. A new entry in the menu, or a changed label,
    // has to be entered here too. The paste above is looked up by the same label.
    QCOMPARE(labels,
             QStringList({u"Annulla"_s, u"Ripeti"_s, u"Taglia"_s, u"Copia"_s, u"Incolla"_s, u"Seleziona tutto"_s,
                          u"Salva con nome…"_s}));
    QCOMPARE(field.bytes(), "a\r\nb"_ba);
    QCOMPARE(changed.count(), 1);
    // A listener that waits only for key releases learns nothing of this change, although
    // changed() was sent once.
    QCOMPARE(released.count(), 0);
}

// The ways in which a text can change, in groups: by a key, from the menu, by other input without
// a key, and by the program. The switch in the test needs a case for each value.
enum class Change {
    Type,
    KeyPaste,
    KeyCut,
    KeyUndo,
    MenuPaste,
    MenuCut,
    MenuUndo,
    MenuRedo,
    Drop,
    InputMethod,
    SetBytes,
    AppendBytes
};
Q_DECLARE_METATYPE(Change)

void TextFieldTest::editedByUserOnlyForChangesWithoutAKey_data()
{
    // The "edited" column is 1 for the changes the user makes without a key and 0 for the rest.
    // All rows check the resulting text, so a change that did not take place cannot pass as one
    // that sent no signal.
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("edited");

    // From "abc", "b" selected, "XY" on the clipboard, "x" typed before.
    QTest::newRow("a typed key") << Change::Type << "axc"_ba << 0;
    QTest::newRow("Ctrl+V") << Change::KeyPaste << "aXYc"_ba << 0;
    QTest::newRow("Ctrl+X") << Change::KeyCut << "ac"_ba << 0;
    QTest::newRow("Ctrl+Z") << Change::KeyUndo << "abc"_ba << 0;
    QTest::newRow("Incolla") << Change::MenuPaste << "aXYc"_ba << 1;
    QTest::newRow("Taglia") << Change::MenuCut << "ac"_ba << 1;
    QTest::newRow("Annulla") << Change::MenuUndo << "abc"_ba << 1;
    QTest::newRow("Ripeti") << Change::MenuRedo << "axc"_ba << 1;
    // The drop goes to the left edge of the text and leaves the selected "b" alone, unlike a paste
    // or typing, which replace it.
    QTest::newRow("a drop") << Change::Drop << "DDabc"_ba << 1;
    // The committed "é" replaces the selected "b" and is stored as the byte 0xE9. The literal is
    // split because the "c" after the escape is a hex digit and would be read into it.
    QTest::newRow("an input method") << Change::InputMethod
                                     << "a\xE9"
                                        "c"_ba
                                     << 1;
    QTest::newRow("the program sets") << Change::SetBytes << "new"_ba << 0;
    QTest::newRow("the program appends") << Change::AppendBytes << "abcde"_ba << 0;
}

// A change that a key makes is told by the key's release; one without a key, by
// editedByUser(), once, after the change; what the program does, by neither.
void TextFieldTest::editedByUserOnlyForChangesWithoutAKey()
{
    QFETCH(Change, change);
    QFETCH(QByteArray, after);
    QFETCH(int, edited);

    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("abc");
    // These three need something in the history first. Typing "x" over the "b" gives "axc"; for
    // the redo it is also undone, which leaves "abc" with one step to redo. The undo rows thus
    // start from "axc" and the others from "abc".
    const bool undone = change == Change::KeyUndo || change == Change::MenuUndo || change == Change::MenuRedo;
    if (undone) {
        field.setSelection(1, 1);
        QTest::keyClicks(&field, u"x"_s);
        if (change == Change::MenuRedo)
            QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    }
    field.setSelection(1, 1);
    QGuiApplication::clipboard()->setText(u"XY"_s);
    // Attached after the preparation, whose typing and undoing would otherwise be seen by the spy.
    // The handler connected below keeps the bytes as they were when the signal came.
    QSignalSpy editedByUser(&field, &TextField::editedByUser);
    QByteArray atSignal;
    connect(&field, &TextField::editedByUser, &field, [&] { atSignal = field.bytes(); });

    switch (change) {
    case Change::Type:
        QTest::keyClicks(&field, u"x"_s);
        break;
    case Change::KeyPaste:
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        break;
    case Change::KeyCut:
        QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
        break;
    case Change::KeyUndo:
        QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        break;
    case Change::MenuPaste:
        // The helper answers false if the action could not be picked, for instance because it is
        // switched off, so a missing menu entry is told apart from an entry without effect.
        QVERIFY(PickFromMenu(field, u"Incolla"_s));
        break;
    case Change::MenuCut:
        QVERIFY(PickFromMenu(field, u"Taglia"_s));
        break;
    case Change::MenuUndo:
        QVERIFY(PickFromMenu(field, u"Annulla"_s));
        break;
    case Change::MenuRedo:
        QVERIFY(PickFromMenu(field, u"Ripeti"_s));
        break;
    case Change::Drop:
        DropText(field, u"DD"_s, QPoint(0, 5));
        break;
    case Change::InputMethod: {
        // The event has no text in composition; the commit string alone is what counts as typed.
        // It comes without any key event, as from an on-screen keyboard.
        QInputMethodEvent event(QString(), {});
        event.setCommitString(u"é"_s);
        QApplication::sendEvent(&field, &event);
        break;
    }
    case Change::SetBytes:
        field.setBytes("new");
        break;
    case Change::AppendBytes:
        field.appendBytes("de");
        break;
    }
    QCOMPARE(field.bytes(), after);
    QCOMPARE(editedByUser.count(), edited);
    // Looked at only where a signal is expected. In the other rows the handler never ran and the
    // array is still empty.
    if (edited > 0)
        QCOMPARE(atSignal, after);
}

void TextFieldTest::dropInsertsTheTextAtThePoint()
{
    ShownField shown(TextField::Lines::Single);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("abcdef");
    QSignalSpy changed(&field, &TextField::changed);
    // Dropped between "c" and "d": the nearest edge to the right half of the "c" cell.
    QPoint point = CellPoint(field, 2);
    // Moves from the middle of the cell to its last pixel. With an "M" of 8 pixels that is 23 + 4
    // - 1 = 26, in the cell from 19 to 26, so the nearest edge is the one after "c", at position
    // 3.
    point.rx() += QFontMetrics(field.font()).horizontalAdvance(u'M') / 2 - 1;
    // The field is single-line, yet the CR LF of the dropped text is kept as two characters, as it
    // is in text that the program sets.
    DropText(field, u"1\r\n2"_s, point);
    QCOMPARE(field.bytes(), "abc1\r\n2def"_ba);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(field.selectedText(), u"1\r\n2"_s); // the dropped text, selected
    // One undo takes out the whole drop.
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(field.bytes(), "abcdef"_ba);

    // Something that is not text is not taken.
    QMimeData image;
    // The data has an image format and no text, so the field must refuse the drag as it enters. An
    // unaccepted enter event tells the source that nothing can be dropped here.
    image.setData(u"image/png"_s, "\x89PNG");
    QDragEnterEvent enter(point, Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &enter);
    QVERIFY(!enter.isAccepted());
}

// A press on the selection waits: released where it was, it is a click that puts the
// cursor there; moved on, it drags the selection, which a drag that no target takes
// leaves where it was.
void TextFieldTest::pressOnTheSelection()
{
    ShownField shown(TextField::Lines::Single);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("abcdef");
    QWidget *view = field.viewport();
    // Selects "bcd", positions 1 to 4, which the cell of "c" lies inside.
    field.setSelection(1, 3);
    const QPoint onC = CellPoint(field, 2) + QPoint(2, 0); // right of the middle of "c"
    QTest::mousePress(view, Qt::LeftButton, {}, onC);
    // Collapsing the selection already at the press would leave nothing to drag. The decision is
    // put off until the button is released or the mouse moves away.
    QCOMPARE(field.selectionLength(), 3); // not yet a click
    QTest::mouseRelease(view, Qt::LeftButton, {}, onC);
    QCOMPARE(field.selectionLength(), 0);
    QCOMPARE(field.cursorPosition(), 3); // the nearest edge, after "c"

    // A press beside the selection moves the cursor at once.
    field.setSelection(1, 3);
    QTest::mousePress(view, Qt::LeftButton, {}, CellPoint(field, 5));
    QCOMPARE(field.selectionLength(), 0);
    QTest::mouseRelease(view, Qt::LeftButton, {}, CellPoint(field, 5));

    // The drag itself: offscreen, a drag ends at once with no target; a real display's
    // drag waits for the real pointer, which synthesized events do not move.
    if (QGuiApplication::platformName() != u"offscreen")
        QSKIP("a drag on a real display waits for the real pointer");
    field.setSelection(1, 3);
    // The spy is attached after the click tests. QSKIP above ends the function on other platforms,
    // so from here on the checks run offscreen only; those before it have run everywhere.
    QSignalSpy editedByUser(&field, &TextField::editedByUser);
    QTest::mousePress(view, Qt::LeftButton, {}, CellPoint(field, 2));
    // The move with the button down has to go beyond startDragDistance() for the press to become a
    // drag; the 40 pixels more leave no doubt. As nothing takes the drag, the text stays whole and
    // no user edit is reported.
    QTest::mouseMove(view, CellPoint(field, 2) + QPoint(QApplication::startDragDistance() + 40, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {},
                        CellPoint(field, 2) + QPoint(QApplication::startDragDistance() + 40, 0));
    QCOMPARE(field.bytes(), "abcdef"_ba);
    QCOMPARE(editedByUser.count(), 0);
}

void TextFieldTest::middleClickPastesTheSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Only some platforms have a clipboard for the current selection. Elsewhere the test ends as
    // skipped and not as passed.
    if (!clipboard->supportsSelection())
        QSKIP("this platform has no X selection (offscreen has none): a middle click pastes nothing");
    ShownField shown(TextField::Lines::Single);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("abcdef");
    clipboard->setText(u"XY"_s, QClipboard::Selection);
    QSignalSpy editedByUser(&field, &TextField::editedByUser);
    // Five pixels left of the middle of the first cell, so that the nearest edge is the start of
    // the text. The paste goes to the point clicked and not to where the cursor was.
    QTest::mouseClick(field.viewport(), Qt::MiddleButton, {}, CellPoint(field, 0) - QPoint(5, 0));
    QCOMPARE(field.bytes(), "XYabcdef"_ba);
    QCOMPARE(editedByUser.count(), 1);

    // A selection made with the mouse becomes the X selection.
    QTest::mouseDClick(field.viewport(), Qt::LeftButton, {}, CellPoint(field, 3));
    // The double-click takes all eight letters as one word, since the pasted "XY" joined "abcdef"
    // without a gap.
    QCOMPARE(clipboard->text(QClipboard::Selection), u"XYabcdef"_s);
}

void TextFieldTest::undoAndRedo_data()
{
    // The lists "steps" and "after" run in parallel, one expected text for each step, so a failure
    // can be traced to the step where the text first went wrong.
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArrayList>("after");

    // Steps: text typed; <Undo> Ctrl+Z, <Redo> Ctrl+Shift+Z, <RedoY> Ctrl+Y; keys; <Paste>
    // Ctrl+V of "PQ"; <Set> and <Append> what the program does, "new" and "++".
    using Steps = QStringList;
    using Texts = QByteArrayList;
    // A space belongs to the step of the word before it: "ab cd" is undone to "ab " and then to
    // nothing. The third undo and the third redo find no step left and must change nothing.
    QTest::newRow("typing, a word a step")
        << QByteArray()
        << Steps{u"ab cd"_s, u"<Undo>"_s, u"<Undo>"_s, u"<Undo>"_s, u"<Redo>"_s, u"<RedoY>"_s, u"<Redo>"_s}
        << Texts{"ab cd", "ab ", "", "", "ab ", "ab cd", "ab cd"};
    // The break closes the step of "ab", as a space does, so the first undo leaves "ab\r\n" and
    // the second removes the word and its break together.
    QTest::newRow("a line break ends the word before")
        << QByteArray() << Steps{u"ab<Enter>cd"_s, u"<Undo>"_s, u"<Undo>"_s} << Texts{"ab\r\ncd", "ab\r\n", ""};
    // Deletions are not gathered as typing is: two Backspaces need two undos, "a" to "ab" to
    // "abc". The third undo has no effect, since the starting text came from the program.
    QTest::newRow("each deletion a step")
        << "abc"_ba << Steps{u"<End>"_s, u"<Backspace>"_s, u"<Backspace>"_s, u"<Undo>"_s, u"<Undo>"_s, u"<Undo>"_s}
        << Texts{"abc", "ab", "a", "ab", "abc", "abc"};
    QTest::newRow("a line break deleted whole")
        << "a\r\nb"_ba << Steps{u"<End>"_s, u"<Left>"_s, u"<Backspace>"_s, u"<Undo>"_s, u"<Redo>"_s}
        << Texts{"a\r\nb", "a\r\nb", "ab", "a\r\nb", "ab"};
    QTest::newRow("a paste over the selection")
        << "abc"_ba << Steps{u"<SelectAll>"_s, u"<Paste>"_s, u"<Undo>"_s, u"x"_s}
        << Texts{"abc", "PQ", "abc", "x"}; // the selection came back, and typing replaces it
    // "x" is typed right after "ab", but the cursor moved in between. The first undo therefore
    // removes the "x" alone and gives "ab", where a joined step would give an empty text.
    QTest::newRow("a moved cursor ends the typing step")
        << QByteArray() << Steps{u"ab"_s, u"<Left>"_s, u"x"_s, u"<Undo>"_s, u"<Undo>"_s}
        << Texts{"ab", "ab", "axb", "ab", ""};
    // After the undo "cd" could be redone, until "x" is typed. The redo then does nothing, and the
    // next undo removes only the "x".
    QTest::newRow("a new edit drops what could be redone")
        << QByteArray() << Steps{u"ab "_s, u"cd"_s, u"<Undo>"_s, u"x"_s, u"<Redo>"_s, u"<Undo>"_s}
        << Texts{"ab ", "ab cd", "ab ", "ab x", "ab x", "ab "};
    // Steps recorded for the old text would have positions that mean nothing in the new one, so
    // they are dropped. The "x" goes in front of "new" because setting the text puts the cursor at
    // the start.
    QTest::newRow("a new text from the program empties the history")
        << QByteArray() << Steps{u"ab"_s, u"<Set>"_s, u"<Undo>"_s, u"x"_s, u"<Undo>"_s}
        << Texts{"ab", "new", "new", "xnew", "new"};
    // An append adds only behind what is there, so the positions of earlier steps remain right.
    // Undoing takes "ab" from the front and leaves "++", and redoing puts it back before them.
    QTest::newRow("an append from the program keeps it")
        << QByteArray() << Steps{u"ab"_s, u"<Append>"_s, u"<Undo>"_s, u"<Redo>"_s} << Texts{"ab", "ab++", "++", "ab++"};
}

void TextFieldTest::undoAndRedo()
{
    QFETCH(QByteArray, start);
    QFETCH(QStringList, steps);
    QFETCH(QByteArrayList, after);

    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes(start);
    QGuiApplication::clipboard()->setText(u"PQ"_s);
    // The loop reads after[k] by the index of the step; lists of unequal length in a row would
    // read past the end or leave expectations unchecked.
    QCOMPARE(steps.size(), after.size());
    for (qsizetype k = 0; k < steps.size(); ++k) {
        const QString &step = steps[k];
        if (step == u"<Undo>")
            QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        else if (step == u"<Redo>")
            QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        else if (step == u"<RedoY>")
            QTest::keyClick(&field, Qt::Key_Y, Qt::ControlModifier);
        else if (step == u"<End>")
            QTest::keyClick(&field, Qt::Key_End, Qt::ControlModifier);
        else if (step == u"<Left>")
            QTest::keyClick(&field, Qt::Key_Left);
        else if (step == u"<Backspace>")
            QTest::keyClick(&field, Qt::Key_Backspace);
        else if (step == u"<SelectAll>")
            QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        else if (step == u"<Paste>")
            QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        else if (step == u"<Set>")
            field.setBytes("new");
        else if (step == u"<Append>")
            field.appendBytes("++");
        else {
            // What is not one of the names above is typed. "ab<Enter>cd" splits into "ab" and "cd"
            // with a Return between them; a text without the mark is one piece. A misspelt name in
            // a row would be typed letter by letter and show up in the comparison.
            const QStringList pieces = step.split(u"<Enter>"_s);
            for (qsizetype piece = 0; piece < pieces.size(); ++piece) {
                if (piece > 0)
                    QTest::keyClick(&field, Qt::Key_Return);
                QTest::keyClicks(&field, pieces[piece]);
            }
        }
        // The message gives the number of the step counted from 1, its name and the text found.
        // With only the row's name it would not be clear which of several undos failed.
        QVERIFY2(field.bytes() == after[k],
                 qPrintable(u"after step %1 (%2): \"%3\""_s.arg(k + 1).arg(step, QString::fromLatin1(field.bytes()))));
    }
}

void TextFieldTest::undoFromTheMenu()
{
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    QVERIFY(!PickFromMenu(field, u"Annulla"_s)); // nothing to undo: the action is off
    QTest::keyClicks(&field, u"ab"_s);
    // The two letters form a single step, so one undo empties the field and one redo brings both
    // back. The menu entries and these two queries have to agree at every stage.
    QVERIFY(field.isUndoAvailable() && !field.isRedoAvailable());
    QVERIFY(!PickFromMenu(field, u"Ripeti"_s));
    QVERIFY(PickFromMenu(field, u"Annulla"_s));
    QCOMPARE(field.bytes(), ""_ba);
    QVERIFY(!field.isUndoAvailable() && field.isRedoAvailable());
    QVERIFY(PickFromMenu(field, u"Ripeti"_s));
    QCOMPARE(field.bytes(), "ab"_ba);
}

void TextFieldTest::historyBeyondItsBudgetIsForgotten()
{
    // An edit larger than the whole budget cannot be undone, nor those before it.
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    QTest::keyClicks(&field, u"ab"_s);
    // The append keeps the step of "ab" in the history, so there is something to undo until the
    // Delete. That removes the "ab" and the appended text together, more than the budget by
    // itself. Were the older step kept without the newer, an undo would work on a text it does not
    // fit.
    field.appendBytes(QByteArray(EditHistory::DefaultBudget + 1, 'z'));
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Delete);
    QCOMPARE(field.length(), 0);
    QVERIFY(!field.isUndoAvailable());
}

void TextFieldTest::marksOfEachKind()
{
    ShownField shown(TextField::Lines::Multi, {300, 60});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setToolTip(u"own"_s);
    const QColor inherited = field.palette().color(QPalette::Base);
    const QRect unmarkedView = field.viewport()->geometry();

    field.setMark(u"refused\nand why"_s);
    QCOMPARE(field.markKind(), TextField::MarkKind::Refusal);
    const QColor refusal = field.palette().color(QPalette::Base);
    // Told to the keyboard's assistive technology; the tooltip stays the field's own.
    QCOMPARE(field.accessibleDescription(), u"refused\nand why"_s);
    QCOMPARE(field.toolTip(), u"own"_s);
    // The line at the foot: rows after the text, inside the field's own view.
    QCOMPARE(field.markLine(), u"refused"_s);
    QCOMPARE(field.markRows(), QStringList{u"refused"_s});
    QCOMPARE(field.viewport()->geometry(), unmarkedView);

    field.setMark(u"warned"_s, TextField::MarkKind::Warning, u"short"_s);
    QCOMPARE(field.markKind(), TextField::MarkKind::Warning);
    QCOMPARE(field.markLine(), u"short"_s);
    QCOMPARE(field.accessibleDescription(), u"warned"_s);
    const QColor warning = field.palette().color(QPalette::Base);
    QVERIFY(inherited != refusal && inherited != warning && refusal != warning);

    field.clearMark();
    QVERIFY(!field.isMarked() && !field.markKind());
    QCOMPARE(field.toolTip(), u"own"_s);
    QCOMPARE(field.accessibleDescription(), QString());
    QCOMPARE(field.palette().color(QPalette::Base), inherited);
    QVERIFY(!field.testAttribute(Qt::WA_SetPalette));
    QVERIFY(field.markRows().isEmpty());
    QCOMPARE(field.viewport()->geometry(), unmarkedView);

    // The row being typed in, the last, stays in view, the mark's rows below it.
    field.setFocus();
    field.setBytes(QByteArray("1 2 3 4 5 6 7 8 9 ").repeated(40));
    field.setCursorPosition(field.length());
    QTest::keyClicks(&field, u"0"_s);
    QScrollBar *bar = field.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const int unmarkedMaximum = bar->maximum();
    field.setMark(u"refused"_s);
    QCOMPARE(bar->maximum(), unmarkedMaximum + 1);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(field.visualRowCount() - 1 >= bar->value());
    field.clearMark();
    QCOMPARE(bar->maximum(), unmarkedMaximum);

    // A palette and a description of the field's own come back as they were.
    QPalette own = field.palette();
    own.setColor(QPalette::Base, Qt::cyan);
    field.setPalette(own);
    field.setAccessibleDescription(u"described"_s);
    field.setMark(u"refused"_s);
    field.setMark(u"refused again"_s);
    field.clearMark();
    QCOMPARE(field.palette().color(QPalette::Base), QColor(Qt::cyan));
    QCOMPARE(field.accessibleDescription(), u"described"_s);
}

// A line longer than the field is wide is there whole, wrapped after its spaces into
// rows that the field scrolls to, and never over anything else: the field keeps its
// size, and its view its place.
void TextFieldTest::wholeMarkLineReachable()
{
    ShownField shown(TextField::Lines::Multi, {200, 42});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setText(u"0x41 41h 2.5 73"_s);
    const QRect view = field.viewport()->geometry();
    const QString line = u"«0x41» si legge 0; «41h» si legge 41; «73» non viene spedito: manca lo spazio dopo"_s;
    field.setMark(u"reason"_s, TextField::MarkKind::Warning, line);
    const QStringList rows = field.markRows();
    QVERIFY(rows.size() > 2);
    QCOMPARE(rows.join(QString()), line);
    const QFontMetrics metrics(field.font());
    for (const QString &row : rows)
        QVERIFY2(metrics.horizontalAdvance(row.trimmed()) <= field.viewport()->width(), qPrintable(row));
    QCOMPARE(field.size(), QSize(200, 42));
    QCOMPARE(field.viewport()->geometry(), view);
    // Scrolled to its end, the field shows the last of them, painted below the text.
    QScrollBar *bar = field.verticalScrollBar();
    QCOMPARE(bar->maximum(), int(field.visualRowCount() + rows.size()) - bar->pageStep());
    bar->setValue(bar->maximum());
    const QImage image = field.viewport()->grab().toImage();
    const QRgb shade = field.palette().color(QPalette::Base).darker(108).rgb();
    int shaded = 0;
    for (int y = 0; y < image.height(); ++y)
        shaded += image.pixel(image.width() - 2, y) == shade ? 1 : 0;
    QVERIFY(shaded > 0);
    // A click there is the field's: the cursor goes to the end of the text.
    QTest::mouseClick(field.viewport(), Qt::LeftButton, {}, QPoint(20, image.height() - 3));
    QCOMPARE(field.cursorPosition(), field.length());
}

void TextFieldTest::controlCharactersAreDrawnAsMarks_data()
{
    // "drawn" tells whether the bytes leave anything on the screen besides the background.
    QTest::addColumn<TextField::Lines>("lines");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("drawn");

    const auto single = TextField::Lines::Single;
    const auto multi = TextField::Lines::Multi;
    QTest::newRow("code 0") << multi << "\0"_ba << true;
    QTest::newRow("lone CR") << multi << "\r"_ba << true;
    QTest::newRow("lone LF") << multi << "\n"_ba << true;
    QTest::newRow("escape") << multi << "\x1b"_ba << true;
    QTest::newRow("delete") << multi << "\x7f"_ba << true;
    QTest::newRow("unassigned 81") << multi << "\x81"_ba << true;
    QTest::newRow("unassigned 9D") << multi << "\x9d"_ba << true;
    // The two codes of a line break in the wrong order are no break, so both appear as marks even
    // in a multi-line field.
    QTest::newRow("LF CR") << multi << "\n\r"_ba << true;
    // The same pair gives nothing to see in a multi-line field and two marks in a single-line one,
    // where it breaks no line.
    QTest::newRow("CR LF is a line break") << multi << "\r\n"_ba << false;
    QTest::newRow("CR LF in single-line") << single << "\r\n"_ba << true;
    QTest::newRow("space") << single << " "_ba << false;
}

void TextFieldTest::controlCharactersAreDrawnAsMarks()
{
    QFETCH(TextField::Lines, lines);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, drawn);

    ShownField shown(lines);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    // After a space, so that the cursor at the start stands apart from the marks.
    field.setBytes(" " + bytes);
    QCOMPARE(field.bytes(), " " + bytes); // drawing changes nothing
    const QImage image = field.viewport()->grab().toImage();
    const QRgb base = field.palette().color(QPalette::Base).rgb();
    // Counts the pixels that are not exactly the background colour, so any trace of a mark will
    // do; what the mark looks like is left to controlCharactersReadBack().
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The first five columns are left out because the blinking cursor stands at the left edge
        // and would count as ink whenever it is visible.
        for (int x = 5; x < image.width(); ++x)
            inked += image.pixel(x, y) != base ? 1 : 0;
    }
    QCOMPARE(inked > 0, drawn);
}

void TextFieldTest::controlCharactersReadBack_data()
{
    QTest::addColumn<int>("byte");
    // Each row is named after its byte in two hex digits, as it is drawn in the field. Tab, 0x09,
    // is among them: it is a mark in one cell and does not widen to a tab stop.
    for (const int byte : {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x11, 0x1B, 0x1F, 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D})
        QTest::addRow("%02X", byte) << byte;
}

namespace {
// One hex digit of a control character's mark, read from its 4 x 5 grid of blocks whose
// top left is `origin`: "?" when the inked blocks are no digit's.
QString ReadDigit(const QImage &image, QPoint origin, QSize block, QRgb ink)
{
    quint32 pixels = 0;
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 4; ++column) {
            const QPoint middle(origin.x() + column * block.width() + block.width() / 2,
                                origin.y() + row * block.height() + block.height() / 2);
            if (image.pixel(middle) == ink)
                pixels |= quint32(1) << (4 * row + column);
        }
    int digit = 0;
    while (digit < 16 && CellPainter::HexDigitPixels(digit) != pixels)
        ++digit;
    return digit < 16 ? QString::number(digit, 16).toUpper() : u"?"_s;
}
} // namespace

// A control character's mark, read back from the field's pixels: its two hex digits, one
// above the other, each a whole 4 x 5 grid of square pixels in the text colour. Read at
// the cell's own size, so the digits are as large as the cell holds, and never smaller
// than 5 device pixels.
void TextFieldTest::controlCharactersReadBack()
{
    QFETCH(int, byte);
    ShownField shown(TextField::Lines::Single);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes(" " + QByteArray(1, char(byte)));
    field.clearFocus(); // no cursor
    const QImage image = field.viewport()->grab().toImage();
    const QRgb ink = field.palette().color(QPalette::Text).rgb();
    QRect inked;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == ink)
                inked |= QRect(x, y, 1, 1);
    QVERIFY(!inked.isEmpty());
    // The top row of the upper digit and the bottom row of the lower one are inked in
    // every digit: the inked height is the two digits and the pixel between them.
    QCOMPARE(inked.height() % 11, 0);
    const int size = inked.height() / 11;
    QVERIFY(size >= 1);
    QVERIFY2(inked.width() <= 4 * size, qPrintable(QString::number(inked.width())));
    const QString read = ReadDigit(image, inked.topLeft(), QSize(size, size), ink)
        + ReadDigit(image, inked.topLeft() + QPoint(0, 6 * size), QSize(size, size), ink);
    QCOMPARE(read, QString::number(byte, 16).toUpper().rightJustified(2, u'0'));
}

void TextFieldTest::wideMarksReadBack_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : {1.0, 2.0})
        for (const int byte : {0x00, 0x01, 0x0D, 0x1B, 0x7F, 0x8D, 0x9D})
            QTest::addRow("%02X at scale %g", byte, ratio) << byte << ratio;
}

// In a wrapped field a control character takes two cells, its two hex digits side by
// side, each a 4 x 5 grid of blocks of whole device pixels, at least as tall as the
// field's capital E beside it, and the next character after the two cells.
void TextFieldTest::wideMarksReadBack()
{
    QFETCH(int, byte);
    QFETCH(qreal, ratio);
    SpillPool pool;
    const TextField field(pool, TextField::Lines::Multi); // for its font
    const CellPainter cells(field.font(), true);
    QCOMPARE(cells.cellsOf(QByteArray(1, char(byte)) + "E"), 3);
    QImage image(QSize(6 * cells.cellWidth(), cells.rowHeight()) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(field.font());
        cells.paintRow(painter, QByteArray(1, char(byte)) + "E", QPoint(0, 0), 0, 0, Qt::black, Qt::white);
    }
    const int markEnd = int(2 * cells.cellWidth() * ratio);
    QRect mark;
    QRect capital;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (x < markEnd && pixel == qRgb(0, 0, 0))
                mark |= QRect(x, y, 1, 1);
            else if (x >= markEnd && qGray(pixel) < 128)
                capital |= QRect(x, y, 1, 1);
        }
    QVERIFY(!mark.isEmpty());
    QVERIFY(!capital.isEmpty());
    QVERIFY2(mark.height() >= capital.height(),
             qPrintable(u"digits %1 px tall, E %2 px"_s.arg(mark.height()).arg(capital.height())));
    // Every digit inks its top and bottom rows, its left column, and somewhere a pixel
    // alone in its row: the grid's block size follows.
    QCOMPARE(mark.height() % 5, 0);
    const int height = mark.height() / 5;
    int width = mark.width();
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(), run = 0; x <= mark.right() + 1; ++x) {
            if (x <= mark.right() && image.pixel(x, y) == qRgb(0, 0, 0)) {
                ++run;
            } else if (run > 0) {
                width = std::min(width, run);
                run = 0;
            }
        }
    const QSize block(width, height);
    const QString read = ReadDigit(image, mark.topLeft(), block, qRgb(0, 0, 0))
        + ReadDigit(image, mark.topLeft() + QPoint(5 * width, 0), block, qRgb(0, 0, 0));
    QCOMPARE(read, QString::number(byte, 16).toUpper().rightJustified(2, u'0'));
}

void TextFieldTest::readOnlyFieldTakesNoEdit_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("typing") << u"type"_s;
    QTest::newRow("Backspace") << u"Backspace"_s;
    QTest::newRow("Delete") << u"Delete"_s;
    QTest::newRow("Ctrl+Backspace") << u"Ctrl+Backspace"_s;
    QTest::newRow("Return") << u"Return"_s;
    QTest::newRow("Ctrl+V") << u"Ctrl+V"_s;
    QTest::newRow("Ctrl+X") << u"Ctrl+X"_s;
    QTest::newRow("Ctrl+Z") << u"Ctrl+Z"_s;
    QTest::newRow("an input method") << u"input method"_s;
    QTest::newRow("a drop") << u"drop"_s;
    QTest::newRow("the menu's Incolla") << u"Incolla"_s;
    // Every key of the field's table, and with Ctrl where that runs another command: an
    // edit left out of the commands a read-only field refuses shows here.
    QSet<QString> named;
    for (const KeyCommand &row : KeyCommands()) {
        QList<QKeyCombination> pressed;
        if (row.standard != QKeySequence::UnknownKey) {
            for (const QKeySequence &binding : QKeySequence::keyBindings(row.standard))
                pressed.append(binding[0]);
        } else if (row.combination != QKeyCombination()) {
            pressed.append(row.combination);
        } else {
            pressed.append(QKeyCombination(row.key == Qt::Key_unknown ? Qt::Key_A : Qt::Key(row.key)));
        }
        if (row.withControl)
            pressed.append(QKeyCombination(Qt::ControlModifier, pressed.first().key()));
        for (const QKeyCombination &key : pressed) {
            const QString name = QKeySequence(key).toString();
            if (!named.contains(name))
                QTest::addRow("the key table's %s", qPrintable(name)) << name;
            named.insert(name);
        }
    }
}

// The program writes a read-only field; the user's keys, menu, input method and drops
// change nothing in it, and it still takes the focus and selects.
void TextFieldTest::readOnlyFieldTakesNoEdit()
{
    QFETCH(QString, edit);
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setReadOnly(true);
    field.setBytes("Dati spediti : 3\r\nTX->61,62,63");
    field.appendBytes("\r\nDati ricevuti : 0");
    field.setFocus();
    QVERIFY(field.hasFocus());
    field.setSelection(2, 5);
    QGuiApplication::clipboard()->setText(u"xyz"_s);
    QSignalSpy edited(&field, &TextField::editedByUser);
    const QByteArray before = field.bytes();

    if (edit == u"type"_s) {
        QTest::keyClicks(&field, u"abc"_s);
    } else if (edit == u"input method"_s) {
        QInputMethodEvent event;
        event.setCommitString(u"abc"_s);
        QApplication::sendEvent(&field, &event);
    } else if (edit == u"drop"_s) {
        DropText(field, u"abc"_s, EndPoint(field));
    } else if (edit == u"Incolla"_s) {
        QVERIFY(!PickFromMenu(field, edit));
    } else {
        const QKeySequence keys(edit);
        QTest::keyClick(&field, keys[0].key(), keys[0].keyboardModifiers());
    }
    QCOMPARE(field.bytes(), before);
    QCOMPARE(edited.count(), 0);
    QVERIFY(!field.isUndoAvailable());
}

// What leaves the text as it is works as in any field: the keys that move and select,
// copying, the menu's Copia and Seleziona tutto.
void TextFieldTest::readOnlyFieldSelectsAndCopies()
{
    ShownField shown(TextField::Lines::Multi, {200, 40});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setReadOnly(true);
    QByteArray text;
    for (int k = 0; k < 20; ++k)
        text += "Dati spediti : 1\r\nTX->41";
    field.setBytes(text);
    field.setFocus();
    QTest::keyClick(&field, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&field, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"Da"_s);
    // Scrolled by the keyboard.
    QScrollBar *bar = field.verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(&field, Qt::Key_PageDown);
    QVERIFY(bar->value() > 0);
    QTest::keyClick(&field, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(PickFromMenu(field, u"Seleziona tutto"_s));
    QCOMPARE(field.selectionLength(), field.length());
    QVERIFY(PickFromMenu(field, u"Copia"_s));
    QCOMPARE(QGuiApplication::clipboard()->text().size(), field.length());
    QCOMPARE(field.bytes(), text);
}

void TextFieldTest::disabledFieldTakesNoInput()
{
    ShownField shown(TextField::Lines::Single);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setEnabled(false);
    QVERIFY(!field.hasFocus());
    QSignalSpy released(&field, &TextField::keyReleased);
    // The keys are sent straight to the widget, so this shows that the field itself takes no input
    // and not only that it has no focus. No release is signalled either.
    QTest::keyClicks(&field, u"ab"_s);
    QCOMPARE(field.bytes(), QByteArray());
    QCOMPARE(released.count(), 0);
    // Asking for the focus explicitly must not bring it back while the field is disabled.
    field.setFocus();
    QVERIFY(!field.hasFocus());

    // The program still writes to it.
    QSignalSpy changed(&field, &TextField::changed);
    field.setText(u"12"_s);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(field.text(), u"12"_s);
}

void TextFieldTest::cursorAfterProgramChanges()
{
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.setBytes("abcdef");
    // Selects 2 to 5 with the cursor at the end. The append leaves all three values alone, since
    // what it adds lies behind them.
    field.setSelection(2, 3);
    field.appendBytes("ghi");
    QCOMPARE(field.selectionStart(), 2);
    QCOMPARE(field.selectionLength(), 3);
    QCOMPARE(field.cursorPosition(), 5);
    // The text differs from the present one by the appended "ghi", so it is really replaced. The
    // cursor goes to the start and the selection is dropped, which the letter typed next confirms
    // by landing in front.
    field.setBytes("abcdef");
    QCOMPARE(field.cursorPosition(), 0);
    QCOMPARE(field.selectionLength(), 0);
    QTest::keyClicks(&field, u"x"_s);
    QCOMPARE(field.bytes(), "xabcdef"_ba);
}

void TextFieldTest::keysAndClicksFollowRowsWrappedAtSpaces()
{
    ShownField shown(TextField::Lines::Multi, {240, 150});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    const qsizetype columns = WrapColumns(field);
    QVERIFY(columns > 5);
    // Two words a row each, each a cell short of the width with its space, then "cc":
    // the rows end after the spaces, one cell before the width.
    const qsizetype word = columns - 2;
    // With 30 columns a word has 28 letters and its row 29 cells with the space. The second word
    // does not fit in the one cell left and moves down whole. The rows start at 0, 29 and 58, and
    // the text is 60 long.
    field.setBytes(QByteArray(word, 'a') + ' ' + QByteArray(word, 'b') + " cc");
    QCOMPARE(field.visualRowCount(), 3);
    const qsizetype second = word + 1; // where the second row starts
    const qsizetype third = 2 * (word + 1);

    field.setCursorPosition(second + 2);
    QTest::keyClick(&field, Qt::Key_Home);
    QCOMPARE(field.cursorPosition(), second);
    QTest::keyClick(&field, Qt::Key_End); // after the space, at the row's end
    QCOMPARE(field.cursorPosition(), third);
    // The cursor was at the end of the second row, beyond the last column of the first, so it
    // stops at that row's end. The position is the same number as the start of the second row; the
    // Home that follows goes to 0 and so proves that the first row is meant.
    QTest::keyClick(&field, Qt::Key_Up);
    QCOMPARE(field.cursorPosition(), second); // the first row's end
    QTest::keyClick(&field, Qt::Key_Home);
    QCOMPARE(field.cursorPosition(), 0);

    // Column 3 exists in the first two rows but not in "cc". The cursor waits at the end of the
    // text and returns to column 3 on the way up, so passing a short row does not lose the column.
    field.setCursorPosition(3);
    QTest::keyClick(&field, Qt::Key_Down);
    QCOMPARE(field.cursorPosition(), second + 3);
    QTest::keyClick(&field, Qt::Key_Down); // the last row is shorter: its end
    QCOMPARE(field.cursorPosition(), field.length());
    QTest::keyClick(&field, Qt::Key_Up); // back to the column it came from
    QCOMPARE(field.cursorPosition(), second + 3);

    // Clicks: in a row's cells, and past the end of a row that ends before the width.
    QWidget *view = field.viewport();
    const int rowHeight = QFontMetrics(field.font()).height();
    const int cell = QFontMetrics(field.font()).horizontalAdvance(u'M');
    // Just inside the left edge of the third cell of the second row, so the nearest edge is the
    // one before it, column 2.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(3 + 2 * cell + 1, rowHeight + rowHeight / 2));
    QCOMPARE(field.cursorPosition(), second + 2);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() - 2, rowHeight / 2));
    QCOMPARE(field.cursorPosition(), second);
    QTest::keyClicks(&field, u"x"_s); // typed at the first row's end: the start of "bb..."
    QCOMPARE(field.bytes().mid(second, 2), "xb"_ba);
    // The second row is now "x", the second word and its space, columns - 2 + 2 = columns cells,
    // which fills the width exactly. One cell more would have changed the wrapping and the count.
    QCOMPARE(field.visualRowCount(), 3);
}

void TextFieldTest::mouseSelects()
{
    ShownField shown(TextField::Lines::Multi, {400, 150});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    // The first paragraph is 10 + 1 + 10 = 21 characters long, so its end is 21. The CR LF takes
    // 21 and 22, and "second" starts at 23.
    field.setBytes("aaaaaaaaaa bbbbbbbbbb\r\nsecond");
    QWidget *view = field.viewport();
    const int firstRow = QFontMetrics(field.font()).height() / 2 + 1;
    const int secondRow = firstRow + QFontMetrics(field.font()).height();

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() - 2, firstRow));
    QCOMPARE(field.cursorPosition(), 21);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(0, secondRow));
    QCOMPARE(field.cursorPosition(), 23);

    // Thirty pixels from the left lies within the run of "a", and the selection stops before the
    // space.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(30, firstRow));
    QCOMPARE(field.selectedText(), u"aaaaaaaaaa"_s);

    // Drags from the start of the first row to beyond the end of the second. The selected text
    // contains the CR LF between the paragraphs exactly as it is stored.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(0, firstRow));
    QTest::mouseMove(view, QPoint(view->width() - 2, secondRow));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 2, secondRow));
    QCOMPARE(field.selectedText(), u"aaaaaaaaaa bbbbbbbbbb\r\nsecond"_s);
}

void TextFieldTest::appendToALargeFieldKeepsTheTextExact()
{
    SpillPool pool;
    TextField field(pool, TextField::Lines::Multi);
    field.resize(200, 80);
    QByteArray expected;
    for (int k = 0; k < 6 * 1024 * 1024 / 4; ++k)
        expected.append(char(k % 256)).append("\x05 9 ", 3);
    field.setBytes(expected);
    QSignalSpy changed(&field, &TextField::changed);
    for (int k = 0; k < 20; ++k) {
        QByteArray piece(4096 + k, char('A' + k));
        piece.append("\r\n");
        field.appendBytes(piece);
        expected.append(piece);
    }
    QCOMPARE(changed.count(), 20);
    QCOMPARE(field.length(), expected.size());
    QVERIFY(field.bytes() == expected);
    QVERIFY(field.text() == TextFromBytes(expected));
}

void TextFieldTest::largePasteIsInsertedWhole()
{
    ShownField shown(TextField::Lines::Multi);
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    QByteArray big;
    // The pattern repeats every 251 bytes, a number with no factor in common with a power of two.
    // If 4096 bytes, say, were dropped or doubled somewhere, the pattern would be out of step from
    // there on and the comparison would fail.
    for (int k = 0; k < 4 * 1024 * 1024; ++k)
        big.append(char(k % 251));
    field.setBytes("<>");
    field.setCursorPosition(1);
    QGuiApplication::clipboard()->setText(TextFromBytes(big));
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(field.bytes() == "<" + big + ">");
    // The cursor stands after the pasted text, one further for the "<" in front of it.
    QCOMPARE(field.cursorPosition(), big.size() + 1);
}

void TextFieldTest::lineBreakSplitAcrossAppendsIsOneBreak()
{
    ShownField shown(TextField::Lines::Multi, {400, 150});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    field.appendBytes("ab\r");
    QCOMPARE(field.visualRowCount(), 1);
    field.appendBytes("\ncd");
    QCOMPARE(field.visualRowCount(), 2);
    field.appendBytes("\r");
    field.appendBytes("x\n");
    QCOMPARE(field.visualRowCount(), 2); // a CR and an LF apart are no line break
    QCOMPARE(field.bytes(), "ab\r\ncd\rx\n"_ba);

    // A user edit between the CR and its LF splits the pair; deleting it joins them again.
    field.setCursorPosition(2);
    QTest::keyClick(&field, Qt::Key_Delete);
    QCOMPARE(field.bytes(), "abcd\rx\n"_ba);
    QCOMPARE(field.visualRowCount(), 1);

    SpillPool pool;
    TextField single(pool, TextField::Lines::Single);
    single.setBytes("a\r\nb\r\n");
    QCOMPARE(single.visualRowCount(), 1);
}

void TextFieldTest::paragraphsWrapAtTheWidth()
{
    ShownField shown(TextField::Lines::Multi, {240, 150});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    const qsizetype columns = WrapColumns(field);
    QVERIFY(columns > 5);

    const struct
    {
        QByteArray bytes;
        qsizetype rows;
    } cases[] = {
        {QByteArray(), 1},
        {QByteArray(columns, 'x'), 1},
        {QByteArray(2 * columns, 'x'), 2},
        {QByteArray(2 * columns + 1, 'x'), 3},
        {"\r\n"_ba, 2},
        // A control character's mark takes two cells.
        {QByteArray(columns, 'x') + "\r\n" + QByteArray(columns / 2 + 1, '\0'), 3},
        {QByteArray(5 * (columns / 2), '\n'), 5}, // lone LFs are marks in cells, not breaks
    };
    for (const auto &row : cases) {
        field.setBytes(row.bytes);
        QCOMPARE(field.visualRowCount(), row.rows);
    }

    // Half the width: every row count follows.
    field.setBytes(QByteArray(4 * columns, 'y') + "\r\n" + QByteArray(columns, 'z'));
    QCOMPARE(field.visualRowCount(), 5);
    field.resize(field.width() + columns / 2 * QFontMetrics(field.font()).horizontalAdvance(u'M'), 150);
    QTRY_VERIFY(field.visualRowCount() < 5);
}

void TextFieldTest::viewFollowsTheEndUnlessScrolledAway()
{
    ShownField shown(TextField::Lines::Multi, {200, 80});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    QScrollBar *bar = field.verticalScrollBar();
    // The field starts out empty, with its end in view, so the view is to follow each line. Fifty
    // breaks make 51 rows, of which only a few fit in 80 pixels, which is why the maximum must
    // rise above 40.
    for (int k = 0; k < 50; ++k)
        field.appendBytes("line\r\n");
    // The scroll bar follows the text with the next frame.
    QTRY_VERIFY(bar->maximum() > 40);
    QCOMPARE(bar->value(), bar->maximum());
    // The maximum at this point is the base for what follows: each of the three later appends adds
    // one row and raises it by one.
    const int rows = bar->maximum();

    // Away from the end, the view must stay on the row the user is reading while the range grows
    // below it.
    bar->setValue(3);
    field.appendBytes("more\r\n");
    QTRY_COMPARE(bar->maximum(), rows + 1);
    QCOMPARE(bar->value(), 3);

    // Going back to the end takes up the following again without any other call; the position of
    // the bar alone decides.
    bar->setValue(bar->maximum());
    field.appendBytes("more\r\n");
    QTRY_COMPARE(bar->maximum(), rows + 2);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled away after an append, before the frame that shows it: the view stays.
    field.appendBytes("more\r\n");
    // At the moment of the append the view was at the end, so following was due. The user's later
    // scroll has to win, which means that the decision cannot be fixed at the append and carried
    // out blindly with the frame.
    bar->setValue(5);
    QTRY_COMPARE(bar->maximum(), rows + 3);
    QCOMPARE(bar->value(), 5);
}

void TextFieldTest::programChangesAreShownWithTheNextFrame_data()
{
    QTest::addColumn<TextField::Lines>("lines");
    QTest::addColumn<QByteArray>("set"); // set first, when not empty
    QTest::addColumn<int>("appends"); // then appended, a numbered line each
    QTest::addColumn<bool>("atEnd"); // where the view ends up: the end or the top

    const auto multi = TextField::Lines::Multi;
    // An empty or short text has its end in view before the appends, so the view follows them to
    // the end. The 5000 characters set at once are shown from the top with the end out of view,
    // and appends after them leave it there.
    QTest::newRow("appends to an empty field") << multi << QByteArray() << 200 << true;
    QTest::newRow("appends after a short text") << multi << "short\r\n"_ba << 200 << true;
    QTest::newRow("a long text set") << multi << QByteArray(5000, 'x') << 0 << false;
    QTest::newRow("appends after a long text") << multi << QByteArray(5000, 'x') << 50 << false;
    QTest::newRow("one line") << TextField::Lines::Single << "abc"_ba << 30 << false;
}

// What is on the screen after a burst of program changes and a frame: the field's
// text in its latest state, as a field given that text at once shows it, and the scroll
// bar's range taking all of it.
void TextFieldTest::programChangesAreShownWithTheNextFrame()
{
    QFETCH(TextField::Lines, lines);
    QFETCH(QByteArray, set);
    QFETCH(int, appends);
    QFETCH(bool, atEnd);

    // The reference in a window of its own, since a repaint of a window may take in
    // all of it.
    const QSize size(300, lines == TextField::Lines::Multi ? 120 : 30);
    // Neither takes the focus, so that no blinking cursor repaints them meanwhile.
    SpillPool pool;
    TextField reference(pool, lines);
    TextField shown(pool, lines);
    for (TextField *each : {&reference, &shown}) {
        each->setFocusPolicy(Qt::NoFocus);
        each->resize(size);
        each->show();
        QVERIFY(QTest::qWaitForWindowExposed(each));
    }
    TextField *field = &shown;

    QByteArray expected = set;
    if (!set.isEmpty())
        field->setBytes(set);
    for (int k = 0; k < appends; ++k) {
        const QByteArray line = "line " + QByteArray::number(k) + "\r\n";
        field->appendBytes(line);
        expected.append(line);
    }
    QCOMPARE(field->bytes(), expected); // the text at once

    QScrollBar *bar = field->verticalScrollBar();
    if (lines == TextField::Lines::Multi) {
        QTRY_COMPARE(qsizetype(bar->maximum()), field->visualRowCount() - bar->pageStep());
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), atEnd ? bar->maximum() : 0);
    }
    reference.setBytes(expected);
    reference.setCursorPosition(0); // brings its scroll bar up to its text now
    reference.verticalScrollBar()->setValue(bar->value());
    reference.viewport()->repaint();
    const auto onScreen = [](TextField *grabbed) {
        QWidget *view = grabbed->viewport();
        const QPoint at = view->mapTo(grabbed->window(), QPoint(0, 0));
        return grabbed->screen()
            ->grabWindow(grabbed->window()->winId(), at.x(), at.y(), view->width(), view->height())
            .toImage();
    };
    QTRY_COMPARE(onScreen(field), onScreen(&reference));
}

void TextFieldTest::wheelScrolls()
{
    ShownField shown(TextField::Lines::Multi, {200, 80});
    QVERIFY(shown.ready());
    TextField &field = shown.field;
    QByteArray lines;
    for (int k = 0; k < 50; ++k)
        lines.append("line\r\n");
    field.setBytes(lines);
    // Setting the text leaves the view at the top, so a value above 0 later can only come from the
    // wheel.
    QCOMPARE(field.verticalScrollBar()->value(), 0);
    const QPoint centre = field.viewport()->rect().center();
    // A turn of one notch: 120 units is the usual step of a wheel, and the minus sign means
    // towards the user, which scrolls down. There is no pixel distance, as with a plain mouse, so
    // the field has to work from the angle.
    QWheelEvent wheel(centre, field.viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(field.viewport(), &wheel);
    QVERIFY(field.verticalScrollBar()->value() > 0);
}

void TextFieldTest::userEditsAcrossBlocks_data()
{
    // The rows come from the helpers of the text store, so the field is tried with the positions
    // and lengths used for the storage itself. They provide the columns position, count and
    // inserted that the test fetches.
    AcrossBlocksRows();
}

void TextFieldTest::userEditsAcrossBlocks()
{
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, count);
    QFETCH(QByteArray, inserted);
    const QByteArray text = AcrossBlocksText();
    QByteArray expected = text;
    expected.replace(position, count, inserted);

    // The user's edit: select, then paste or delete.
    SpillPool pool;
    TextField field(pool, TextField::Lines::Multi);
    field.setBytes(text);
    field.setSelection(position, count);
    QSignalSpy changed(&field, &TextField::changed);
    if (inserted.isEmpty()) {
        QTest::keyClick(&field, Qt::Key_Delete);
    } else {
        QGuiApplication::clipboard()->setText(TextFromBytes(inserted));
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    }
    QVERIFY(field.bytes() == expected);
    QCOMPARE(changed.count(), 1);
}

// Supplies main() with the application object that widgets, clipboard and events need, and runs
// the slots of the class. The include after it brings in the code that moc generates for a class
// with Q_OBJECT declared in a source file; without it the program does not link.
QTEST_MAIN(TextFieldTest)
#include "textfield_test.moc"
