// Saving a text: the file gets exactly the store's bytes (every code, CR LF as stored)
// as they were when asked, whatever the store does meanwhile, with no more of it in
// memory than the pool's share; when the target cannot be written, the save says why and
// leaves the place as it was.

#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/heldwriter.h"
#include "textstore/backgroundwriter.h"
#include "textstore/spillpool.h"
#include "textstore/textsave.h"
#include "textstore/textstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <future>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The process's resident memory, from /proc.
qint64 ResidentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TextSaveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    QString path(const QString &name) const { return folder.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void writesTheExactBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("every code") << AllBytes() << QByteArray();
        QTest::newRow("CR LF as stored, a lone CR and LF too") << "one\r\ntwo\rthree\nfour\r\n"_ba << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
        QTest::newRow("a longer file replaced whole") << "short"_ba << QByteArray(10000, 'x');
    }

    void writesTheExactBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, before);
        // The bytes as a store holds them.
        SpillPool pool;
        TextStore store(pool);
        store.assign(bytes);
        QCOMPARE(store.bytes(), bytes);
        const QString target = path(u"exact.bin"_s);
        QFile::remove(target);
        if (!before.isEmpty())
            Write(target, before);

        QCOMPARE(SaveBytesToFile(store.bytes(), target), std::optional<QString>());
        QCOMPARE(Contents(target), bytes);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"exact.bin"_s});
    }

    void failingTargetsLeaveThePlaceAsItWas_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("sizeLimit");
        QTest::newRow("missing folder") << u"missing/out.txt"_s << 0;
        QTest::newRow("a file in place of the folder") << u"plain.txt/out.txt"_s << 0;
        QTest::newRow("a folder in place of the file") << u"folder"_s << 0;
        QTest::newRow("read-only folder") << u"readonly/out.txt"_s << 0;
        QTest::newRow("disk full halfway, old file kept") << u"old.txt"_s << 65536;
    }

    void failingTargetsLeaveThePlaceAsItWas()
    {
        QFETCH(QString, target);
        QFETCH(int, sizeLimit);
        QTemporaryDir place;
        QVERIFY(place.isValid());
        Write(place.filePath(u"plain.txt"_s), "plain");
        Write(place.filePath(u"old.txt"_s), "old contents");
        QVERIFY(QDir(place.path()).mkdir(u"folder"_s));
        QVERIFY(QDir(place.path()).mkdir(u"readonly"_s));
        QFile::setPermissions(place.filePath(u"readonly"_s), QFile::ReadOwner | QFile::ExeOwner);
        if (target.startsWith(u"readonly"_s) && ::geteuid() == 0)
            QSKIP("root writes into a read-only folder");
        const QMap<QString, QByteArray> before = Listing(place.path());

        std::optional<QString> failure;
        {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0)
                limit.emplace(rlim_t(sizeLimit));
            failure = SaveBytesToFile(QByteArray(1 << 20, 'n'), place.filePath(target));
        }
        QFile::setPermissions(place.filePath(u"readonly"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QVERIFY(failure.has_value());
        QVERIFY2(!failure->isEmpty(), "the reason is told");
        QCOMPARE(Listing(place.path()), before);
    }

    void savedAsTheStoreWasWhenAsked_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<bool>("onAWriter");
        QTest::newRow("appended to") << 0 << true;
        QTest::newRow("typed into the middle") << 1 << true;
        QTest::newRow("given a new text") << 2 << true;
        QTest::newRow("given a new text, no writer") << 2 << false;
    }

    void savedAsTheStoreWasWhenAsked()
    {
        QFETCH(int, edit);
        QFETCH(bool, onAWriter);
        std::optional<BackgroundWriter> writer;
        if (onAWriter)
            writer.emplace();
        // Several blocks of every code, the last one not full.
        SpillPool pool;
        TextStore store(pool);
        QByteArray bytes;
        while (bytes.size() < 3 * TextStore::BlockSize + 100)
            bytes += AllBytes();
        store.assign(bytes);
        const QString target = path(u"asked.bin"_s);
        std::optional<std::optional<QString>> outcome;
        new TextSave(store.snapshot(), target, writer ? PostTo(*writer) : BackgroundPost(),
                     [&](const std::optional<QString> &failure) { outcome = failure; });

        // The store's thread goes on while the file is written.
        if (edit == 0)
            store.append("more");
        else if (edit == 1)
            store.replace(70000, 0, "typed");
        else
            store.assign("new");
        QVERIFY(!store.equals(bytes));
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(*outcome, std::optional<QString>());
        QCOMPARE(Contents(target), bytes);
    }

    void failureIsToldWithTheReason()
    {
        BackgroundWriter writer;
        SpillPool pool;
        TextStore store(pool);
        store.assign("some text");
        std::optional<std::optional<QString>> outcome;
        new TextSave(store.snapshot(), path(u"missing/out.txt"_s), PostTo(writer),
                     [&](const std::optional<QString> &failure) { outcome = failure; });
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(outcome->has_value());
        QVERIFY(!(*outcome)->isEmpty());
        QVERIFY(!QFile::exists(path(u"missing"_s)));
    }

    void savedWithinThePoolsShareOfMemory_data()
    {
        QTest::addColumn<bool>("endAtOnce");
        QTest::newRow("between the events") << false;
        QTest::newRow("the program ends at once") << true;
    }

    void savedWithinThePoolsShareOfMemory()
    {
        QFETCH(bool, endAtOnce);
        // A store of 120 MB, and room in memory for 4 blocks of it: most of it is in the
        // pool's file when the save starts.
        BackgroundWriter writer;
        SpillPool pool({4 * TextStore::BlockSize, folder.path(), true, &writer});
        TextStore store(pool);
        HeldWriter held(writer); // let go before the pool waits for the writer
        QObject saves; // the save's parent: it goes before its pool, whatever the outcome
        QByteArray bytes;
        const QByteArray codes = AllBytes().repeated(4096);
        while (bytes.size() < 120'000'000)
            bytes += codes;
        store.assign(bytes);
        pool.settle();
        const qint64 residentBefore = ResidentBytes();
        const QString target = path(u"large.bin"_s);
        std::optional<std::optional<QString>> outcome;

        // A disk that does not answer: the save hands over blocks, each read back from the
        // pool's file into memory of its own, until what waits for the writer reaches its
        // bound, and then waits to be asked for more. Each turn of the event loop runs one
        // of its turns, so these are far more turns than the whole text needs.
        held.hold();
        const qint64 readsBefore = pool.stats().reads;
        auto *save = new TextSave(
            store.snapshot(), target, PostTo(writer), [&](const std::optional<QString> &failure) { outcome = failure; },
            &saves);
        for (int turn = 0; turn < 4 * int(bytes.size() / TextSave::TurnLimit); ++turn)
            QCoreApplication::processEvents();
        // What a save may have waiting for the writer (docs/architecture.md): the bound is
        // met, and passed by no more than the block that met it.
        constexpr qint64 Bound = 16 * 1024 * 1024;
        const qint64 handed = (pool.stats().reads - readsBefore) * TextStore::BlockSize;
        const qint64 heldResident = ResidentBytes();
        QVERIFY2(handed <= Bound + TextStore::BlockSize,
                 qPrintable(u"%1 MB handed to a writer that does not answer"_s.arg(double(handed) / 1e6)));
        QVERIFY2(handed >= Bound, "the save waits for the writer before its bound");
        // The sanitizers' own memory grows with what is touched: there, the count alone.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QVERIFY2(heldResident - residentBefore < 40'000'000,
                 qPrintable(u"%1 MB more"_s.arg(double(heldResident - residentBefore) / 1e6)));
