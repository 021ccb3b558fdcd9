// What a screen reader reads of a text field through Qt's accessibility: its role, its
// text at offsets and between them, the caret and the selection, edits made through the
// editable-text interface, and the changes told as QPlainTextEdit tells them. A large
// field answers with what was asked and no more.
#include "textfield/announcer.h"
#include "textfield/textfield.h"
#include "textfield/textfieldaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// Drives a TextField through the QAccessible interfaces that Qt returns for it, and checks the
// answers against the field's own state or a table of expected values. Changes travel the other
// way: init() installs recordTold() as Qt's update handler, which turns text events into Told
// records in the one list behind told(), and the tests compare that list once the event loop has
// run. Since the list is shared, init() and cleanup() both empty it, and a test that sets up a
// field first empties it again before the change it measures. The SpillPool is declared ahead of
// its fields so that it outlives them.
Q_DECLARE_METATYPE(TextField::Lines)
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

namespace {

// A change or a move as an assistive technology was told of it.
struct Told
{
    QAccessible::Event type;
    // Where the change starts; for a caret event the caret's new offset, for a selection event the
    // selection's start.
    int position;
    // Empty for removals, caret moves and selection changes.
    QString inserted;
    // For a selection event this holds the selection's length instead, so 0 there means that
    // nothing is selected any more.
    qsizetype removed; // characters
    friend bool operator==(const Told &, const Told &) = default;
};

// The update handler is a plain function pointer and can carry no state of its own, so the records
// go to a static list that the tests reach through the same function.
QList<Told> &told()
{
    static QList<Told> events;
    return events;
}

// Copies the wanted values out of the event and keeps no pointer to it, as the event belongs to
// whoever sent it.
void recordTold(QAccessibleEvent *event)
{
    // The event's type tells which subclass it is, so each cast is valid only under its own case.
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        told().append({e->type(), e->changePosition(), e->textInserted(), 0});
        break;
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        // Only the size of the removed text is kept, which is enough to compare and keeps the
        // records small.
        told().append({e->type(), e->changePosition(), {}, e->textRemoved().size()});
        break;
    }
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        told().append({e->type(), e->changePosition(), e->textInserted(), e->textRemoved().size()});
        break;
    }
    case QAccessible::TextCaretMoved:
        told().append({event->type(), static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition(), {}, 0});
        break;
    case QAccessible::TextSelectionChanged: {
        auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        // A selection from 1 to 3 is recorded as position 1 and length 2.
        told().append({e->type(), e->selectionStart(), {}, e->selectionEnd() - e->selectionStart()});
        break;
    }
    // Focus, state and other events are dropped; otherwise showing or focusing a field would add
    // records to the expected sequence.
    default:
        break;
    }
}

// Writes the records as one line, so that a failed QCOMPARE prints both sequences in full. An
// insertion of "ef" at 4 becomes the type in hex followed by @4+"ef"-0.
QString Shown(const QList<Told> &events)
{
    QStringList parts;
    for (const auto &e : events)
        parts
            << QStringLiteral("%1@%2+\"%3\"-%4").arg(int(e.type), 0, 16).arg(e.position).arg(e.inserted).arg(e.removed);
    return parts.join(QLatin1Char(' '));
}

// Null when the field has no accessible interface or that has no text interface. Qt keeps the
// interface and drops it with the field, so the caller must neither delete it nor use it after the
// field is gone.
QAccessibleTextInterface *TextOf(TextField &field)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&field);
    return accessible ? accessible->textInterface() : nullptr;
}

} // namespace

// Lets a QList<Told> be a test data column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Told)

class AccessibleTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // As if an assistive technology were listening: Qt then hands its events on.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        // With a handler installed, Qt calls it in place of the platform's own bridge, so the
        // events end here and reach no real screen reader.
        QAccessible::installUpdateHandler(recordTold);
        told().clear();
    }
    void cleanup()
    {
        // A null handler brings back Qt's default, so nothing is recorded between tests.
        QAccessible::installUpdateHandler(nullptr);
        told().clear();
    }

    void roleAndInterfaces_data()
    {
        QTest::addColumn<TextField::Lines>("lines");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("single-line") << TextField::Lines::Single << true;
        QTest::newRow("multi-line") << TextField::Lines::Multi << true;
        QTest::newRow("disabled, as the tick display") << TextField::Lines::Single << false;
    }

    void roleAndInterfaces()
    {
        QFETCH(TextField::Lines, lines);
        QFETCH(bool, enabled);
        SpillPool pool;
        TextField field(pool, lines);
        field.setEnabled(enabled);
        field.setText(QStringLiteral("AB"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&field);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->textInterface());
        // The editable interface comes and goes with the enabled state, and the editable and
        // readOnly flags must agree with it. The text itself stays readable in a disabled field,
        // as the last check shows.
        QCOMPARE(accessible->editableTextInterface() != nullptr, enabled);
        QCOMPARE(accessible->state().editable, enabled);
        QCOMPARE(accessible->state().readOnly, !enabled);
        QCOMPARE(accessible->state().multiLine, lines == TextField::Lines::Multi);
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("AB"));
    }

    void readsAtOffsets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
        // Picks which of the interface's three reading calls the row is for.
        QTest::addColumn<int>("side"); // -1 before, 0 at, 1 after
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // The offsets are u0 n1 o2, two spaces at 3 and 4, d5 u6 e7, CR 8, LF 9, t10 r11 e12, and
        // the length is 13. Ends are exclusive, so "uno" is 0 to 3.
        const QString words = QStringLiteral("uno  due\r\ntre");
        const auto at = QAccessible::CharBoundary;
        QTest::newRow("character") << words << at << 0 << 1 << "n" << 1 << 2;
        QTest::newRow("character before") << words << at << -1 << 1 << "u" << 0 << 1;
        QTest::newRow("character after") << words << at << 1 << 1 << "o" << 2 << 3;
        QTest::newRow("word") << words << QAccessible::WordBoundary << 0 << 1 << "uno" << 0 << 3;
        // A run of spaces is a unit of its own at a word boundary, as is the CR LF in the row for
        // the word before the last. Walking word by word therefore covers the text without gaps.
        QTest::newRow("spaces between words") << words << QAccessible::WordBoundary << 0 << 3 << "  " << 3 << 5;
        QTest::newRow("word after") << words << QAccessible::WordBoundary << 1 << 1 << "  " << 3 << 5;
        QTest::newRow("word at the end") << words << QAccessible::WordBoundary << 0 << 11 << "tre" << 10 << 13;
        QTest::newRow("word before the last") << words << QAccessible::WordBoundary << -1 << 11 << "\r\n" << 8 << 10;
        // A paragraph takes its CR LF along and ends at 10, while the line in the rows below stops
        // at 8, before the break.
        QTest::newRow("paragraph with its break") << words << QAccessible::ParagraphBoundary << 0 << 2 << "uno  due\r\n"
                                                  << 0 << 10;
        QTest::newRow("paragraph after") << words << QAccessible::ParagraphBoundary << 1 << 2 << "tre" << 10 << 13;
        QTest::newRow("line: the row without its break")
            << words << QAccessible::LineBoundary << 0 << 4 << "uno  due" << 0 << 8;
        QTest::newRow("line after") << words << QAccessible::LineBoundary << 1 << 4 << "tre" << 10 << 13;
        // From offset 12 in "tre" the answer is the row above, 0 to 8; the break between them is
        // not reported as a line.
        QTest::newRow("line before") << words << QAccessible::LineBoundary << -1 << 12 << "uno  due" << 0 << 8;
        // Where there is nothing to read, the text is empty and both offsets are -1, which tells
        // it apart from an empty range at 0.
        QTest::newRow("no line before the first") << words << QAccessible::LineBoundary << -1 << 2 << "" << -1 << -1;
        QTest::newRow("the whole text") << words << QAccessible::NoBoundary << 0 << 5 << words << 0 << 13;
        // The length is given because the second character is a NUL, which would otherwise end the
        // string. The offsets are ESC 0, NUL 1, DEL 2 and the euro sign 3.
        const QString controls = QString::fromLatin1("\x1b\x00\x7f", 3) + QChar(0x20AC);
        QTest::newRow("control characters as they are") << controls << at << 0 << 1 << QString(QChar(0)) << 1 << 2;
        QTest::newRow("code-page character") << controls << at << 0 << 3 << QString(QChar(0x20AC)) << 3 << 4;
    }

    void readsAtOffsets()
    {
        QFETCH(QString, text);
        QFETCH(QAccessible::TextBoundaryType, boundary);
        QFETCH(int, side);
        QFETCH(int, offset);
        QFETCH(QString, expected);
        QFETCH(int, start);
        QFETCH(int, end);

        SpillPool pool;

        TextField field(pool, TextField::Lines::Multi);
        // The line rows expect each paragraph to fit in one row, so the field must be wide enough
        // not to wrap "uno  due".
        field.resize(400, 120);
        field.setText(text);
        QAccessibleTextInterface *reader = TextOf(field);
        QVERIFY(reader);
        // CR and LF count as two characters here, so the offsets match those of the field's text.
        QCOMPARE(reader->characterCount(), text.size());
        // Starting at -2 rather than -1 exposes a call that leaves the offsets unset, since -1 is
        // a valid answer.
        int from = -2;
        int to = -2;
        const QString read = side < 0 ? reader->textBeforeOffset(offset, boundary, &from, &to)
            : side > 0                ? reader->textAfterOffset(offset, boundary, &from, &to)
                                      : reader->textAtOffset(offset, boundary, &from, &to);
        QCOMPARE(read, expected);
        QCOMPARE(from, start);
        QCOMPARE(to, end);
        // The offsets returned must also fetch the same text through text(). A row that finds
        // nothing has no range to ask for.
        if (start >= 0)
            QCOMPARE(reader->text(start, end), expected);
    }

    // A paragraph wider than the field falls into rows; a line is one of them, as shown.
    void linesAreTheRowsShown()
    {
        SpillPool pool;
        TextField field(pool, TextField::Lines::Multi);
        // Narrow on purpose, so that the text has to wrap.
        field.resize(120, 120);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        const QString text = QStringLiteral("alfa beta gamma delta epsilon zeta eta theta");
        field.setText(text);
        // With only one or two rows the loop below would prove little about wrapping.
        QVERIFY(field.visualRowCount() > 2);
        QAccessibleTextInterface *reader = TextOf(field);
        int from = -1;
        int to = -1;
        QString joined;
        // Each pass starts where the last row ended. The check that to is greater than from leaves
        // the function on failure, so an empty row cannot make the loop endless.
        for (int offset = 0; offset < text.size(); offset = to) {
            const QString line = reader->textAtOffset(offset, QAccessible::LineBoundary, &from, &to);
            QCOMPARE(from, offset);
            QVERIFY(to > from);
            // A row breaks after a space, and the space stays with the row it ends; only the last
            // row may end otherwise.
            QVERIFY2(to == text.size() || line.endsWith(QLatin1Char(' ')), qPrintable(line));
            joined += line;
        }
        // Rows that join up to the original text neither overlap nor leave characters out.
        QCOMPARE(joined, text);
        // Each character's place is on the screen, inside the field, in reading order.
        const QRect first = reader->characterRect(0);
        const QRect last = reader->characterRect(text.size() - 1);
        QVERIFY(!first.isEmpty());
        // The last character sits on a lower row, so its top must be further down the screen.
        QVERIFY(last.top() > first.top());
        // One pixel in from the left edge and half way down lies within the first character, away
        // from its neighbours.
        QCOMPARE(reader->offsetAtPoint(first.topLeft() + QPoint(1, first.height() / 2)), 0);
    }

    void characterRectIsWhereTheCharacterIsDrawn_data()
    {
        QTest::addColumn<TextField::Lines>("lines");
        QTest::newRow("single-line") << TextField::Lines::Single;
        QTest::newRow("multi-line") << TextField::Lines::Multi;
    }

    // A character's rectangle is the cell it is drawn in, inside the field's frame: the
    // highlight of a selected character, found in the field's picture, fills it exactly.
    void characterRectIsWhereTheCharacterIsDrawn()
    {
        QFETCH(TextField::Lines, lines);
        SpillPool pool;
        TextField field(pool, lines);
        field.resize(200, lines == TextField::Lines::Multi ? 80 : 30);
        field.show();
        // The highlight is looked up in the palette's active group below, and an inactive window
        // may paint the selection in another colour.
        QApplication::setActiveWindow(&field);
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // With no frame, a rectangle that forgot the frame's offset would still match.
        QVERIFY(field.frameWidth() > 0);
        field.setText(QStringLiteral("alfa beta gamma"));
        // The "e" of "beta", away from the row's start, so that an error in the horizontal offset
        // shows.
        constexpr int Offset = 6;
        field.setSelection(Offset, 1);
        const QImage picture = field.grab().toImage();
        const QRgb highlight = field.palette().color(QPalette::Active, QPalette::Highlight).rgb();
        // A null rectangle united with another gives the other, so the first matching pixel sets
        // the start.
        QRect drawn;
        // Grows the box around the pixels in the highlight colour. The glyph's own pixels differ,
        // but they lie inside the cell and do not change the box.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) == highlight)
                    drawn |= QRect(x, y, 1, 1);
        QVERIFY(!drawn.isEmpty());
        const QRect told = TextOf(field)->characterRect(Offset);
        // characterRect() answers in screen coordinates, so the corner is mapped back to the
        // field's, which the picture uses.
        QCOMPARE(QRect(field.mapFromGlobal(told.topLeft()), told.size()), drawn);
        QCOMPARE(TextOf(field)->offsetAtPoint(told.topLeft() + QPoint(1, told.height() / 2)), Offset);
    }

    void caretAndSelection()
    {
        SpillPool pool;
        TextField field(pool, TextField::Lines::Single);
        field.setText(QStringLiteral("abcdef"));
        QAccessibleTextInterface *reader = TextOf(field);
        field.setCursorPosition(4);
        QCOMPARE(reader->cursorPosition(), 4);
        QCOMPARE(reader->selectionCount(), 0);

        // The field takes a start and a length, the interface a start and an end: 1 and 3 here
        // read back as 1 to 4, with the caret at the end.
        field.setSelection(1, 3);
        int from = -1;
        int to = -1;
        reader->selection(0, &from, &to);
        QCOMPARE(reader->selectionCount(), 1);
        QCOMPARE(std::pair(from, to), std::pair(1, 4));
        QCOMPARE(reader->cursorPosition(), 4);

        // The first argument is the index of the selection, not an offset; 2 to 5 then covers
        // "cde".
        reader->setSelection(0, 2, 5);
        QCOMPARE(field.selectedText(), QStringLiteral("cde"));
        reader->removeSelection(0);
        QCOMPARE(field.selectionLength(), 0);
        reader->setCursorPosition(1);
        QCOMPARE(field.cursorPosition(), 1);
    }

    // The edits apply to "abcd" with exclusive ends, so 1 to 3 is "bc": deleting it leaves "ad",
    // and replacing it gives "aXYd".
    void editsAreTheUsers_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("insert") << "insert"
                                << "abXYcd";
        QTest::newRow("delete") << "delete"
                                << "ad";
        QTest::newRow("replace") << "replace"
                                 << "aXYd";
    }

    // An edit through the interface is the user's: undoable, and told as one made
    // without a key, so that a message's other view follows it.
    void editsAreTheUsers()
    {
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        SpillPool pool;
        TextField field(pool, TextField::Lines::Multi);
        field.setText(QStringLiteral("abcd"));
        // Made after setText(), so it counts the edit alone. One signal is expected even for the
        // replacement, which both removes and inserts.
        QSignalSpy edited(&field, &TextField::editedByUser);
        QAccessibleEditableTextInterface *editor =
            QAccessible::queryAccessibleInterface(&field)->editableTextInterface();
        QVERIFY(editor);
        if (edit == QLatin1String("insert"))
            editor->insertText(2, QStringLiteral("XY"));
        else if (edit == QLatin1String("delete"))
            editor->deleteText(1, 3);
        else
            editor->replaceText(1, 3, QStringLiteral("XY"));
        QCOMPARE(field.text(), expected);
        QCOMPARE(edited.size(), 1);
        // One undo must bring back the whole edit, so a replacement has to be a single step.
        field.undo();
        QCOMPARE(field.text(), QStringLiteral("abcd"));
    }

    void changesAreTold_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<Told>>("expected");
        using E = QAccessible;
        QTest::newRow("append") << "append" << QList<Told>{{E::TextInserted, 4, QStringLiteral("ef"), 0}};
        // Two appends before the next frame become one insertion at 4 with the joined text. No
        // caret move is told, as the caret stays where it was.
        QTest::newRow("appends, told together")
            << "appends" << QList<Told>{{E::TextInserted, 4, QStringLiteral("efgh"), 0}};
        // The caret is still at 4 after the append, so Z goes in before "ef", at 4 as well.
        // Telling the append first keeps the offsets true for a listener that replays the events
        // in order.
        QTest::newRow("an append, then typed: the append told first")
            << "append, type"
            << QList<Told>{{E::TextInserted, 4, QStringLiteral("ef"), 0},
                           {E::TextInserted, 4, QStringLiteral("Z"), 0},
                           {E::TextCaretMoved, 5, {}, 0}};
        // The update removes 6 characters, "abcd" and the appended "ef", so the pending append
        // must have been told by then.
        QTest::newRow("an append, then a new text: the append told first")
            << "append, setText"
            << QList<Told>{{E::TextInserted, 4, QStringLiteral("ef"), 0},
                           {E::TextUpdated, 0, QStringLiteral("xyz"), 6}};
        QTest::newRow("new text") << "setText" << QList<Told>{{E::TextUpdated, 0, QStringLiteral("xyz"), 4}};
        QTest::newRow("cleared") << "clear" << QList<Told>{{E::TextRemoved, 0, {}, 4}};
        QTest::newRow("typed") << "type"
                               << QList<Told>{{E::TextInserted, 4, QStringLiteral("Z"), 0},
                                              {E::TextCaretMoved, 5, {}, 0}};
        // The caret stands at 4, so backspace removes the character at 3 and leaves the caret
        // there.
        QTest::newRow("backspace") << "backspace"
                                   << QList<Told>{{E::TextRemoved, 3, {}, 1}, {E::TextCaretMoved, 3, {}, 0}};
        // Selecting 2 characters from 1 puts the caret at 3. Moving it to 0 then empties the
        // selection, which is told as length 0 ahead of the move.
        QTest::newRow("selected, then moved") << "select"
                                              << QList<Told>{{E::TextSelectionChanged, 1, {}, 2},
                                                             {E::TextCaretMoved, 3, {}, 0},
                                                             {E::TextSelectionChanged, 0, {}, 0},
                                                             {E::TextCaretMoved, 0, {}, 0}};
    }

    void changesAreTold()
    {
        QFETCH(QString, change);
        QFETCH(QList<Told>, expected);
        SpillPool pool;
        TextField field(pool, TextField::Lines::Multi);
        field.resize(300, 100);
        field.show();
        QApplication::setActiveWindow(&field);
        field.setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setText(QStringLiteral("abcd"));
        // Typing and backspace act at the caret, so the expected offsets depend on it being at the
        // end.
        field.setCursorPosition(4);
        // Drops what setting up the field has told, so only the change under test is compared.
        told().clear();
        // The row's name selects its steps by prefix and suffix: "append, type" appends here and
        // then types in the chain below, while plain "append" matches no branch there.
        if (change.startsWith(QLatin1String("append")))
            field.append(QStringLiteral("ef"));
        if (change == QLatin1String("appends"))
            field.append(QStringLiteral("gh"));
        else if (change.endsWith(QLatin1String("setText")))
            field.setText(QStringLiteral("xyz"));
        else if (change == QLatin1String("clear"))
            field.clear();
        else if (change.endsWith(QLatin1String("type")))
            QTest::keyClicks(&field, QStringLiteral("Z"));
        else if (change == QLatin1String("backspace"))
            QTest::keyClick(&field, Qt::Key_Backspace);
        else if (change == QLatin1String("select")) {
            field.setSelection(1, 2);
            field.setCursorPosition(0);
        }
        // What the program appends is told with its next frame.
        QTRY_COMPARE(Shown(told()), Shown(expected));
    }

    // What the program appends is said through the announcer while the field has the
    // focus, at the pace of SpeechPace: what comes while the last is being said follows
    // once it has been; nothing is said of a field without the focus.
    void appendsAreSaidWhileFocused()
    {
        SpillPool pool;
        // The fields are children of this window but live on the stack after it, so they are
        // destroyed first and the window does not delete them.
        QWidget window;
        TextField field(pool, TextField::Lines::Multi, &window);
        TextField other(pool, TextField::Lines::Single, &window);
        other.move(0, 130);
        Announcer announcer(&window);
        field.speakAppendsThrough(&announcer);
        other.speakAppendsThrough(&announcer);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field.setFocus();
        // The append is spoken only with the focus, so a failure to get it must stop the test here
        // and not look like a silent announcer.
        QVERIFY(field.hasFocus());

        QElapsedTimer clock;
        // Started ahead of the first append, so the time measured is at least as long as the pause
        // since that was said.
        clock.start();
        field.appendBytes("CIAO MONDO\r\n");
        // The first text is said at once, with no event loop turn, and without its line break.
        QCOMPARE(announcer.message(), QStringLiteral("CIAO MONDO"));
        field.appendBytes("OK\r\n");
        field.appendBytes("FINE\r\n");
        // Unless this machine stopped the test for longer than the pause (the two are
        // then said apart).
        if (clock.elapsed() < SpeechPace::LeastGap) {
            QCOMPARE(announcer.message(), QStringLiteral("CIAO MONDO"));
            // The two held lines come out as one message, joined by a space in place of the break.
            QTRY_COMPARE_WITH_TIMEOUT(announcer.message(), QStringLiteral("OK FINE"), 10000);
        }
        // Holds in either case: said together or apart, the last message ends with the last line.
        QTRY_VERIFY_WITH_TIMEOUT(announcer.message().endsWith(QStringLiteral("FINE")), 10000);

        other.setFocus();
        field.appendBytes("ignorato");
        // Waits past the longest pause that could hold the text back, so that speech merely
        // delayed would show up.
        QTest::qWait(int(SpeechPace::LeastGap) + 200);
        QVERIFY(announcer.message().endsWith(QStringLiteral("FINE")));
        // The pause has run out by now, so this is said at once; the trailing space is left off.
        other.appendBytes("79 75 ");
        QCOMPARE(announcer.message(), QStringLiteral("79 75"));
    }

    // A field of 64 MB answers with what was asked, and an answer or a change told carries
    // at most QueryLimit characters.
    void largeFieldAnswersWithWhatIsAsked()
    {
        SpillPool pool;
        TextField field(pool, TextField::Lines::Multi);
        field.resize(300, 100);
        // A line is 1,002 characters with its break. 2,048 of them make a chunk of 2,052,096, and
        // 32 chunks with "fine" come to 65,667,076.
        const QByteArray line = QByteArray(1000, 'x') + "\r\n";
        QByteArray chunk;
        for (int k = 0; k < 2048; ++k)
            chunk += line;
        for (int k = 0; k < 32; ++k)
            field.appendBytes(chunk);
        field.appendBytes("fine");
        const qsizetype size = field.length();
        QVERIFY(size > 64 * 1000 * 1000);
        // All of it told at once, as it came together.
        QTRY_COMPARE(told().size(), 1);
        QCOMPARE(told().first().position, 0);
        // The insertion is told from 0 but its text is cut at the limit, so a listener has to ask
        // for the rest.
        QCOMPARE(told().first().inserted.size(), TextFieldAccessible::QueryLimit);

        QAccessibleTextInterface *reader = TextOf(field);
        QCOMPARE(reader->characterCount(), int(size));
        int from = -1;
        int to = -1;
        // Two before the end lies inside the closing "fine", which is both the last word and the
        // last row. The paragraph before it is a full line with its break.
        QCOMPARE(reader->textAtOffset(int(size) - 2, QAccessible::WordBoundary, &from, &to), QStringLiteral("fine"));
        QCOMPARE(reader->textAtOffset(int(size) - 2, QAccessible::LineBoundary, &from, &to), QStringLiteral("fine"));
        QCOMPARE(reader->textBeforeOffset(int(size) - 2, QAccessible::ParagraphBoundary, &from, &to),
                 QString::fromLatin1(line));
        // The last 6 characters are the CR LF and "fine", so a range near the end is read from the
        // right place.
        QCOMPARE(reader->text(int(size) - 6, int(size)), QStringLiteral("\r\nfine"));
        // An end of -1 asks for the rest of the text, and the answer stops at the limit.
        QCOMPARE(reader->text(0, -1).size(), TextFieldAccessible::QueryLimit);
        QCOMPARE(QAccessible::queryAccessibleInterface(&field)->text(QAccessible::Value).size(),
                 TextFieldAccessible::QueryLimit);
        // A word longer than the reach is read within it.
        QCOMPARE(reader->textAtOffset(500, QAccessible::WordBoundary, &from, &to), QString(1000, QLatin1Char('x')));
        // The text has no sentence marks, so the sentence is the line with its break, 1,002
        // characters. Only the size is compared, as the lines are alike.
        QCOMPARE(reader->textAtOffset(int(size) / 2, QAccessible::SentenceBoundary, &from, &to).size(), line.size());
    }
};

// Makes a full QApplication, which the widgets and the accessibility calls need.
QTEST_MAIN(AccessibleTest)
#include "accessible_test.moc"
