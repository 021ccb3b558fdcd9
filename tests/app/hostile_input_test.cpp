// Hostile and huge input at every field and selector of the window: megabytes pasted
// or set, every code 0 to 255, characters far outside the code page. Nothing crashes or
// hangs, each field holds what the code page makes of the input, and a message's other
// view is rebuilt from it exactly.

#include "app/mainwindow.h"
#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/pty.h"
#include "tests/support/widgets/shownwindow.h"
#include "tests/support/widgets/windowonpty.h"
#include "textfield/textfield.h"

#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The characters U+0000 to U+00FF.
QString everyCode()
{
    return QString::fromLatin1(AllBytes());
}

const QString FarOutside = QStringLiteral(u"\u4E2D\U0001F600\uFFFD") + QChar(char16_t(0xD800)) + u'A';

// About four million characters of everything at once.
QString megabytes()
{
    const QString piece = everyCode() + TextFromBytes(QByteArray(1, char(0x80))) + FarOutside;
    QString text;
    while (text.size() < 4 * 1024 * 1024)
        text.append(piece);
    return text;
}

// What the code page makes of a text, one user-visible character at a time: the
// character itself when the code page holds it, else one "?"; a character beyond
// 16 bits (a surrogate pair) is one character, a lone surrogate is one as well.
QString codePageOf(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k].isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate()) {
            result.append(u'?');
            ++k;
        } else {
            result.append(ByteFromCharacter(text[k]) ? text[k] : QChar(u'?'));
        }
    }
    return result;
}

QString codeTextOf(const QString &characters)
{
    QByteArray codes;
    AppendCodeTextOfBytes(BytesFromText(characters), codes);
    return TextFromBytes(codes);
}

} // namespace

class HostileInputTest : public QObject, private WindowOnPty
{
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(openWindow());
        window->Command1_Click(); // the decoder's fields, shown
    }
    void cleanup() { closeWindow(); }

    void everyField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("paste");
        const char *fields[] = {"Txt_TX",    "Txt_TX_A",   "Txt_TX_1",   "Txt_TX_A_1",     "Txt_RX",
                                "Txt_RX_A",  "Text_debug", "Txt_tmp_12", "Txt_repetitive", "Txt_tmp_rep",
                                "Txt_Timer", "Text4",      "Text3"};
        const std::pair<const char *, QString> inputs[] = {
            {"megabytes", megabytes()}, {"codes 0 to 255", everyCode()}, {"far outside", FarOutside}};
        for (const char *field : fields) {
            for (const auto &[inputName, input] : inputs) {
                QTest::addRow("%s, %s, set", field, inputName) << QString::fromLatin1(field) << input << false;
                // A disabled field takes no keys, and the trace log takes no paste.
                if (qstrcmp(field, "Txt_Timer") != 0 && qstrcmp(field, "Text_debug") != 0)
                    QTest::addRow("%s, %s, pasted", field, inputName) << QString::fromLatin1(field) << input << true;
            }
        }
    }

    void everyField()
    {
        QFETCH(QString, field);
        QFETCH(QString, input);
        QFETCH(bool, paste);
        auto *target = window->findChild<TextField *>(field);
        QVERIFY(target);
        // The decoder's fields and the sequence counter run a change handler that writes
        // back; what they hold afterwards is that handler's, not the paste's.
        const bool keepsText = field != u"Text3" && field != u"Text4" && field != u"Txt_Timer";
        if (paste) {
            target->clear();
            target->setFocus();
            QGuiApplication::clipboard()->setText(input);
            QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        } else {
            target->setText(input);
        }
        if (keepsText)
            QCOMPARE(target->text(), codePageOf(input));
        if (paste && field == u"Txt_TX_A")
            QCOMPARE(window->controls().Txt_TX->text(), codeTextOf(codePageOf(input)));
        if (paste && field == u"Txt_TX_A_1")
            QCOMPARE(window->controls().Txt_TX_1->text(), codeTextOf(codePageOf(input)));
        QVERIFY(attention.shown.isEmpty() || !keepsText);
    }

    void megabytesOfCodesRebuildTheCharacters_data()
    {
        QTest::addColumn<QString>("codeField");
        QTest::addColumn<QString>("characterField");
        QTest::newRow("message 1") << "Txt_TX"
                                   << "Txt_TX_A";
        QTest::newRow("message 2") << "Txt_TX_1"
                                   << "Txt_TX_A_1";
    }

    void megabytesOfCodesRebuildTheCharacters()
    {
        QFETCH(QString, codeField);
        QFETCH(QString, characterField);
        auto *codes = window->findChild<TextField *>(codeField);
        const QString characters = codePageOf(megabytes()).left(1024 * 1024);
        codes->clear();
        codes->setFocus();
        QGuiApplication::clipboard()->setText(codeTextOf(characters));
        QTest::keyClick(codes, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window->findChild<TextField *>(characterField)->text(), characters);
    }

    void selectorsRefuseNonsenseAtConnect_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("input");
        for (const char *selector : {"Combo1", "Combo2", "Combo3", "Combo4", "Combo5"}) {
            QTest::addRow("%s, megabytes", selector) << QString::fromLatin1(selector) << megabytes();
            QTest::addRow("%s, codes 0 to 255", selector) << QString::fromLatin1(selector) << everyCode();
            QTest::addRow("%s, far outside", selector) << QString::fromLatin1(selector) << FarOutside;
        }
    }

    void selectorsRefuseNonsenseAtConnect()
    {
        QFETCH(QString, selector);
        QFETCH(QString, input);
        auto *combo = window->findChild<QComboBox *>(selector);
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QGuiApplication::clipboard()->setText(input);
        QTest::keyClick(combo, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(!combo->currentText().isEmpty());
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY(!window->controls().MSComm1->portOpen());
        QVERIFY(window->controls().cmdConnect->isVisible());
    }
};

QTEST_MAIN(HostileInputTest)
#include "hostile_input_test.moc"
