// The window while the disk under the fields' file does not answer (a frozen file
// system, a file server gone): the writer is held, and the window goes on receiving,
// showing and sending; the user is told once that memory grows meanwhile, and when the
// disk answers again the memory that waited goes without any more reception.

#include "app/mainwindow.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/heldwriter.h"
#include "tests/support/pty.h"
#include "tests/support/trace.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/textfield.h"
#include "textstore/backgroundwriter.h"
#include "textstore/spillpool.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class StalledDiskTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch_.path()));
    }

    void windowGoesOnWhileTheDiskDoesNotAnswer()
    {
        Pty pty;
        RecordingAttention attention;
        // A small share of memory and limit, so that a few MB make the disk fall behind.
        SpillPool::Options options;
        options.budget = 1024 * 1024;
        options.behindLimit = 4 * 1024 * 1024;
        const auto window = ShowWindow(attention, pty.path(), TestWrites::OnWriter, options);
        const SpillPool &pool = window.pool();
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
        // Some of it in the fields' file before the disk stops.
        DeliverToWindow(pty, *window, SeededBytes(512 * 1024, 1));
        QTRY_VERIFY(pool.stats().inFile > 0);

        HeldWriter held(window.writer());
        held.hold();
        const QByteArray flood = SeededBytes(3 * 1024 * 1024, 2);
        DeliverToWindow(pty, *window, flood);

        // A Send goes out, and empties the received fields, whose blocks are on their way
        // to the file or in it.
        window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty.read(2), QByteArray("AB"));
        QCOMPARE(window->controls().Txt_RX_A->length(), qsizetype(0));
        const QByteArray after = SeededBytes(2 * 1024 * 1024, 3);
        DeliverToWindow(pty, *window, after);
        QVERIFY2(!held.gaveUp(), "the window waited for a writer that does not answer");
        QVERIFY(pool.stats().behind > 4 * 1024 * 1024);

        QTRY_COMPARE(attention.shown.size(), 1);
        QVERIFY2(attention.shown.first().lines.join(u' ').contains(QStringLiteral("non tiene il passo")),
                 qPrintable(attention.shown.first().lines.join(u' ')));

        // The disk answers: what waited goes to the file with nothing more received.
        held.release();
        QTRY_COMPARE_WITH_TIMEOUT(pool.stats().behind, qint64(0), 30000);
        QCOMPARE(window->controls().Txt_RX_A->bytes(), after);
        QCOMPARE(window->controls().Txt_RX->bytes(), CodeTextOf(after));
        const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
        QVERIFY(tally.wellFormed);
        QCOMPARE(tally.sent, QByteArray("AB"));
        QVERIFY(tally.received.endsWith(after));
        QCOMPARE(attention.shown.size(), 1);
    }

private:
    QTemporaryDir scratch_;
};

QTEST_MAIN(StalledDiskTest)
#include "stalleddisk_test.moc"
