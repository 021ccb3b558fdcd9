// The writer's bounded end: the tasks posted run in order; while one is held (a disk
// that does not answer), finishBy gives up at its deadline and leaves the thread going,
// and a later finishBy or stop waits for the rest; what has run is counted.

#include "textstore/backgroundwriter.h"

#include <QTest>

#include <chrono>
#include <future>
#include <vector>

class BackgroundWriterTest : public QObject
{
    Q_OBJECT
private slots:
    void finishByGivesUpOnAHeldTask_data()
    {
        QTest::addColumn<bool>("thenStop");
        QTest::newRow("finished by a later finishBy") << false;
        QTest::newRow("finished by stop") << true;
    }

    void finishByGivesUpOnAHeldTask()
    {
        QFETCH(bool, thenStop);
        using Clock = BackgroundWriter::Clock;
        BackgroundWriter writer;
        std::vector<int> ran; // the writer's until it has ended
        std::promise<void> disk;
        writer.post([&ran] { ran.push_back(1); });
        writer.post([&ran, answers = disk.get_future().share()] {
            answers.wait();
            ran.push_back(2);
        });
        writer.post([&ran] { ran.push_back(3); });

        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(100);
        QVERIFY(!writer.finishBy(deadline));
        QVERIFY(Clock::now() >= deadline);
        QCOMPARE(writer.tasksRun(), std::uint64_t(1));
        // Given up on, the writer is still stopping: a task posted now runs on this thread.
        bool ranHere = false;
        writer.post([&ranHere] { ranHere = true; });
        QVERIFY(ranHere);

        disk.set_value();
        if (thenStop)
            writer.stop();
        else
            QVERIFY(writer.finishBy(Clock::now() + std::chrono::seconds(60)));
        QCOMPARE(ran, (std::vector<int>{1, 2, 3}));
        QCOMPARE(writer.tasksRun(), std::uint64_t(3));
        // Ended: at once, and again.
        QVERIFY(writer.finishBy(Clock::now()));
        writer.stop();
    }
};

QTEST_GUILESS_MAIN(BackgroundWriterTest)
#include "backgroundwriter_test.moc"
