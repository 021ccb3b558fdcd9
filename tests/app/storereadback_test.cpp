// The window when the fields' file cannot give back what was written to it (the disk
// fails under it): the user is told once, in Italian, the fields go on receiving and the
// port closes in order; nothing ends the program.

#include "app/mainwindow.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/pty.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/textfield.h"
#include "textstore/spillpool.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The files this process has open under `directory`, as /proc/self/fd shows them.
QStringList OpenFilesUnder(const QString &directory)
{
    QStringList found;
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        if (target.startsWith(directory + u'/'))
            found.append(fds + u'/' + fd);
    }
    return found;
}

} // namespace

class StoreReadBackTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch_.path()));
    }

    void unreadableTextIsToldAndTheRestGoesOn()
    {
        Pty pty;
        RecordingAttention attention;
        SpillPool::Options options;
        options.budget = 256 * 1024;
        const auto window = ShowWindow(attention, pty.path(), TestWrites::OnWindowThread, options);
        SpillPool &pool = window.pool();
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());

        const QByteArray first = SeededBytes(2 * 1024 * 1024, 1);
        DeliverToWindow(pty, *window, first);
        pool.settle();
        QVERIFY(pool.stats().inFile > 0);
        QCOMPARE(attention.shown.size(), 0);

        // The file loses what it held, as a failing disk would.
        const QStringList open = OpenFilesUnder(scratch_.path() + QStringLiteral("/quendal"));
        QCOMPARE(open.size(), 1);
        QCOMPARE(::truncate(QFile::encodeName(open.first()).constData(), 0), 0);

        // Reading the field meets it: the length holds, and the user is told once.
        const QByteArray read = window->controls().Txt_RX_A->bytes();
        QCOMPARE(read.size(), first.size());
        QVERIFY(read != first);
        QTRY_COMPARE(attention.shown.size(), 1);
        const AttentionMessage &told = attention.shown.first();
        QVERIFY(told.lines.join(u' ').contains(QStringLiteral("non si è potuta rileggere")));
        QVERIFY2(told.detail.startsWith(scratch_.path()), qPrintable(told.detail));
        QVERIFY(pool.stats().lost > 0);

        // The fields go on receiving, and the port closes in order.
        const QByteArray second = SeededBytes(100 * 1024, 2);
        DeliverToWindow(pty, *window, second);
        QVERIFY(window->controls().Txt_RX_A->mid(first.size(), second.size()) == second);
        (void)window->controls().Txt_RX->bytes();
        (void)window->controls().Text_debug->bytes();
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        QVERIFY(!window->controls().MSComm1->portOpen());
        QTest::qWait(50);
        QCOMPARE(attention.shown.size(), 1);
    }

private:
    QTemporaryDir scratch_;
};

QTEST_MAIN(StoreReadBackTest)
#include "storereadback_test.moc"
