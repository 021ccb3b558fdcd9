// The two views of each message and the ASCII decoder, driven by real key events on the
// shown window: a key released in a message field rebuilds its partner; the decoder's two
// change handlers write each other.

#include "app/mainwindow.h"
#include "shownwindow.h"
#include "codetext/conversions.h"
#include "textfield/textfield.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Table texts are UTF-8 std::string literals, so that they may hold code 0 ("A\0"s).
QString text(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QStringList texts(std::initializer_list<std::string> utf8)
{
    QStringList list;
    for (const std::string &t : utf8)
        list << text(t);
    return list;
}

const char *const CodeToolTip = "ASCII CODING IN DECIMAL VALUE";

} // namespace

class EditorsTest : public QObject
{
    Q_OBJECT

    RecordingAttention attention;
    std::unique_ptr<MainWindow> window;

    TextField *field(const QString &name) const { return window->findChild<TextField *>(name); }

    void focus(TextField *f)
    {
        f->setFocus();
        QTRY_VERIFY(f->hasFocus());
    }

    // One key: a character, or a named key in angle brackets.
    static void press(TextField *f, const QString &key)
    {
        static const std::pair<const char *, Qt::Key> named[] = {
            {"<Enter>", Qt::Key_Return}, {"<Backspace>", Qt::Key_Backspace}, {"<Delete>", Qt::Key_Delete},
            {"<Left>", Qt::Key_Left},    {"<Right>", Qt::Key_Right},         {"<Home>", Qt::Key_Home},
            {"<End>", Qt::Key_End},      {"<Shift>", Qt::Key_Shift},         {"<Control>", Qt::Key_Control},
        };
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
            const char16_t u = c.toUpper().unicode();
            const Qt::Key code = u >= 0x20 && u < 0x7F ? Qt::Key(u) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, f, code, QString(c), Qt::NoModifier);
        }
    }

    // Pasting as the context menu does: over the selection, with no key.
    static void pasteOver(TextField *f, const QString &clip)
    {
        QGuiApplication::clipboard()->setText(clip);
        f->selectAll();
        f->paste();
    }