#endif
        QVERIFY(!outcome);
        held.release();

        if (endAtOnce) {
            // Written whole once the writer stops; the outcome still comes from the event loop.
            QVERIFY(save->finishBy(std::chrono::steady_clock::time_point::max()));
            writer.stop();
            QVERIFY(Contents(target) == bytes);
            QTRY_VERIFY(outcome.has_value());
            QCOMPARE(*outcome, std::optional<QString>());
        } else {
            // The store's thread goes on meanwhile, and the store changes under the save.
            store.append("more");
            qint64 most = 0;
            qint64 mostResident = 0;
            while (!outcome) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                most = std::max(most, pool.stats().resident);
                mostResident = std::max(mostResident, ResidentBytes());
                if (store.size() > 100)
                    store.assign("new");
            }
            QCOMPARE(*outcome, std::optional<QString>());
            // In the pool: the budget, the store's tail and the block read last. Beside
            // it: what waits for the writer. No copy of the text.
            QVERIFY2(most <= 8 * TextStore::BlockSize, qPrintable(QString::number(most)));
            // Under the sanitizers, whose own memory grows with what is touched, the counts alone.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            QVERIFY2(mostResident - residentBefore < 40'000'000,
                     qPrintable(u"%1 MB more"_s.arg(double(mostResident - residentBefore) / 1e6)));
#endif
        }
        QVERIFY(Contents(target) == bytes);
    }

    // A disk that stops answering in the middle of a save (the writer held inside a
    // write): the end of the program stops waiting at its deadline and names the save,
    // and nothing of it is in the folder, so a process that ends then leaves none behind:
    // the file is written unnamed and gets its name at the commit.
    void aSaveHeldByTheDiskLeavesNoFile()
    {
        BackgroundWriter writer;
        QTemporaryDir place;
        QVERIFY(place.isValid());
        Write(place.filePath(u"old.bin"_s), "old contents");
        const QMap<QString, QByteArray> before = Listing(place.path());
        SpillPool pool;
        TextStore store(pool);
        QByteArray bytes;
        while (bytes.size() < 2 * TextSave::InFlightLimit)
            bytes += AllBytes().repeated(4096);
        store.assign(bytes);
        std::promise<void> disk;
        std::promise<void> halfway;
        auto *save = new TextSave(store.snapshot(), place.filePath(u"old.bin"_s), PostTo(writer), {});
        // The file open and its first blocks written, then the disk stops.
        writer.post([&halfway, answers = disk.get_future().share()] {
            halfway.set_value();
            answers.wait();
        });
        halfway.get_future().wait();

        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(200);
        QVERIFY(!save->finishBy(deadline));
        QVERIFY(Clock::now() >= deadline);
        QCOMPARE(save->path(), place.filePath(u"old.bin"_s));
        QCOMPARE(Listing(place.path()), before);

        disk.set_value();
        QVERIFY(save->finishBy(Clock::time_point::max()));
        QVERIFY(Contents(place.filePath(u"old.bin"_s)) == bytes);
        QCOMPARE(QDir(place.path()).entryList(QDir::Files), QStringList{u"old.bin"_s});
        delete save;
    }
};

QTEST_GUILESS_MAIN(TextSaveTest)
#include "textsave_test.moc"
