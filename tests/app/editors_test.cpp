// The two views of each message and the ASCII decoder, driven by real events on the shown
// window: a key released in a message field rebuilds its partner, and so does a change
// the user makes without a key (the menu, a drop, a middle click, undo and redo); codes
// that read otherwise than they say are marked; the decoder's two change handlers write
// each other.

#include "app/mainwindow.h"
#include "codetext/conversions.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/widgets/shownwindow.h"
#include "tests/support/widgets/useractions.h"
#include "textfield/textfield.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;

using namespace std::string_literals;

namespace {

// Table texts are UTF-8 std::string literals, so that they may hold code 0 ("A\0"s).
QString text(const std::string &utf8)
{
    // The size goes along with the pointer, because a bare pointer would end the text at the first
    // code 0: "A\0"s has to give two characters, not one.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QStringList texts(std::initializer_list<std::string> utf8)
{
    QStringList list;
    for (const std::string &t : utf8)
        list << text(t);
    return list;
}

// The tooltip the code fields have from the start. The tests compare against it to show that a
// mark never takes its place.
const char *const CodeToolTip = "ASCII CODING IN DECIMAL VALUE";

// The ways to change a field that changeByTheUserWithoutAKey() can perform; each needs its own
// case in the switch there.
enum class UserChange { MenuPaste, MenuCut, MenuUndo, MenuRedo, Drop, MiddleClick };
// The result a row expects. None has no counterpart in the mark kinds compared below, so it is
// checked through isMarked().
enum class Mark { None, Warning, Refusal };

} // namespace

// Lets QTest::addColumn and QFETCH carry the enums. The macro specializes a template of Qt, so it
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(UserChange)
Q_DECLARE_METATYPE(Mark)

class EditorsTest : public QObject
{
    Q_OBJECT

    RecordingAttention attention;
    // Made anew by init() for each row and released by cleanup(), so no row sees the texts or the
    // undo history of another. Declared after attention, which it is given, and so destroyed
    // before it.
    ShownWindow window;

    // Finds a field by its object name. findChild() answers null for an unknown name and the
    // callers use the result at once, so the names in the tables must be exactly those of the
    // window.
    TextField *field(const QString &name) const { return window->findChild<TextField *>(name); }

    void focus(TextField *f)
    {
        // Focus arrives through the event loop, so it is waited for. If it never comes, the macro
        // returns from this helper alone; the test is marked as failed, but its caller goes on.
        f->setFocus();
        QTRY_VERIFY(f->hasFocus());
    }

    // One key: a character, or a named key in angle brackets.
    static void press(TextField *f, const QString &key)
    {
        // A key found here is sent by its code. Anything else falls through to typeText() and is
        // typed literally, so a misspelled "<Ende>" would put six characters into the field.
        static const std::pair<const char *, Qt::Key> named[] = {
            {"<Enter>", Qt::Key_Return}, {"<Backspace>", Qt::Key_Backspace}, {"<Delete>", Qt::Key_Delete},
            {"<Left>", Qt::Key_Left},    {"<Right>", Qt::Key_Right},         {"<Home>", Qt::Key_Home},
            {"<End>", Qt::Key_End},      {"<Shift>", Qt::Key_Shift},         {"<Control>", Qt::Key_Control},
        };
        // A combination and not a single key, so it cannot stand in the table below.
        if (key == QLatin1String("<SelectAll>")) {
            QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
            return;
        }
        for (const auto &[name, code] : named) {
            if (key == QLatin1String(name)) {
                QTest::keyClick(f, code);
                return;
            }
        }
        typeText(f, key);
    }

    // Typed characters, each a key press and release carrying it as its text (any
    // character of the code page, not only Latin-1).
    static void typeText(TextField *f, const QString &typed)
    {
        for (QChar c : typed) {
            // Qt names letter keys by their capitals: "a" (0x61) becomes "A" (0x41), which is
            // Qt::Key_A.
            const char16_t u = c.toUpper().unicode();
            // Digits, the space and plain letters have key codes equal to their ASCII value. For
            // "é" the capital is 0xC9, outside that range, so the key is unknown and only the
            // event's text carries the character.
            const Qt::Key code = u >= 0x20 && u < 0x7F ? Qt::Key(u) : Qt::Key_unknown;
            // Click sends a press and then a release. Both matter: the press inserts the text, and
            // the release rebuilds the partner.
            QTest::sendKeyEvent(QTest::Click, f, code, QString(c), Qt::NoModifier);
        }
    }

