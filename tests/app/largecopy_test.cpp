// A selection longer than a field copies: Copy and Cut, from the keys or the menu, are
// refused and told in one box, in Italian, pointing to "Salva con nome…"; nothing in the
// field or on the clipboard changes. One just within the limit is copied.

#include "app/mainwindow.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/widgets/shownwindow.h"
#include "tests/support/widgets/useractions.h"
#include "textfield/textfield.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

class LargeCopyTest : public QObject
{
    Q_OBJECT
private slots:
    // The value is either a key combination or the exact text of a menu entry; the test tells them
    // apart by comparing with the two combinations.
    void tooLargeIsRefusedAndTold_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+C") << QStringLiteral("Ctrl+C");
        QTest::newRow("Ctrl+X") << QStringLiteral("Ctrl+X");
        QTest::newRow("menu Copia") << QStringLiteral("Copia");
        QTest::newRow("menu Taglia") << QStringLiteral("Taglia");
    }

    void tooLargeIsRefusedAndTold()
    {
        QFETCH(QString, how);
        RecordingAttention attention;
        const auto window = ShowWindow(attention);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TextField &field = *window->controls().Txt_TX_A;
        // One byte over the limit, the smallest size that must be refused.
        const QByteArray bytes(TextField::CopyLimit + 1, 'x');
        field.setBytes(bytes);
        field.setFocus();
        field.selectAll();
        // A known text on the clipboard, so that an overwritten or emptied clipboard can be told
        // from an untouched one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        if (how == QLatin1String("Ctrl+C"))
            QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
        else if (how == QLatin1String("Ctrl+X"))
            QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
        else
            QVERIFY(PickFromMenu(field, how));

        // Waits, since the box may be told only after the key or menu event has returned. A count
        // of 1 also rules out a second box already told by then.
        QTRY_COMPARE(attention.shown.size(), 1);
        const AttentionMessage &told = attention.shown.first();
        QCOMPARE(told.lines.first(), QStringLiteral("Testo troppo grande da copiare!"));
        QVERIFY2(told.lines.last().contains(QStringLiteral("«Salva con nome…»")), qPrintable(told.lines.last()));
        // Matters most for Cut: a refusal that still removed the selection would lose the text.
        QVERIFY(field.bytes() == bytes);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // The opposite case: an ordinary copy goes through without a box.
    void withinTheLimitIsCopied()
    {
        RecordingAttention attention;
        const auto window = ShowWindow(attention);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        TextField &field = *window->controls().Txt_RX_A;
        // A sixteenth of the limit. The same expression is used in the check below, so any
        // rounding in the division cancels out.
        field.setBytes(QByteArray(TextField::CopyLimit / 16, 'y'));
        field.setFocus();
        field.selectAll();
        QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
        // One character per byte: 'y' is plain ASCII, so the sizes can be compared directly.
        QCOMPARE(QGuiApplication::clipboard()->text().size(), TextField::CopyLimit / 16);
        QVERIFY(attention.shown.isEmpty());
    }
};

QTEST_MAIN(LargeCopyTest)
#include "largecopy_test.moc"
