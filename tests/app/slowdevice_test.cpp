// Devices as they really behave, over a pseudo-terminal whose device end a thread of the
// test reads at a chosen pace: one that stops reading, one that reads slowly, one that
// shares its line with another reader. None of them is a lost device, and the trace log
// claims exactly what the device ends up reading.

#include "app/mainwindow.h"
#include "codetext/conversions.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/pty.h"
#include "tests/support/trace.h"
#include "tests/support/widgets/shownwindow.h"
#include "tests/support/widgets/windowonpty.h"
#include "textfield/textfield.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Whether `part` is `whole` with some of its bytes left out: taken in order.
bool InOrderWithin(const QByteArray &part, const QByteArray &whole)
{
    qsizetype at = 0;
    for (const char byte : part) {
        at = whole.indexOf(byte, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

// Reads one end of the line on a thread of its own, at a pace the test sets.
class LineReader
{
public:
    static constexpr int Stopped = 0;
    static constexpr int FlatOut = -1;

    explicit LineReader(int fd, int bytesPerSecond = FlatOut) : fd_(fd), pace_(bytesPerSecond)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~LineReader()
    {
        stop_ = true;
        thread_.join();
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    void setPace(int bytesPerSecond) { pace_ = bytesPerSecond; }
    QByteArray bytes() const
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    qsizetype size() const
    {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }

private:
    void run()
    {
        constexpr auto Period = 10ms;
        double budget = 0;
        char chunk[65536];
        while (!stop_) {
            const int pace = pace_;
            if (pace == Stopped) {
                budget = 0;
                std::this_thread::sleep_for(Period);
                continue;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            size_t want = sizeof chunk;
            if (pace > 0) {
                budget = std::min(budget + pace * 0.010, double(pace));
                want = size_t(std::min<double>(budget, sizeof chunk));
                if (want == 0) {
                    std::this_thread::sleep_for(Period);
                    continue;
                }
            }
            const ssize_t n = ::read(fd_, chunk, want);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                bytes_.append(chunk, n);
                budget -= double(n);
            }
            if (pace > 0)
                std::this_thread::sleep_for(Period);
        }
    }

    int fd_;
    std::atomic<int> pace_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    std::thread thread_;
};

// A full message: 261 codes, every byte value in turn from `first`.
QString FullMessage(int first)
{
    QString text;
    for (int i = 0; i < 261; ++i)
        text += DecimalText((first + i) % 256) + QLatin1Char(' ');
    return text;
}

bool IsDeviceNotReading(const AttentionMessage &message)
{
    return message.lines.value(0).contains(QStringLiteral("il dispositivo non legge"));
}

} // namespace

class SlowDeviceTest : public QObject, private WindowOnPty
{
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(openWindow());
        window->controls().Txt_TX->setText(FullMessage(0));
        window->controls().Txt_TX_1->setText(FullMessage(128));
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
    }
    void cleanup() { closeWindow(); }

    void deviceThatReadsSlowlyOrNotAtAll_data();
    void deviceThatReadsSlowlyOrNotAtAll();
    void secondReaderOnTheLine();
    void backlogAfterABoxIsTakenInSlices();

private:
    // Clicks "Send" for message 1 until the port refuses it; gives the clicks made.
    int sendUntilRefused(int atMost)
    {
        for (int click = 1; click <= atMost; ++click) {
            const qsizetype told = attention.shown.size();
            QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
            QTest::qWait(1);
            if (attention.shown.size() > told)
                return click;
        }
        return atMost;
    }
    // What the trace log claims, less what it says did not go, is exactly what the
    // device read, in order.
    void checkTraceAgainstDevice(const LineReader &device)
    {
        const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
        QVERIFY(tally.wellFormed);
        const QByteArray claimed = tally.sent.left(tally.sent.size() - tally.unsent);
        QTRY_COMPARE_WITH_TIMEOUT(device.size(), claimed.size(), 30000);
        QVERIFY2(device.bytes() == claimed, "the device read the claimed bytes, whole messages in order");
    }
    // A normal send and reply once the row is over.
    void checkNormalExchange(LineReader &device)
    {
        if (!window->controls().MSComm1->portOpen())
            QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
        device.setPace(LineReader::FlatOut);
        const qsizetype before = device.size();
        window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
        const qsizetype told = attention.shown.size();
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), told);
        QTRY_COMPARE(device.size(), before + 2);
        QCOMPARE(device.bytes().right(2), QByteArray("AB"));
        pty->write("OK");
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("OK"));
    }
};

enum class Row { StopsThenClose, StopsThenReadsAgain, ReadsSlowlyDuringASequence };

void SlowDeviceTest::deviceThatReadsSlowlyOrNotAtAll_data()
{
    QTest::addColumn<Row>("row");
    QTest::newRow("stops reading, Send clicked until refused, then Close") << Row::StopsThenClose;
    QTest::newRow("stops reading, then reads again") << Row::StopsThenReadsAgain;
    QTest::newRow("reads 960 bytes a second while a sequence sends full messages") << Row::ReadsSlowlyDuringASequence;
}