    // Pasting as the context menu does: over the selection, with no key.
    static void pasteOver(TextField *f, const QString &clip)
    {
        QGuiApplication::clipboard()->setText(clip);
        f->selectAll();
        // Called directly, so no key release follows; whatever the partner shows afterwards comes
        // from the change itself.
        f->paste();
    }

private slots:
    void init()
    {
        // Emptied for each row, so that a later check of shown.isEmpty() speaks of this row alone.
        attention.shown.clear();
        window = ShowWindow(attention);
        window->activateWindow();
        // A field gets keyboard focus only in an active window, so focus() depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Qt Test calls this after a failed row too, so the next init() never finds an old window.
    void cleanup() { window.reset(); }

    void keys_data()
    {
        // keys and partnerAfterEachKey run in parallel: entry i of the second is the partner's
        // text after entry i of the first.
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("partnerName");
        QTest::addColumn<QString>("fieldStart");
        QTest::addColumn<QString>("partnerStart");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("partnerAfterEachKey");
        QTest::addColumn<QString>("fieldAfter");

        // Holds a row in plain C++ types, so that the table can be written with braces; the loop
        // at the end converts it for Qt Test.
        struct Row
        {
            const char *name, *field, *partner;
            std::string fieldStart, partnerStart;
            std::initializer_list<std::string> keys, partnerAfter;
            std::string fieldAfter;
        };
        // Codes count only once a space closes them: "6" and "65" show nothing, "65 " shows A, and
        // "65 6" still shows A. A space with no digits before it is an empty token and reads as
        // code 0. Halves go to the even neighbour, so 65.5 and 66.5 both give 66, B. Where the
        // partner starts as "065 66 7" or "xyz", it differs from what a rebuild writes, so a key
        // that alters no text must be seen to rebuild it all the same.
        const Row rows[] = {
            {"A then B, message 1", "Txt_TX_A", "Txt_TX", "", "", {"A", "B"}, {"65 ", "65 66 "}, "AB"},
            {"A then B, message 2", "Txt_TX_A_1", "Txt_TX_1", "", "", {"A", "B"}, {"65 ", "65 66 "}, "AB"},
            {"code page characters",
             "Txt_TX_A",
             "Txt_TX",
             "",
             "",
             {"é", "€", "ÿ"},
             {"233 ", "233 128 ", "233 128 255 "},
             "é€ÿ"},
            {"65 66 a digit at a time, message 1",
             "Txt_TX",
             "Txt_TX_A",
             "",
             "",
             {"6", "5", " ", "6", "6", " "},
             {"", "", "A", "A", "A", "AB"},
             "65 66 "},
            {"65 66 a digit at a time, message 2",
             "Txt_TX_1",
             "Txt_TX_A_1",
             "",
             "",
             {"6", "5", " ", "6", "6", " "},
             {"", "", "A", "A", "A", "AB"},
             "65 66 "},
            {"codes above 127", "Txt_TX", "Txt_TX_A", "", "", {"1", "2", "8", " "}, {"", "", "", "€"}, "128 "},
            {"fractions round half to even",
             "Txt_TX",
             "Txt_TX_A",
             "",
             "",
             {"6", "5", ".", "5", " ", "6", "6", ".", "5", " "},
             {"", "", "", "", "B", "B", "B", "B", "B", "BB"},
             "65.5 66.5 "},
            {"arrow in a character field", "Txt_TX_A", "Txt_TX", "AB", "065 66 7", {"<Left>"}, {"65 66 "}, "AB"},
            {"Right in a character field", "Txt_TX_A_1", "Txt_TX_1", "AB", "065 66 7", {"<Right>"}, {"65 66 "}, "AB"},
            {"Shift in a character field", "Txt_TX_A", "Txt_TX", "AB", "065 66 7", {"<Shift>"}, {"65 66 "}, "AB"},
            {"Control in a code field", "Txt_TX", "Txt_TX_A", "65 66 7", "xyz", {"<Control>"}, {"AB"}, "65 66 7"},
            {"deleting the characters",
             "Txt_TX_A",
             "Txt_TX",
             "AB",
             "65 66 ",
             {"<End>", "<Backspace>", "<Backspace>"},
             {"65 66 ", "65 ", ""},
             ""},
            {"deleting all the codes",
             "Txt_TX_1",
             "Txt_TX_A_1",
             "65 66 ",
             "AB",
             {"<SelectAll>", "<Delete>"},
             {"AB", ""},
             ""},
            {"Enter in a character field",
             "Txt_TX_A",
             "Txt_TX",
             "",
             "",
             {"A", "<Enter>"},
             {"65 ", "65 13 10 "},
             "A\r\n"},
            {"Enter in a code field joins the token",
             "Txt_TX",
             "Txt_TX_A",
             "",
             "",
             {"6", "<Enter>", "5", " "},
             {"", "", "", "\x06"},
             "6\r\n5 "},
            {"a space first",
             "Txt_TX",
             "Txt_TX_A",
             "",
             "",
             {" ", "6", "5", " "},
             {"\0"s, "\0"s, "\0"s, "\0A"s},
             " 65 "},
            {"two spaces", "Txt_TX", "Txt_TX_A", "", "", {"6", "5", " ", " "}, {"", "", "A", "A\0"s}, "65  "},
        };
        // The values must follow the order and the types of the columns above.
        for (const Row &r : rows)
            QTest::newRow(r.name) << QString::fromLatin1(r.field) << QString::fromLatin1(r.partner)
                                  << text(r.fieldStart) << text(r.partnerStart) << texts(r.keys)
                                  << texts(r.partnerAfter) << text(r.fieldAfter);
    }

    void keys()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, partnerName);
        QFETCH(QString, fieldStart);
        QFETCH(QString, partnerStart);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, partnerAfterEachKey);
        QFETCH(QString, fieldAfter);

