// The last close on its thread: a close that does not end (a device that no longer
// answers, a driver that holds its queue) holds the caller a frame at most, and the
// device it closes, by any name, counts as closing until it has ended.
#include "serial/outputqueue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <unistd.h>

class TestOutputQueue : public QObject
{
    Q_OBJECT
private slots:
    void aCloseThatDoesNotEndHoldsNoOne();
};

void TestOutputQueue::aCloseThatDoesNotEndHoldsNoOne()
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString link = dir.filePath(QStringLiteral("adapter"));
    const QString other = dir.filePath(QStringLiteral("ttyUSB1"));
    for (const QString &path : {device, other}) {
        QFile node(path);
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(device, link));

    int line[2] = {-1, -1};
    QCOMPARE(::pipe2(line, O_CLOEXEC), 0);
    // The close's first step waits until the test lets it go, as a settings request to a
    // device that does not answer waits for its time-out.
    std::mutex mutex;
    std::condition_variable released;
    bool answer = false;
    const auto answerNow = [&] {
        {
            std::lock_guard lock(mutex);
            answer = true;
        }
        released.notify_all();
    };
    OutputQueue queue([](int) {}, [] { return true; });
    // A check that fails still lets the close end, before what it waits on goes.
    const std::unique_ptr<void, std::function<void(void *)>> answerAtTheEnd(&answer, [&](void *) {
        answerNow();
        queue.stillClosing(device, 10000);
    });
    QElapsedTimer held;
    held.start();
    const bool ended = queue.closeLast(
        line[0], device,
        [&](int) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return answer; });
        },
        16);
    QVERIFY2(!ended, "the close does not end while its device does not answer");
    QVERIFY2(held.elapsed() < 5000, "the caller is not held for the close");
    QVERIFY(queue.stillClosing(device, 16));
    QVERIFY2(queue.stillClosing(link, 16), "a link to the device names the same close");
    QVERIFY(!queue.stillClosing(other, 16));
    pollfd writer{line[1], POLLOUT, 0};
    QCOMPARE(::poll(&writer, 1, 0), 1);
    QVERIFY2(!(writer.revents & POLLERR), "the line is still open while its close waits");

    answerNow();
    QVERIFY2(!queue.stillClosing(device, 10000), "the close ends once the device answers");
    QCOMPARE(::poll(&writer, 1, 0), 1);
    QVERIFY2(writer.revents & POLLERR, "the line was closed");
    ::close(line[1]);
}

QTEST_GUILESS_MAIN(TestOutputQueue)
#include "test_outputqueue.moc"