private slots:
    void init()
    {
        attention.shown.clear();
        window = ShowWindow(attention);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanup() { window.reset(); }

    void keys_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("partnerName");
        QTest::addColumn<QString>("fieldStart");
        QTest::addColumn<QString>("partnerStart");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("partnerAfterEachKey");
        QTest::addColumn<QString>("fieldAfter");

        struct Row
        {
            const char *name, *field, *partner;
            std::string fieldStart, partnerStart;
            std::initializer_list<std::string> keys, partnerAfter;
            std::string fieldAfter;
        };
        const Row rows[] = {
            {"A then B, message 1", "Txt_TX_A", "Txt_TX", "", "", {"A", "B"}, {"65 ", "65 66 "}, "AB"},
            {"A then B, message 2", "Txt_TX_A_1", "Txt_TX_1", "", "", {"A", "B"}, {"65 ", "65 66 "}, "AB"},
            {"code page characters", "Txt_TX_A", "Txt_TX", "", "", {"é", "€", "ÿ"},
             {"233 ", "233 128 ", "233 128 255 "}, "é€ÿ"},
            {"65 66 a digit at a time, message 1", "Txt_TX", "Txt_TX_A", "", "",
             {"6", "5", " ", "6", "6", " "}, {"", "", "A", "A", "A", "AB"}, "65 66 "},
            {"65 66 a digit at a time, message 2", "Txt_TX_1", "Txt_TX_A_1", "", "",
             {"6", "5", " ", "6", "6", " "}, {"", "", "A", "A", "A", "AB"}, "65 66 "},
            {"codes above 127", "Txt_TX", "Txt_TX_A", "", "", {"1", "2", "8", " "}, {"", "", "", "€"}, "128 "},
            {"fractions round half to even", "Txt_TX", "Txt_TX_A", "", "",
             {"6", "5", ".", "5", " ", "6", "6", ".", "5", " "}, {"", "", "", "", "B", "B", "B", "B", "B", "BB"},
             "65.5 66.5 "},
            {"arrow in a character field", "Txt_TX_A", "Txt_TX", "AB", "065 66 7", {"<Left>"}, {"65 66 "}, "AB"},
            {"Right in a character field", "Txt_TX_A_1", "Txt_TX_1", "AB", "065 66 7", {"<Right>"}, {"65 66 "}, "AB"},
            {"Shift in a character field", "Txt_TX_A", "Txt_TX", "AB", "065 66 7", {"<Shift>"}, {"65 66 "}, "AB"},
            {"Control in a code field", "Txt_TX", "Txt_TX_A", "65 66 7", "xyz", {"<Control>"}, {"AB"}, "65 66 7"},
            {"deleting the characters", "Txt_TX_A", "Txt_TX", "AB", "65 66 ",
             {"<End>", "<Backspace>", "<Backspace>"}, {"65 66 ", "65 ", ""}, ""},
            {"deleting all the codes", "Txt_TX_1", "Txt_TX_A_1", "65 66 ", "AB",
             {"<SelectAll>", "<Delete>"}, {"AB", ""}, ""},
            {"Enter in a character field", "Txt_TX_A", "Txt_TX", "", "", {"A", "<Enter>"},
             {"65 ", "65 13 10 "}, "A\r\n"},
            {"Enter in a code field joins the token", "Txt_TX", "Txt_TX_A", "", "",
             {"6", "<Enter>", "5", " "}, {"", "", "", "\x06"}, "6\r\n5 "},
            {"a space first", "Txt_TX", "Txt_TX_A", "", "", {" ", "6", "5", " "}, {"\0"s, "\0"s, "\0"s, "\0A"s}, " 65 "},
            {"two spaces", "Txt_TX", "Txt_TX_A", "", "", {"6", "5", " ", " "}, {"", "", "A", "A\0"s}, "65  "},
        };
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
        typedIn->setText(fieldStart);
        partner->setText(partnerStart);
        focus(typedIn);
        QCOMPARE(keys.size(), partnerAfterEachKey.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            press(typedIn, keys[i]);
            QVERIFY2(partner->text() == partnerAfterEachKey[i],
                     qPrintable(QStringLiteral("after key %1 (%2): %3").arg(i + 1).arg(keys[i],
                                CodeTextFromCharacters(partner->text()))));
        }
        QCOMPARE(typedIn->text(), fieldAfter);
    }

    // Every byte through both views and back.
    void everyCodeBothWays()
    {
        const QByteArray all = AllBytes();
        const QByteArray codeText = CodeTextOf(all);

        window->Txt_TX->setBytes(codeText);
        focus(window->Txt_TX);
        press(window->Txt_TX, QStringLiteral("<End>"));
        QCOMPARE(window->Txt_TX_A->bytes(), all);

        window->Txt_TX->clear();
        focus(window->Txt_TX_A);
        press(window->Txt_TX_A, QStringLiteral("<End>"));
        QCOMPARE(window->Txt_TX->bytes(), codeText);
    }

    void changeWithoutKey_data()
    {
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("partnerName");
        QTest::addColumn<bool>("byPaste");
        QTest::addColumn<QString>("newText");
        QTest::newRow("paste into a character field") << "Txt_TX_A" << "Txt_TX" << true << "XY";
        QTest::newRow("paste into a code field") << "Txt_TX_1" << "Txt_TX_A_1" << true << "88 89 ";
        QTest::newRow("program writes a character field") << "Txt_TX_A_1" << "Txt_TX_1" << false << "XY";
        QTest::newRow("program writes a code field") << "Txt_TX" << "Txt_TX_A" << false << "88 89 ";
    }

    // A change without a key rebuilds nothing; a key in the partner then rebuilds the
    // changed field from the partner, discarding the change.
    void changeWithoutKey()
    {
        QFETCH(QString, fieldName);
        QFETCH(QString, partnerName);
        QFETCH(bool, byPaste);
        QFETCH(QString, newText);

        TextField *changed = field(fieldName);
        TextField *partner = field(partnerName);
        focus(changed);
        const QString typed = fieldName.contains(QLatin1String("_A")) ? QStringLiteral("A") : QStringLiteral("65 ");
        typeText(changed, typed);
        const QString partnerBefore = partner->text();
        QVERIFY(!partnerBefore.isEmpty());

        if (byPaste)
            pasteOver(changed, newText);
        else
            changed->setText(newText);
        QCOMPARE(changed->text(), newText);
        QCOMPARE(partner->text(), partnerBefore);

        focus(partner);
        press(partner, QStringLiteral("<End>"));
        QCOMPARE(partner->text(), partnerBefore);
        QCOMPARE(changed->text(), typed);
    }

    void failingToken_data()
    {
        QTest::addColumn<QString>("codeName");
        QTest::addColumn<QString>("charactersName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("token");
        QTest::newRow("256") << "Txt_TX" << "Txt_TX_A" << "65 256 66 " << "A" << "256";
        QTest::newRow("-1") << "Txt_TX" << "Txt_TX_A" << "65 66 -1 67 " << "AB" << "-1";
        QTest::newRow("the first token") << "Txt_TX_1" << "Txt_TX_A_1" << "300 65 " << "" << "300";
        QTest::newRow("255.5 rounds to 256") << "Txt_TX_1" << "Txt_TX_A_1" << "65 255.5 " << "A" << "255.5";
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
        auto typeOver = [&](const QString &keys) {
            focus(codes);
            press(codes, QStringLiteral("<SelectAll>"));
            typeText(codes, keys);
        };
        auto checkMarked = [&] {
            QCOMPARE(codes->text(), typed);
            QCOMPARE(characters->text(), shown);
            QVERIFY2(codes->toolTip().contains(QLatin1Char('"') + token + QLatin1Char('"')),
                     qPrintable(codes->toolTip()));
            QVERIFY(codes->palette().color(QPalette::Base) != normalBase);
        };
        auto checkUnmarked = [&] {
            QCOMPARE(codes->toolTip(), QLatin1String(CodeToolTip));
            QCOMPARE(codes->palette().color(QPalette::Base), normalBase);
        };

        typeOver(typed);
        checkMarked();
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
        focus(characters);
        press(characters, QStringLiteral("<End>"));
        QCOMPARE(codes->text(), CodeTextFromCharacters(shown));
        checkUnmarked();
    }

    void decoderToggle()
    {
        QVERIFY(!window->Frame4->isVisible());
        QTest::mouseClick(window->Command1, Qt::LeftButton);
        QVERIFY(window->Frame4->isVisible());
        focus(window->Text4);
        typeText(window->Text4, QStringLiteral("Z"));
        QTest::mouseClick(window->Command1, Qt::LeftButton);
        QVERIFY(!window->Frame4->isVisible());
        QCOMPARE(window->Text4->text(), QStringLiteral("Z"));
        QCOMPARE(window->Text3->text(), QStringLiteral("90"));
        QTest::mouseClick(window->Command1, Qt::LeftButton);
        QVERIFY(window->Frame4->isVisible());
        QCOMPARE(window->Text4->text(), QStringLiteral("Z"));
        QCOMPARE(window->Text3->text(), QStringLiteral("90"));
    }

    void decoder_data()
    {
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
        QTest::mouseClick(window->Command1, Qt::LeftButton);
        for (const DecoderStep &step : r.steps) {
            TextField *f = step.field == 'L' ? window->Text4 : window->Text3;
            focus(f);
            switch (step.action) {
            case Type:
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
                press(f, QStringLiteral("<SelectAll>"));
                press(f, QStringLiteral("<Backspace>"));
                break;
            }
        }
        QCOMPARE(window->Text4->text(), text(r.letter));
        QCOMPARE(window->Text3->text(), text(r.code));
        QVERIFY(attention.shown.isEmpty());
    }

private:
    enum Action { Type, TypeAtStart, Paste, Erase };
    struct DecoderStep
    {
        char field;
        Action action;
        std::string text;
    };
    struct DecoderRow
    {
        const char *name;
        std::vector<DecoderStep> steps;
        std::string letter, code;
    };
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
    };
};

QTEST_MAIN(EditorsTest)
#include "editors_test.moc"