        TextField *typedIn = field(fieldName);
        TextField *partner = field(partnerName);
        // setText() counts as a change by the program and rebuilds nothing, so both start texts
        // stand as given until the first key, even where they do not match each other.
        typedIn->setText(fieldStart);
        partner->setText(partnerStart);
        focus(typedIn);
        // Compared before the loop, which reads both lists by one index.
        QCOMPARE(keys.size(), partnerAfterEachKey.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            press(typedIn, keys[i]);
            // The failure message shows the partner as codes, because texts such as "\x06" or one
            // with code 0 in it could not be read in the output.
            QVERIFY2(partner->text() == partnerAfterEachKey[i],
                     qPrintable(QStringLiteral("after key %1 (%2): %3")
                                    .arg(i + 1)
                                    .arg(keys[i], CodeTextFromCharacters(partner->text()))));
        }
        QCOMPARE(typedIn->text(), fieldAfter);
    }

    // Every byte through both views and back.
    void everyCodeBothWays()
    {
        // Two halves: from the codes to the characters, then from those characters back to the
        // codes. The second half uses the characters that the first one produced.
        const QByteArray all = AllBytes();
        const QByteArray codeText = CodeTextOf(all);

        window->controls().Txt_TX->setBytes(codeText);
        focus(window->controls().Txt_TX);
        // setBytes() rebuilds nothing by itself. End changes no text, but its release makes the
        // partner follow.
        press(window->controls().Txt_TX, QStringLiteral("<End>"));
        QCOMPARE(window->controls().Txt_TX_A->bytes(), all);

        // Emptied by the program, which leaves the characters alone, so the codes compared below
        // can only come from the rebuild.
        window->controls().Txt_TX->clear();
        focus(window->controls().Txt_TX_A);
        press(window->controls().Txt_TX_A, QStringLiteral("<End>"));
        QCOMPARE(window->controls().Txt_TX->bytes(), codeText);
    }

    // One row for each direction: a character field overwritten, and a code field overwritten.
    void changeByTheProgram_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("partnerName");
        QTest::addColumn<QString>("newText");
        QTest::newRow("program writes a character field") << "Txt_TX_A_1"
                                                          << "Txt_TX_1"
                                                          << "XY";
        QTest::newRow("program writes a code field") << "Txt_TX"
                                                     << "Txt_TX_A"
                                                     << "88 89 ";
    }

    // A change by the program rebuilds nothing; a key in the partner then rebuilds the
    // changed field from the partner, discarding the change.
    void changeByTheProgram()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, partnerName);
        QFETCH(QString, newText);

        TextField *changed = field(fieldName);
        TextField *partner = field(partnerName);
        focus(changed);
        // The field's kind is taken from its name: "_A" occurs in Txt_TX_A and Txt_TX_A_1, which
        // hold characters, and not in Txt_TX or Txt_TX_1, which hold codes. Either text stands for
        // the one byte 65.
        const QString typed = fieldName.contains(QLatin1String("_A")) ? QStringLiteral("A") : QStringLiteral("65 ");
        typeText(changed, typed);
        const QString partnerBefore = partner->text();
        // Were the partner empty, finding it unchanged below would prove little.
        QVERIFY(!partnerBefore.isEmpty());

        changed->setText(newText);
        QCOMPARE(changed->text(), newText);
        QCOMPARE(partner->text(), partnerBefore);

        focus(partner);
        // In the first row the field went from "A" to "XY" while its partner kept "65 ". The key
        // in the partner writes "A" back, and XY is gone.
        press(partner, QStringLiteral("<End>"));
        QCOMPARE(partner->text(), partnerBefore);
        QCOMPARE(changed->text(), typed);
    }

    // typed goes in by keys first, so that each change meets a field with content and an undo
    // history. argument is the text pasted or dropped, and is empty for the changes that need
    // none.
    void changeByTheUserWithoutAKey_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("partnerName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<UserChange>("change");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<QString>("partnerAfter");

        QTest::newRow("Incolla in a character field") << "Txt_TX_A"
                                                      << "Txt_TX"
                                                      << "A" << UserChange::MenuPaste << "XY"
                                                      << "AXY"
                                                      << "65 88 89 ";
        QTest::newRow("Incolla in a code field") << "Txt_TX_1"
                                                 << "Txt_TX_A_1"
                                                 << "65 " << UserChange::MenuPaste << "88 89 "
                                                 << "65 88 89 "
                                                 << "AXY";
        QTest::newRow("Taglia in a character field") << "Txt_TX_A_1"
                                                     << "Txt_TX_1"
                                                     << "AB" << UserChange::MenuCut << ""
                                                     << "A"
                                                     << "65 ";
        // The cut takes the last character, which is the space after 66. Without it 66 is no
        // longer a finished code, so the partner falls from AB to A.
        QTest::newRow("Taglia in a code field") << "Txt_TX"
                                                << "Txt_TX_A"
                                                << "65 66 " << UserChange::MenuCut << ""
                                                << "65 66"
                                                << "A";
        // "AB" was typed without a break and goes in one undo step.
        QTest::newRow("Annulla in a character field") << "Txt_TX_A"
                                                      << "Txt_TX"
                                                      << "AB" << UserChange::MenuUndo << ""
                                                      << ""
                                                      << "";
        // Codes are undone one at a time, since a space ends a step: "65 66 " goes back to "65 "
        // and not to an empty field.
        QTest::newRow("Annulla in a code field") << "Txt_TX_1"
                                                 << "Txt_TX_A_1"
                                                 << "65 66 " << UserChange::MenuUndo << ""
                                                 << "65 "
                                                 << "A";
        QTest::newRow("Ripeti in a character field") << "Txt_TX_A_1"
                                                     << "Txt_TX_1"
                                                     << "AB" << UserChange::MenuRedo << ""
                                                     << "AB"
                                                     << "65 66 ";
        // The line break arrives as two characters, so the partner gets both 13 and 10 between the
        // codes of B and C.
        QTest::newRow("a drop into a character field") << "Txt_TX_A"
                                                       << "Txt_TX"
                                                       << "A" << UserChange::Drop << "B\r\nC"
                                                       << "AB\r\nC"
                                                       << "65 66 13 10 67 ";
        QTest::newRow("a drop into a code field") << "Txt_TX"
                                                  << "Txt_TX_A"
                                                  << "65 " << UserChange::Drop << "66 "
                                                  << "65 66 "
                                                  << "AB";
        QTest::newRow("a middle click into a character field") << "Txt_TX_A_1"
                                                               << "Txt_TX_1"
                                                               << "A" << UserChange::MiddleClick << "Z"
                                                               << "AZ"
                                                               << "65 90 ";
    }

    // Rebuilt as a key's release would have: the partner follows the change at once.
    void changeByTheUserWithoutAKey()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, partnerName);
        QFETCH(QString, typed);
        QFETCH(UserChange, change);
        QFETCH(QString, argument);
        QFETCH(QString, fieldAfter);
        QFETCH(QString, partnerAfter);

        TextField *changed = field(fieldName);
        TextField *partner = field(partnerName);
        focus(changed);
        typeText(changed, typed);
        // Confirms the start before the change, so that a failure further down belongs to the
        // change and not to the typing.
        QCOMPARE(changed->text(), typed);
        // The menu entries are picked by their Italian captions, so a changed caption makes
        // PickFromMenu() fail here.
        switch (change) {
        case UserChange::MenuPaste:
            QGuiApplication::clipboard()->setText(argument);
            QVERIFY(PickFromMenu(*changed, QStringLiteral("Incolla")));
            break;
        case UserChange::MenuCut:
            // Cutting needs a selection; this selects just the last character.
            changed->setSelection(changed->length() - 1, 1);
            QVERIFY(PickFromMenu(*changed, QStringLiteral("Taglia")));
            break;
        case UserChange::MenuUndo:
            QVERIFY(PickFromMenu(*changed, QStringLiteral("Annulla")));
            break;
        case UserChange::MenuRedo:
            // There is nothing to redo before an undo. The partner must be empty at this point, so
            // that its final text can only come from the redo.
            QTest::keyClick(changed, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(partner->text(), QString());
            QVERIFY(PickFromMenu(*changed, QStringLiteral("Ripeti")));
            break;
        case UserChange::Drop:
            // The expected texts have the dropped text after the typed one, so the point must lie
            // at the end of the text.
            DropText(*changed, argument, EndPoint(*changed));
            break;
        case UserChange::MiddleClick:
            if (!MiddleClickPaste(*changed, argument, EndPoint(*changed)))
                QSKIP("this platform has no X selection (offscreen has none): a middle click pastes nothing");
            break;
        }
        QCOMPARE(changed->text(), fieldAfter);
        // Read at once, without waiting for events: the partner has to be rebuilt within the
        // change itself.
        QVERIFY2(partner->text() == partnerAfter, qPrintable(CodeTextFromCharacters(partner->text())));
    }

    // Each entry of keys has one expected text for the field and one for its partner, at the same
    // index.
    void undoAndRedoWithThePartnerFollowing_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("partnerName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("fieldAfterEachKey");
        QTest::addColumn<QStringList>("partnerAfterEachKey");

        // Two steps back, then two forward, using each of the two redo shortcuts once.
        const QStringList undoRedo = {QStringLiteral("Ctrl+Z"), QStringLiteral("Ctrl+Z"),
                                      QStringLiteral("Ctrl+Shift+Z"), QStringLiteral("Ctrl+Y")};
        QTest::newRow("words in a character field, message 1")
            << "Txt_TX_A"
            << "Txt_TX"
            << "AB C" << undoRedo << QStringList{u"AB "_s, u""_s, u"AB "_s, u"AB C"_s}
            << QStringList{u"65 66 32 "_s, u""_s, u"65 66 32 "_s, u"65 66 32 67 "_s};
        QTest::newRow("codes in a code field, message 2")
            << "Txt_TX_1"
            << "Txt_TX_A_1"
            << "65 66 " << undoRedo << QStringList{u"65 "_s, u""_s, u"65 "_s, u"65 66 "_s}
            << QStringList{u"A"_s, u""_s, u"A"_s, u"AB"_s};
        // Both deletions touch only the second code: "65 66 " loses its space, then a digit.
        // Unfinished, it does not count, so the partner shows A all the way while the field itself
        // changes at each key.
        QTest::newRow("a deletion in a code field, message 1")
            << "Txt_TX"
            << "Txt_TX_A"
            << "65 66 " << QStringList{u"Backspace"_s, u"Backspace"_s, u"Ctrl+Z"_s, u"Ctrl+Y"_s}
            << QStringList{u"65 66"_s, u"65 6"_s, u"65 66"_s, u"65 6"_s} << QStringList{u"A"_s, u"A"_s, u"A"_s, u"A"_s};
    }

    void undoAndRedoWithThePartnerFollowing()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, partnerName);
        QFETCH(QString, typed);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, fieldAfterEachKey);
        QFETCH(QStringList, partnerAfterEachKey);

        TextField *typedIn = field(fieldName);
        TextField *partner = field(partnerName);
        focus(typedIn);
        typeText(typedIn, typed);
        for (qsizetype k = 0; k < keys.size(); ++k) {
            // Parses the name into a key and its modifiers. Each entry is a single combination, so
            // element 0 is the whole of it.
            const QKeySequence sequence(keys[k]);
            const QKeyCombination combination = sequence[0];
            QTest::keyClick(typedIn, combination.key(), combination.keyboardModifiers());
            QCOMPARE(typedIn->text(), fieldAfterEachKey[k]);
            QVERIFY2(partner->text() == partnerAfterEachKey[k],
                     qPrintable(QStringLiteral("after %1: %2").arg(keys[k], CodeTextFromCharacters(partner->text()))));
        }
    }

    void undoInEveryEditableField_data()
    {
        QTest::addColumn<QString>("fieldName");
        // Every field the user edits: the trace log is the program's alone.
        for (const char *name : {"Txt_TX", "Txt_TX_A", "Txt_TX_1", "Txt_TX_A_1", "Txt_tmp_12", "Txt_repetitive",
                                 "Txt_tmp_rep", "Txt_RX", "Txt_RX_A", "Text3", "Text4"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Typed, undone with Ctrl+Z, redone with Ctrl+Y, undone from the menu, redone with
    // Ctrl+Shift+Z.
    void undoInEveryEditableField()
    {
        QFETCH(QString, fieldName);
        TextField *f = field(fieldName);
        // The list includes Text3 and Text4, which sit in a panel that starts hidden, and a hidden
        // field cannot take focus. The click does no harm to the other rows.
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton); // the decoder shown
        focus(f);
        const QString before = f->text(); // the sequencer's fields start with a value
        // Puts the cursor behind any start value, so the digit is appended and typed below is
        // right.
        press(f, QStringLiteral("<End>"));
        typeText(f, QStringLiteral("7"));
        const QString typed = before + QLatin1Char('7');
        QCOMPARE(f->text(), typed);
        QTest::keyClick(f, Qt::Key_Z, Qt::ControlModifier);
        // Undo must stop at the start value and not empty the field: a text set by the program is
        // no step of the user's.
        QCOMPARE(f->text(), before);
        QTest::keyClick(f, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(f->text(), typed);
        QVERIFY(PickFromMenu(*f, QStringLiteral("Annulla")));
        QCOMPARE(f->text(), before);
        QTest::keyClick(f, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f->text(), typed);
    }

    // A warning is for a token that reads as a code other than it seems to say; a refusal is for a
    // number that names no byte. Mere rounding gets no mark: 2.5 gives 2, -0.4 gives 0, 105.4
    // gives 105, which is "i". Each descriptionLines entry must be found, but further lines may
    // stand beside it.
    void codesThatReadOtherwiseAreMarked_data()
    {
        QTest::addColumn<QString>("codeName");
        QTest::addColumn<QString>("charactersName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QStringList>("descriptionLines");

        QTest::newRow("plain codes") << "Txt_TX"
                                     << "Txt_TX_A"
                                     << "65 66 "
                                     << "AB" << Mark::None << QStringList();
        // Written unusually, but with the values 65, 66 and 67 they appear to have, so there is
        // nothing to warn of.
        QTest::newRow("leading zeros and signs") << "Txt_TX_1"
                                                 << "Txt_TX_A_1"
                                                 << "065 +66 67.0 "
                                                 << "ABC" << Mark::None << QStringList();
        // Reading stops at the first character that does not belong to a decimal number: 0 is
        // read, and "x41" is left over.
        QTest::newRow("0x41") << "Txt_TX"
                              << "Txt_TX_A"
                              << "0x41 " << text("\0"s) << Mark::Warning << QStringList{u"«0x41» si legge 0"_s};
        QTest::newRow("FF") << "Txt_TX_1"
                            << "Txt_TX_A_1"
                            << "FF " << text("\0"s) << Mark::Warning << QStringList{u"«FF» si legge 0"_s};
        // 41 is read as decimal, which is ")"; as hexadecimal it would have been 65, "A".
        QTest::newRow("41h") << "Txt_TX"
                             << "Txt_TX_A"
                             << "41h "
                             << ")" << Mark::Warning << QStringList{u"«41h» si legge 41"_s};
        QTest::newRow("65x among plain codes") << "Txt_TX"
                                               << "Txt_TX_A"
                                               << "66 65x 67 "
                                               << "BAC" << Mark::Warning << QStringList{u"«65x» si legge 65"_s};
        // A plain number that only rounds, an empty token: no mark.
        QTest::newRow("2.5") << "Txt_TX_1"
                             << "Txt_TX_A_1"
                             << "2.5 -0.4 105.4 +7 " << text("\x02\0i\x07"s) << Mark::None << QStringList();
        QTest::newRow("two spaces") << "Txt_TX"
                                    << "Txt_TX_A"
                                    << "65  " << text("A\0"s) << Mark::None << QStringList();
        // 73 has no space behind it, so only 72, "H", counts. The warning tells of the tail that
        // will not be sent.
        QTest::newRow("digits after the last space")
            << "Txt_TX_1"
            << "Txt_TX_A_1"
            << "72 73"
            << "H" << Mark::Warning << QStringList{u"«73» non viene spedito: manca lo spazio dopo"_s};
        // Every token concerned gets a line of its own; 65 between them gets none.
        QTest::newRow("several") << "Txt_TX"
                                 << "Txt_TX_A"
                                 << "0x41 65 FF " << text("\0A\0"s) << Mark::Warning
                                 << QStringList{u"«0x41» si legge 0"_s, u"«FF» si legge 0"_s};
        // A code that names no byte refuses the send: the refusal's mark, which tells of
        // the rest too.
        QTest::newRow("256 and 0x41") << "Txt_TX"
                                      << "Txt_TX_A"
                                      << "0x41 256 " << text("\0"s) << Mark::Refusal
                                      << QStringList{u"«0x41» si legge 0"_s};
        // The refused token comes first, so no character is shown. With no lines listed, the row
        // checks the kind of mark and the unchanged tooltip only.
        QTest::newRow("256") << "Txt_TX_1"
                             << "Txt_TX_A_1"
                             << "256 "
                             << "" << Mark::Refusal << QStringList();
    }

    // The mark follows the code text as it is typed, and goes when the codes are written
    // afresh from the characters.
    void codesThatReadOtherwiseAreMarked()
    {
        QFETCH(QString, codeName);
        QFETCH(QString, charactersName);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(Mark, mark);
        QFETCH(QStringList, descriptionLines);

        TextField *codes = field(codeName);
        TextField *characters = field(charactersName);
        focus(codes);
        typeText(codes, typed);
        QCOMPARE(characters->text(), shown);
        // Each kind is compared exactly, so a warning shown as a refusal fails just as a missing
        // mark does.
        switch (mark) {
        case Mark::None:
            QVERIFY(!codes->isMarked());
            QCOMPARE(codes->toolTip(), QLatin1String(CodeToolTip));
            break;
        case Mark::Warning:
            QCOMPARE(codes->markKind(), TextField::MarkKind::Warning);
            break;
        case Mark::Refusal:
            QCOMPARE(codes->markKind(), TextField::MarkKind::Refusal);
            break;
        }
        // Told where the keyboard reaches it; the tooltip stays the field's own.
        QCOMPARE(codes->toolTip(), QLatin1String(CodeToolTip));
        // Split into lines so that a whole line has to match; a piece of a longer sentence would
        // not do.
        const QStringList lines = codes->accessibleDescription().split(QLatin1Char('\n'));
        for (const QString &line : descriptionLines)
            QVERIFY2(lines.contains(line), qPrintable(codes->accessibleDescription()));
        // The line at the field's foot names them too.
        for (const QString &line : descriptionLines)
            QVERIFY2(codes->markLine().contains(line), qPrintable(codes->markLine()));
        // The mark is the only sign given while typing: nothing may have reached the recorder.
        QVERIFY(attention.shown.isEmpty());

        focus(characters);
        press(characters, QStringLiteral("<End>"));
        // The codes are written from the characters shown, in plain form. Where the field held "66
        // 65x 67 " it now holds "66 65 67 ", and what followed a refused code is dropped.
        QCOMPARE(codes->text(), CodeTextFromCharacters(shown));
        QVERIFY(!codes->isMarked());
    }

    void tooLongWhileTyping_data()
    {
        QTest::addColumn<QString>("typedIn"); // where the 262nd goes: "codes" or "characters"
        QTest::newRow("a 262nd character") << "characters";
        QTest::newRow("a 262nd code") << "codes";
    }

    // A message of more codes than it holds is marked on its code field as soon as either
    // view changes, before Send, and unmarked as soon as it holds no more than 261 again,
    // whichever view is edited.
    void tooLongWhileTyping()
    {
        QFETCH(QString, typedIn);

        // The mark is expected on the code field in both rows, even when the extra character goes
        // into the other view.
        TextField *codes = field(QStringLiteral("Txt_TX"));
        TextField *characters = field(QStringLiteral("Txt_TX_A"));
        // Taken before anything is marked, as the colour to compare with later.
        const QColor normalBase = codes->palette().color(QPalette::Base);
        // A check that fails in here returns from the lambda only. The callers therefore ask
        // currentTestFailed() where going on would bury the first failure under others.
        auto checkMarked = [&](bool marked) {
            QCOMPARE(codes->isMarked(), marked);
            if (!marked) {
                QCOMPARE(codes->palette().color(QPalette::Base), normalBase);
                return;
            }
            QCOMPARE(codes->markKind(), TextField::MarkKind::Refusal);
            QCOMPARE(codes->markLine(), QStringLiteral("Troppo lungo: 262 codici, al massimo 261"));
            QVERIFY(codes->palette().color(QPalette::Base) != normalBase);
        };

        focus(characters);
        // Exactly the limit, put in at once: 261 is still allowed, so no mark may appear.
        pasteOver(characters, QString(261, u'A'));
        QCOMPARE(codes->text(), QStringLiteral("65 ").repeated(261));
        checkMarked(false);
        // At the end of the text, which wraps over several rows.
        auto focusAtEnd = [&](TextField *f) {
            focus(f);
            // Sets the position directly, because End stops at the end of the current row.
            f->setCursorPosition(f->text().size());
        };
        if (typedIn == QLatin1String("characters")) {
            focusAtEnd(characters);
            typeText(characters, QStringLiteral("B"));
        } else {
            focusAtEnd(codes);
            // The space belongs to it: without it the 262nd code would not count and nothing would
            // be over the limit.
            typeText(codes, QStringLiteral("66 "));
        }
        // From here both rows hold the same message, whichever view was typed in.
        QCOMPARE(characters->text(), QString(261, u'A') + u'B');
        checkMarked(true);
        if (QTest::currentTestFailed())
            return;
        // Painting must not disturb the mark or its text, so the same checks are made again after
        // it.
        codes->repaint();
        checkMarked(true);
        if (QTest::currentTestFailed())
            return;

        // The other view brings it back within the limit.
        TextField *other = typedIn == QLatin1String("characters") ? codes : characters;
        // In the character field a single Backspace removes the whole B. In the code field it
        // removes only a space, which is why that branch needs more keys.
        focusAtEnd(other);
        press(other, QStringLiteral("<Backspace>"));
        if (other == codes) {
            // "66" without its space is no token: 261 codes, the tail warned of.
            QCOMPARE(codes->markKind(), TextField::MarkKind::Warning);
            // These two take off the digits of 66, so that no unfinished tail is left to warn of.
            press(codes, QStringLiteral("<Backspace>"));
            press(codes, QStringLiteral("<Backspace>"));
        }
        QCOMPARE(characters->text(), QString(261, u'A'));
        checkMarked(false);
        QVERIFY(attention.shown.isEmpty());
    }

    // shown is what the character field holds at the end: the codes before the failing token, and
    // nothing from it or after it, even where good codes follow.
    void failingToken_data()
    {
        QTest::addColumn<QString>("codeName");
        QTest::addColumn<QString>("charactersName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("token");
        QTest::newRow("256") << "Txt_TX"
                             << "Txt_TX_A"
                             << "65 256 66 "
                             << "A"
                             << "256";
        // 67 is a good code, but it stands after -1 and so is not shown.
        QTest::newRow("-1") << "Txt_TX"
                            << "Txt_TX_A"
                            << "65 66 -1 67 "
                            << "AB"
                            << "-1";
        QTest::newRow("the first token") << "Txt_TX_1"
                                         << "Txt_TX_A_1"
                                         << "300 65 "
                                         << ""
                                         << "300";
        // Halves go to the even neighbour, so 255.5 becomes 256, one more than a byte can hold.
        QTest::newRow("255.5 rounds to 256") << "Txt_TX_1"
                                             << "Txt_TX_A_1"
                                             << "65 255.5 "
                                             << "A"
                                             << "255.5";
    }

    // The characters up to the failing token are shown, the code field keeps what was
    // typed, and its tooltip names the token until a rebuild finds nothing wrong.
    void failingToken()
    {
        QFETCH(QString, codeName);
        QFETCH(QString, charactersName);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, token);

        TextField *codes = field(codeName);
        TextField *characters = field(charactersName);
        const QColor normalBase = codes->palette().color(QPalette::Base);
        // Replaces the text by keys, since setText() would rebuild nothing and leave the mark as
        // it was.
        auto typeOver = [&](const QString &keys) {
            focus(codes);
            press(codes, QStringLiteral("<SelectAll>"));
            typeText(codes, keys);
        };
        // The token is looked for in two places, in straight quotes in the accessible description
        // and in «» on the mark line. The code text must be just what was typed.
        auto checkMarked = [&] {
            QCOMPARE(codes->text(), typed);
            QCOMPARE(characters->text(), shown);
            QVERIFY2(codes->accessibleDescription().contains(QLatin1Char('"') + token + QLatin1Char('"')),
                     qPrintable(codes->accessibleDescription()));
            QCOMPARE(codes->markLine(), QStringLiteral("Codice non valido: «%1»").arg(token));
            QVERIFY(codes->palette().color(QPalette::Base) != normalBase);
        };
        // All traces must be gone together: an empty description and the normal colour, with the
        // tooltip still the field's own.
        auto checkUnmarked = [&] {
            QCOMPARE(codes->toolTip(), QLatin1String(CodeToolTip));
            QCOMPARE(codes->accessibleDescription(), QString());
            QCOMPARE(codes->palette().color(QPalette::Base), normalBase);
        };

        typeOver(typed);
        checkMarked();
        // The failed check returned only from the lambda; this ends the test itself.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(attention.shown.isEmpty());

        // Mended in the code field.
        typeOver(QStringLiteral("66 "));
        QCOMPARE(characters->text(), QStringLiteral("B"));
        checkUnmarked();
        if (QTest::currentTestFailed())
            return;

        // Or replaced from the character field.
        typeOver(typed);
        checkMarked();
        if (QTest::currentTestFailed())
            return;
        // The characters hold only what came before the failing token. For "65 256 66 " that is A,
        // so the key writes the codes afresh as "65 ", and 256 is gone with the 66 after it.
        focus(characters);
        press(characters, QStringLiteral("<End>"));
        QCOMPARE(codes->text(), CodeTextFromCharacters(shown));
        checkUnmarked();
    }

    // The same button shows and hides the decoder's panel. Hiding must not clear it: the letter
    // typed and the code written for it, 90 for Z, are still there when hidden and when shown
    // again.
    void decoderToggle()
    {
        QVERIFY(!window->controls().Frame4->isVisible());
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        QVERIFY(window->controls().Frame4->isVisible());
        // The panel must be visible by now, or the field could not take focus.
        focus(window->controls().Text4);
        typeText(window->controls().Text4, QStringLiteral("Z"));
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        QVERIFY(!window->controls().Frame4->isVisible());
        QCOMPARE(window->controls().Text4->text(), QStringLiteral("Z"));
        QCOMPARE(window->controls().Text3->text(), QStringLiteral("90"));
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        QVERIFY(window->controls().Frame4->isVisible());
        QCOMPARE(window->controls().Text4->text(), QStringLiteral("Z"));
        QCOMPARE(window->controls().Text3->text(), QStringLiteral("90"));
    }

    void decoder_data()
    {
        // A row carries only its index into DecoderRows, since DecoderRow is not a type that Qt
        // Test columns know.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(DecoderRows)); ++i)
            QTest::newRow(DecoderRows[i].name) << i;
    }

    // Each row: steps on the letter field (L) or the code field (C); the last is the one
    // the row is about.
    void decoder()
    {
        QFETCH(int, row);
        const DecoderRow &r = DecoderRows[row];
        // The window is new for each row and its panel hidden, so one click shows it.
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        // Only the state after the last step is compared, so the steps before it are mere
        // preparation.
        for (const DecoderStep &step : r.steps) {
            // Any letter other than L means the code field.
            TextField *f = step.field == 'L' ? window->controls().Text4 : window->controls().Text3;
            focus(f);
            switch (step.action) {
            case Type:
                // Moves the cursor to the end first, so the text is appended whatever the earlier
                // steps left behind.
                press(f, QStringLiteral("<End>"));
                typeText(f, text(step.text));
                break;
            case TypeAtStart:
                press(f, QStringLiteral("<Home>"));
                typeText(f, text(step.text));
                break;
            case Paste:
                pasteOver(f, text(step.text));
                break;
            case Erase:
                // Done with keys, so the field's own undo can bring the text back, as the last row
                // needs.
                press(f, QStringLiteral("<SelectAll>"));
                press(f, QStringLiteral("<Backspace>"));
                break;
            case Undo:
                QTest::keyClick(f, Qt::Key_Z, Qt::ControlModifier);
                break;
            }
        }
        QCOMPARE(window->controls().Text4->text(), text(r.letter));
        QCOMPARE(window->controls().Text3->text(), text(r.code));
        // Text that names no character must not be reported through the recorder either.
        QVERIFY(attention.shown.isEmpty());
    }

    // A code that names no letter leaves the letter as it was, and the code field says so:
    // tinted, described, and on a line below it in the panel, clear of the other controls.
    void decoderMarksACodeThatNamesNoLetter()
    {
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        TextField *codes = window->controls().Text3;
        focus(codes);
        // Typed digit by digit, each one decoded at once: "3" gives character 3, "30" gives
        // character 30, and "300" names none. That is why the letter is expected to be character
        // 30.
        typeText(codes, QStringLiteral("300"));
        QCOMPARE(window->controls().Text4->text(), QString(QChar(30)));
        QCOMPARE(codes->markKind(), TextField::MarkKind::Refusal);
        QVERIFY(codes->accessibleDescription().startsWith(QStringLiteral("«300» non è un codice da 0 a 255")));
        QLabel *line = window->controls().Text3_mark;
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Codice non valido"));
        // The label's geometry is measured in the panel's coordinates, as is contentsRect(), so
        // the two can be compared directly.
        QVERIFY(window->controls().Frame4->contentsRect().contains(line->geometry()));
        // Direct children only: the geometry of deeper widgets is relative to their own parents
        // and could not be compared with the line's.
        for (QWidget *other : window->controls().Frame4->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (other != line)
                QVERIFY2(!other->geometry().intersects(line->geometry()), qPrintable(other->objectName()));
        // No second line inside the small field.
        QVERIFY(!codes->findChild<QLabel *>(QStringLiteral("markLine"))
                || !codes->findChild<QLabel *>(QStringLiteral("markLine"))->isVisible());

        // Back to "30", which is a code again, so the mark and the line's text both have to go.
        press(codes, QStringLiteral("<Backspace>"));
        QCOMPARE(codes->text(), QStringLiteral("30"));
        QVERIFY(!codes->isMarked());
        QCOMPARE(line->text(), QString());
    }

private:
    // Unscoped, so that the rows below can name the actions without a prefix.
    enum Action { Type, TypeAtStart, Paste, Erase, Undo };
    // One user action. field is L for the letter or C for the code; text is not used by Erase and
    // Undo, which pass an empty one.
    struct DecoderStep
    {
        char field;
        Action action;
        std::string text;
    };
    // letter and code are the texts the two fields must hold after all the steps; std::string lets
    // them contain code 0.
    struct DecoderRow
    {
        const char *name;
        std::vector<DecoderStep> steps;
        std::string letter, code;
    };
    // Only the first letter is decoded, so "AB" shows 65. A field is rewritten only if its value
    // differs: with A shown, typing a 0 before 65 leaves "065", but "065" pasted over X changes
    // the letter, which writes "65" back. Likewise "XY" sets the code to 88, which cuts the letter
    // to X, while "BCD" beside 66 stays whole. Typed, 256 passes through 2 and 25, so the letter
    // ends as "\x19"; pasted at once, it leaves Q alone.
    static inline const DecoderRow DecoderRows[] = {
        {"A into the empty letter field", {{'L', Type, "A"}}, "A", "65"},
        {"B after it", {{'L', Type, "A"}, {'L', Type, "B"}}, "AB", "65"},
        {"XY pasted over the letter, code showing another", {{'L', Type, "A"}, {'L', Paste, "XY"}}, "X", "88"},
        {"letter pasted whose code is already shown", {{'C', Type, "66"}, {'L', Paste, "BCD"}}, "BCD", "66"},
        {"6 into the empty code field", {{'C', Type, "6"}}, "\x06", "6"},
        {"then 5", {{'C', Type, "6"}, {'C', Type, "5"}}, "A", "65"},
        {"3 then 2", {{'C', Type, "3"}, {'C', Type, "2"}}, " ", "32"},
        {"065 pasted while the letter holds X", {{'L', Type, "X"}, {'C', Paste, "065"}}, "A", "65"},
        {"+65 with spaces, pasted", {{'L', Type, "X"}, {'C', Paste, " +65 "}}, "A", "65"},
        {"65.5 rounds to 66", {{'L', Type, "X"}, {'C', Paste, "65.5"}}, "B", "66"},
        {"a 0 in front of 65 whose letter is A", {{'L', Type, "A"}, {'C', TypeAtStart, "0"}}, "A", "065"},
        {"0 names code 0", {{'L', Type, "X"}, {'C', Paste, "0"}}, "\0"s, "0"},
        {"emptying the letter field", {{'L', Type, "A"}, {'L', Erase, ""}}, "", "65"},
        {"emptying the code field", {{'L', Type, "A"}, {'C', Erase, ""}}, "A", ""},
        // Text that names no character leaves the letter as it was.
        {"65x", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, "65x"}}, "A", "65x"},
        {"256", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, "256"}}, "\x19", "256"},
        {"256 pasted", {{'L', Type, "Q"}, {'C', Paste, "256"}}, "Q", "256"},
        {"a lone minus", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, "-"}}, "Q", "-"},
        {"a lone plus", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, "+"}}, "Q", "+"},
        {"-1", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, "-1"}}, "Q", "-1"},
        {"a space typed first", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, " "}}, "Q", " "},
        {"a space, then 6", {{'L', Type, "Q"}, {'C', Erase, ""}, {'C', Type, " 6"}}, "\x06", "6"},
        // Undone: each field's change handler runs as for any other change.
        {"B undone", {{'L', Type, "A"}, {'L', Type, "B"}, {'L', Undo, ""}}, "A", "65"},
        {"a code undone", {{'L', Type, "A"}, {'C', Erase, ""}, {'C', Type, "66"}, {'C', Undo, ""}}, "B", ""},
        {"an erased code undone", {{'L', Type, "A"}, {'C', Erase, ""}, {'C', Undo, ""}}, "A", "65"},
    };
};

// The tests show real widgets, so they need the full QApplication that this macro creates.
QTEST_MAIN(EditorsTest)
#include "editors_test.moc"
