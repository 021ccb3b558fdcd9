// The window while the disk refuses the file that the received text goes to once memory's
// share is used up: the user is told once, in a box of its own after the reception that
// met the refusal, and every byte received before and after is in the fields.

#include "app/mainwindow.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/pty.h"
#include "tests/support/trace.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/textfield.h"
#include "textstore/spillpool.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class StoreNoticeTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // No cache directory and no temporary directory can hold the file: a regular
        // file stands where each should be.
        QVERIFY(scratch_.isValid());
        QFile file(scratch_.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(file.fileName() + QStringLiteral("/cache")));
        qputenv("TMPDIR", QFile::encodeName(file.fileName() + QStringLiteral("/tmp")));
    }

    void refusedDiskIsToldOnceAndLosesNothing()
    {
        Pty pty;
        RecordingAttention attention;
        SpillPool::Options options;
        options.budget = 256 * 1024;
        const auto window = ShowWindow(attention, pty.path(), TestWrites::OnWindowThread, options);
        const SpillPool &pool = window.pool();
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());

        // Far more than the budget: the file is wanted, and cannot be made.
        const QByteArray first = SeededBytes(2 * 1024 * 1024, 1);
        DeliverToWindow(pty, *window, first);
        QTRY_COMPARE(attention.shown.size(), 1);
        const AttentionMessage &message = attention.shown.first();
        QVERIFY(pool.notice());
        QCOMPARE(message.lines, pool.notice()->lines);
        QVERIFY(message.lines.join(QLatin1Char(' ')).contains(QStringLiteral("file di appoggio")));
        QVERIFY(message.lines.join(QLatin1Char(' ')).contains(QStringLiteral("memoria")));
        QVERIFY2(message.detail.contains(scratch_.filePath(QStringLiteral("file/cache/quendal"))),
                 qPrintable(message.detail));
        QVERIFY2(message.detail.contains(scratch_.filePath(QStringLiteral("file/tmp"))), qPrintable(message.detail));

        // The program goes on receiving, and says nothing more.
        const QByteArray second = SeededBytes(1024 * 1024, 2);
        DeliverToWindow(pty, *window, second);
        QTest::qWait(100);
        QCOMPARE(attention.shown.size(), 1);

        const QByteArray all = first + second;
        QCOMPARE(window->controls().Txt_RX_A->bytes(), all);
        QCOMPARE(window->controls().Txt_RX->bytes(), CodeTextOf(all));
        const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
        QVERIFY(tally.wellFormed);
        QCOMPARE(tally.received, all);
        const SpillStats stats = pool.stats();
        QVERIFY(!stats.writable);
        QVERIFY(stats.unwritable > 0);
    }

private:
    QTemporaryDir scratch_;
};

QTEST_MAIN(StoreNoticeTest)
#include "storenotice_test.moc"
