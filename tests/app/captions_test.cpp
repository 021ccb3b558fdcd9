// Every caption of the window fits its control: the whole caption on a button, each word
// on a label (which wraps at spaces). Run twice: with the fonts of the machine, where the
// window is drawn in Liberation Sans as measured, and with DejaVu Sans alone, the family a
// system without Liberation falls back to, which is wider (QUENDAL_EXPECT_FAMILY names the
// family each run must get, so that the second does draw the fallback).

#include "app/mainwindow.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/widgets/shownwindow.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>

class CaptionsTest : public QObject
{
    Q_OBJECT

    RecordingAttention attention;
    ShownWindow window;

private slots:
    void initTestCase()
    {
        window = ShowWindow(attention);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanupTestCase() { window.reset(); }

    void drawnInTheExpectedFamily()
    {
        const QString expected = qEnvironmentVariable("QUENDAL_EXPECT_FAMILY");
        if (expected.isEmpty())
            QSKIP("QUENDAL_EXPECT_FAMILY not set");
        QCOMPARE(QFontInfo(window->controls().Cmd_start_send->font()).family(), expected);
    }

    void buttonsShowTheirCaptionsWhole()
    {
        for (const QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->text().isEmpty())
                continue;
            // Over the margins, never over the frame.
            const int room = button->width()
                - 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            const int width = button->fontMetrics().horizontalAdvance(button->text());
            QVERIFY2(width <= room,
                     qPrintable(QStringLiteral("%1 \"%2\": %3 px in %4 px")
                                    .arg(button->objectName(), button->text())
                                    .arg(width)
                                    .arg(room)));
        }
    }

    void labelsShowEveryWordWhole()
    {
        for (const QLabel *label : window->findChildren<QLabel *>()) {
            const QStringList words = label->wordWrap() ? label->text().split(u' ', Qt::SkipEmptyParts)
                                                        : QStringList{label->text()};
            for (const QString &word : words) {
                const int width = label->fontMetrics().horizontalAdvance(word);
                QVERIFY2(width <= label->contentsRect().width(),
                         qPrintable(QStringLiteral("%1 \"%2\": %3 px in %4 px")
                                        .arg(label->objectName(), word)
                                        .arg(width)
                                        .arg(label->contentsRect().width())));
            }
        }
    }
};

QTEST_MAIN(CaptionsTest)
#include "captions_test.moc"