void SlowDeviceTest::deviceThatReadsSlowlyOrNotAtAll()
{
    QFETCH(Row, row);
    QSignalSpy lost(window->controls().MSComm1, &SerialPort::lost);
    LineReader device(pty->deviceFd(), LineReader::Stopped);

    switch (row) {
    case Row::StopsThenClose: {
        // The line's own buffers fill first; then the port holds a little, then refuses.
        const int clicks = sendUntilRefused(1000);
        QVERIFY2(clicks < 1000, "a device that does not read is refused at some point");
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY(IsDeviceNotReading(attention.shown.first()));
        const int refused = 5;
        for (int i = 0; i < refused; ++i)
            QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), 1 + refused);
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Connessione chiusa "));
        const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
        QVERIFY2(tally.unsent > 0, "what the port still held is counted, not dropped");
        QVERIFY(tally.unsent <= window->controls().MSComm1->outputHoldLimit());
        QVERIFY(attention.shown.last().lines.value(0).startsWith(DecimalText(tally.unsent)
                                                                 + QStringLiteral(" byte non spediti")));
        device.setPace(LineReader::FlatOut);
        break;
    }
    case Row::StopsThenReadsAgain: {
        sendUntilRefused(1000);
        QCOMPARE(attention.shown.size(), 1);
        device.setPace(LineReader::FlatOut);
        QTRY_COMPARE(window->controls().MSComm1->pendingOutput(), 0);
        attention.shown.clear();
        for (int i = 0; i < 20; ++i) {
            QTest::mouseClick(window->controls().Cmd_Send_1, Qt::LeftButton);
            QTest::qWait(5);
        }
        QCOMPARE(attention.shown.size(), 0);
        break;
    }
    case Row::ReadsSlowlyDuringASequence: {
        device.setPace(960);
        window->controls().Txt_tmp_12->setText(QStringLiteral("0"));
        window->controls().Txt_tmp_rep->setText(QStringLiteral("0"));
        window->controls().Txt_repetitive->setText(QStringLiteral("30000"));
        QTest::mouseClick(window->controls().Cmd_start_send, Qt::LeftButton);
        // The run stops at the first message the port cannot take, with its one notice.
        QTRY_VERIFY_WITH_TIMEOUT(!window->controls().Timer1->isActive(), 30000);
        QVERIFY(window->controls().MSComm1->portOpen());
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY(IsDeviceNotReading(attention.shown.first()));
        QVERIFY(window->sequencer.RepeatCount > 0);
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        device.setPace(LineReader::FlatOut);
        break;
    }
    }
    QCOMPARE(lost.size(), 0);
    QVERIFY(!window->controls().Label5->text().contains(QStringLiteral("persa")));
    checkTraceAgainstDevice(device);
    checkNormalExchange(device);
}

void SlowDeviceTest::secondReaderOnTheLine()
{
    // Another program opens the port end and reads (no lock file: as root, the exclusive
    // hold does not stop it). The bytes it takes are gone for this program, and that
    // is all: every byte the device sends reaches one of the two readers, each in the
    // order sent. How the kernel shares the stream between them is its own affair (one
    // may get all of it), so that is not asked.
    const int other = ::open(pty->path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0)
        QSKIP(qPrintable(QStringLiteral("a second reader cannot open the port end here (%1); it needs root")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    QSignalSpy lost(window->controls().MSComm1, &SerialPort::lost);
    QByteArray sent;
    {
        LineReader secondReader(other);
        for (int burst = 0; burst < 300; ++burst) {
            const QByteArray bytes(97, char('a' + burst % 26));
            pty->write(bytes);
            sent += bytes;
            QTest::qWait(5);
        }
        const auto received = [this] { return ReadTrace(window->controls().Text_debug->bytes()).received; };
        QTRY_COMPARE_WITH_TIMEOUT(received().size() + secondReader.size(), sent.size(), 30000);
        QCOMPARE(lost.size(), 0);
        QVERIFY(window->controls().MSComm1->portOpen());
        QVERIFY(ReadTrace(window->controls().Text_debug->bytes()).wellFormed);
        QVERIFY2(InOrderWithin(received(), sent), "the window's bytes are the device's, in order");
        QVERIFY2(InOrderWithin(secondReader.bytes(), sent), "the other reader's bytes are the device's, in order");
    }
    ::close(other);
    LineReader device(pty->deviceFd());
    checkNormalExchange(device);
    QCOMPARE(lost.size(), 0);
}

void SlowDeviceTest::backlogAfterABoxIsTakenInSlices()
{
    // While a box is up the device sends far more than one slice; once it is closed the
    // backlog is shown in slices, each its own receive entry, every byte once in order.
    QByteArray flood(5 * SerialPort::ReceiveSliceLimit / 2 + 12345, '\0');
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char((i * 7 + i / 4096) % 256);
    attention.whileShown = [&] {
        std::atomic<bool> written = false;
        std::thread device([&] {
            pty->write(flood);
            written = true;
        });
        // The box's own event loop turns meanwhile, so the port takes the bytes in.
        const QDeadlineTimer deadline(20000);
        while (!written && !deadline.hasExpired())
            QTest::qWait(5);
        device.join();
        QTest::qWait(200);
    };
    window->controls().Txt_TX->setText(QStringLiteral("300 ")); // refused: its box holds the handler
    QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
    attention.whileShown = nullptr;
    QTRY_COMPARE_WITH_TIMEOUT(window->controls().Txt_RX_A->length(), flood.size(), 20000);
    QCOMPARE(window->controls().Txt_RX_A->bytes(), flood);
    const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
    QVERIFY(tally.wellFormed);
    QCOMPARE(tally.received, flood);
    QVERIFY2(tally.receiveEntries >= 3, "the backlog came in slices");
}

QTEST_MAIN(SlowDeviceTest)
#include "slowdevice_test.moc"
