// The serial port component over real pseudo-terminals: the test holds the device end.
#include "serial/platform.h"
#include "serial/serialport.h"
#include "tests/support/bytes.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// User plus system CPU time of this process, in seconds.
double ProcessCpuSeconds()
{
    rusage usage{};
    // RUSAGE_SELF covers all threads of the process, so work a port does on a thread of its own is
    // counted too.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `ms` and gives the share of that wall time the process spent on CPU.
double CpuShareOfEventLoop(int ms)
{
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // 0.05 s of CPU over 1 s of wall time gives 0.05. A loop that spins comes near 1, and several
    // busy threads can pass it.
    return (ProcessCpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
}

// Collects what the port announces through onComm, as a receiver would.
struct Receiver
{
    explicit Receiver(SerialPort &watched) : port(watched)
    {
        // The connection belongs to the port, while the lambda holds this Receiver's address. So
        // the Receiver must stay where it was made, and must live as long as the port may announce
        // anything.
        QObject::connect(&watched, &SerialPort::onComm, &watched, [this] {
            events.append(this->port.commEvent());
            // input() takes the bytes out of the port, so a test with a Receiver finds nothing
            // left when it calls input() itself.
            bytes += this->port.input();
        });
    }
    SerialPort &port;
    QByteArray bytes;
    QList<qint16> events;
};

// A device that talks without pause, from a thread of its own, until it is stopped: what
// the line does not take at once is dropped, as a device's UART would overrun.
class StreamingDevice
{
public:
    // The thread starts here and keeps the bare descriptor, so the Pty must stay open until stop()
    // has returned.
    StreamingDevice(Pty &pty, QByteArray pattern)
        : thread_([this, fd = pty.deviceFd(), pattern = std::move(pattern)] {
              QByteArray burst;
              // Whole patterns are added until 512 bytes are reached, so one burst follows on from
              // another without a cut: a pattern of 3 bytes gives 171 of them, 513 bytes.
              while (burst.size() < 512)
                  burst += pattern;
              while (!stop_) {
                  [[maybe_unused]] const ssize_t written = ::write(fd, burst.constData(), size_t(burst.size()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {}
    // Joins on a test's early return too: a std::thread destroyed while still joinable ends the
    // process.
    ~StreamingDevice() { stop(); }
    void stop()
    {
        stop_ = true;
        // A test may stop the device itself before the destructor does so again; the second call
        // finds nothing to join.
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Declared before thread_ because members are built in this order, and the thread reads the
    // flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// Each test opens a SerialPort on one end of a pseudo-terminal and plays the device on the other.
// What the port announces comes through the event loop, so the tests wait with QTRY macros, signal
// spies or qWait, and a check made without such a wait sees the port as it was before any event
// was handled.
class TestSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void deviceNames_data();
    void deviceNames();
    void pauseHoldsTheThreadWithoutEvents();

    void openWithoutDeviceFails();
    void outputReachesTheDeviceExactly();
    void deviceBytesArriveThroughOnComm();
    void nothingChangesOnAPty_data();
    void nothingChangesOnAPty();
    void discardInputDropsUnreadBytes();
    void closedPortTakesNothing();
    void settingsAndPortNumberRules();

    void lostDeviceClosesOnceAndGoesIdle();
    void writeToLostDeviceTakesNothing();
    void reopenAfterLossOnNewDevice();

    void secondOpenerInProcessFails();
    void secondOpenerInOtherProcessFails();

    void lineLeftByAnotherProgramOpens_data();
    void lineLeftByAnotherProgramOpens();

    void unreadInputWaitsInBoundedMemory();

    void nothingAnswersTheDeviceAcrossConnectAndClose();
    void noByteReadUnderOtherMarksAcrossConnectAndClose();
    void aLinkAndItsDeviceAreOneLine();
};

void TestSerialPort::deviceNames_data()
{
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("device");

    // Three ranges of 32 numbers, checked at their first and last: 33 is the first of the second
    // range and so gives ttyUSB0, 64 the last and gives ttyUSB31. Numbers outside 1 to 96 have no
    // device, and the name is empty.
    QTest::newRow("1") << 1 << "/dev/ttyS0";
    QTest::newRow("32") << 32 << "/dev/ttyS31";
    QTest::newRow("33") << 33 << "/dev/ttyUSB0";
    QTest::newRow("64") << 64 << "/dev/ttyUSB31";
    QTest::newRow("65") << 65 << "/dev/ttyACM0";
    QTest::newRow("96") << 96 << "/dev/ttyACM31";
    QTest::newRow("0") << 0 << "";
    QTest::newRow("97") << 97 << "";
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("32767") << 32767 << "";
}

void TestSerialPort::deviceNames()
{
    if (QSysInfo::kernelType() != u"linux")
        QSKIP("the device table checked here is the Linux one");
    QFETCH(int, portNumber);
    QFETCH(QString, device);
    QCOMPARE(PortDeviceName(portNumber), device);
}

void TestSerialPort::pauseHoldsTheThreadWithoutEvents()
{
    bool timerRan = false;
    // Due at once, so it would run during the pause if Pause() handled events.
    QTimer::singleShot(0, this, [&timerRan] { timerRan = true; });
    QElapsedTimer clock;
    clock.start();
    Pause(50);
    QVERIFY(clock.elapsed() >= 50);
    QVERIFY(!timerRan);
    // Runs the event loop at last, which shows that the timer had been held back and not lost.
    QTRY_VERIFY(timerRan);
}

void TestSerialPort::openWithoutDeviceFails()
{
    SerialPort port([](int) { return QString(); });
    QVERIFY(port.setCommPort(7));
    const PortResult opened = port.setPortOpen(true);
    QVERIFY(!opened);
    // The exact text is checked because it is the port's own message, with the number in it. The
    // system's reason further down varies, so there it need only be present.
    QCOMPARE(opened.reason, QStringLiteral("nessun dispositivo ha il numero di porta 7"));
    QVERIFY(!port.portOpen());

    SerialPort missing([](int) { return QStringLiteral("/dev/quendal-no-such-device"); });
    const PortResult missingOpened = missing.setPortOpen(true);
    QVERIFY(!missingOpened);
    QVERIFY2(!missingOpened.reason.isEmpty(), "the system's reason is passed on");
    QVERIFY(!missing.portOpen());
}

void TestSerialPort::outputReachesTheDeviceExactly()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    QVERIFY(port.setPortOpen(true));
    QVERIFY2(port.portOpen(), "refused modem-line calls of a pty leave the port open");

    // A line that still processed its output would change the mix of CR and LF, for instance by
    // sending CR LF for a lone LF.
    const QByteArray bytes = AllBytes() + QByteArray("\r\n\n\r") + AllBytes();
    QVERIFY(port.canTake(bytes.size()));
    port.output(bytes);
    QCOMPARE(pty.read(bytes.size()), bytes);
    // The read before stops at the count it asked for, so a byte sent in excess would only show up
    // here.
    QCOMPARE(pty.readQuiet(100), QByteArray());
}

void TestSerialPort::deviceBytesArriveThroughOnComm()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    Receiver receiver(port);
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.commEvent(), SerialPort::NoEvent);

    // Control characters on top of all the byte values: a line left in its cooked mode would act
    // on some of them instead of handing them over.
    const QByteArray bytes = AllBytes() + QByteArray("\x03\x04\x11\x13\x1a\x7f");
    pty.write(bytes);
    // Waits on the size alone, as the bytes may come in several pieces; the content is compared
    // once they are all there.
    QTRY_COMPARE(receiver.bytes.size(), bytes.size());
    QCOMPARE(receiver.bytes, bytes);
    QVERIFY(!receiver.events.isEmpty());
    for (qint16 event : std::as_const(receiver.events))
        QCOMPARE(event, SerialPort::EvReceive);
    // The Receiver has already taken everything, so nothing may be left or given twice.
    QCOMPARE(port.input(), QByteArray());
}

void TestSerialPort::nothingChangesOnAPty_data()
{
    QTest::addColumn<QByteArrayList>("writes");
    const QByteArray ff(1, '\xFF');
    QTest::newRow("every byte value, twice") << QByteArrayList{AllBytes() + AllBytes()};
    QTest::newRow("a 0xFF alone") << QByteArrayList{ff};
    // A port that took a 0xFF at the end of a read for the start of a mark would hold it back
    // until the next write.
    QTest::newRow("a 0xFF at the end of every write") << QByteArrayList{"A" + ff, "B" + ff, ff, "C" + ff};
    // The literals are broken before the A because it is a hexadecimal digit and would be read as
    // part of the \x escape before it.
    QTest::newRow("the marks' own shapes, as data") << QByteArrayList{QByteArray("\xFF\x00\x00", 3),
                                                                      QByteArray("\xFF\x00"
                                                                                 "A",
                                                                                 3),
                                                                      QByteArray("\xFF"
                                                                                 "A",
                                                                                 2)};
    // The even places get the even values 0 to 254 and the odd ones stay 0xFF, so there are no two
    // 0xFF in a row, but FF 00 FF comes round every 256 bytes.
    QByteArray past(100000, '\xFF');
    for (qsizetype i = 0; i < past.size(); i += 2)
        past[i] = char(i % 256);
    QTest::newRow("0xFF every other byte, past one read's size") << QByteArrayList{past};
    // If pairs of 0xFF were taken for one, 35000 bytes would arrive instead of 70000.
    QTest::newRow("a run of 0xFF") << QByteArrayList{QByteArray(70000, '\xFF')};
}

// A pseudo-terminal has no breaks or errors: the line discipline marks nothing there, every
// byte arrives as it was written, 0xFF included, and nothing is told besides.
void TestSerialPort::nothingChangesOnAPty()
{
    QFETCH(QByteArrayList, writes);
    Pty pty;
    SerialPort port(PortOneAt(pty.path()));
    Receiver receiver(port);
    LineErrors told;
    QObject::connect(&port, &SerialPort::onComm, &port, [&] {
        // Taking the errors clears them, so they are added up over the announcements.
        const LineErrors errors = port.takeLineErrors();
        told.breaks += errors.breaks;
        told.parity += errors.parity;
        told.framing += errors.framing;
        told.parityOrFraming += errors.parityOrFraming;
        told.overruns += errors.overruns;
    });
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(pty.attributes().c_iflag & (PARMRK | INPCK), tcflag_t(0));
    // Written from a thread of its own, as a device would, while the port reads.
    std::atomic<int> written{0};
    std::thread device([&] {
        for (const QByteArray &bytes : writes) {
            pty.write(bytes);
            ++written;
            // Gives the port time to read one write before the next arrives, so that a 0xFF ending
            // a write is likely to end a read as well.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Waits with the event loop running, so the port goes on reading while the device writes. The
    // join after it then has at most the last short sleep to wait for.
    QTRY_COMPARE(written.load(), int(writes.size()));
    device.join();
    const QByteArray sent = writes.join();
    QTRY_COMPARE(receiver.bytes.size(), sent.size());
    // Time for a byte too many or a late error to turn up before the final comparison.
    QTest::qWait(50);
    QVERIFY2(receiver.bytes == sent, "every byte as it was written");
    QCOMPARE(told, LineErrors{});
}

void TestSerialPort::discardInputDropsUnreadBytes()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    QVERIFY(port.setPortOpen(true));
    QSignalSpy notified(&port, &SerialPort::onComm);

    pty.write("stale");
    QVERIFY(notified.wait());
    port.discardInput();
    QCOMPARE(port.input(), QByteArray());

    pty.write("fresh");
    QByteArray received;
    // The expression is evaluated at each try and adds what has arrived by then, so "fr" followed
    // by "esh" still passes. Anything left of "stale" would stand in front and the comparison
    // could not succeed.
    QTRY_COMPARE((received += port.input()), QByteArray("fresh"));
}

void TestSerialPort::closedPortTakesNothing()
{
    SerialPort port([](int) { return QString(); });
    QVERIFY(!port.canTake(3));
    port.output("abc");
    QCOMPARE(port.pendingOutput(), 0);
    QCOMPARE(port.input(), QByteArray());
    port.discardInput();
    // Closing a port that is not open counts as success.
    QVERIFY(port.setPortOpen(false));
    QVERIFY(!port.portOpen());
}

void TestSerialPort::settingsAndPortNumberRules()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));

    const LineSettings before = port.settings();
    // X is no parity, and a refused text must leave all the settings as they were, the valid 9600
    // included.
    QVERIFY(!port.setSettings(u"9600,X,8,1"));
    QCOMPARE(port.settings(), before);
    QVERIFY(port.setSettings(u"2400,o,7,2"));
    QCOMPARE(port.settings(), (LineSettings{2400, QSerialPort::OddParity, QSerialPort::Data7, QSerialPort::TwoStop}));
    QVERIFY(port.setHandshaking(0));
    QVERIFY(!port.setHandshaking(2));

    QVERIFY(port.setCommPort(1));
    QVERIFY(port.setPortOpen(true));
    // The number is fixed while the port is open, and a refusal keeps the old one. Once closed,
    // the same call is accepted.
    QVERIFY(!port.setCommPort(2));
    QCOMPARE(port.commPort(), 1);
    QVERIFY(port.setPortOpen(false));
    QVERIFY(!port.portOpen());
    QVERIFY(port.setCommPort(2));
    QCOMPARE(port.commPort(), 2);
}

void TestSerialPort::lostDeviceClosesOnceAndGoesIdle()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    QVERIFY(port.setPortOpen(true));
    // Both spies are in place before the device goes, so no announcement can slip by.
    QSignalSpy lost(&port, &SerialPort::lost);
    QSignalSpy notified(&port, &SerialPort::onComm);

    pty.closeDevice();
    QVERIFY(lost.wait());
    QVERIFY(!port.portOpen());
    QVERIFY(!lost.first().first().toString().isEmpty());

    // A descriptor whose other end is gone stays ready for reading, so a port still watching it
    // would wake without pause and use a whole CPU. This second of event loop would also bring out
    // a second announcement of the loss.
    const double cpuShare = CpuShareOfEventLoop(1000);
    QVERIFY2(cpuShare < 0.2, qPrintable(QStringLiteral("CPU share after the loss: %1").arg(cpuShare)));
    QCOMPARE(lost.size(), 1);
    // The loss is told by its own signal, not as an event of onComm.
    QCOMPARE(notified.size(), 0);
}

void TestSerialPort::writeToLostDeviceTakesNothing()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    QVERIFY(port.setPortOpen(true));
    QSignalSpy lost(&port, &SerialPort::lost);

    pty.closeDevice();
    // No event has been handled since the device went, so the port still counts as open and meets
    // the loss with this write under way.
    port.output("abc");
    QCOMPARE(lost.size(), 0); // delivered from the event loop, not inside the write

    QVERIFY(lost.wait());
    QVERIFY(!port.portOpen());
    QVERIFY(!lost.first().first().toString().isEmpty());
    QCOMPARE(lost.first().at(1).toLongLong(), 3); // the held bytes are counted, not dropped
    const double cpuShare = CpuShareOfEventLoop(500);
    QVERIFY2(cpuShare < 0.2, qPrintable(QStringLiteral("CPU share after the loss: %1").arg(cpuShare)));
    QCOMPARE(lost.size(), 1);
}

void TestSerialPort::reopenAfterLossOnNewDevice()
{
    auto first = std::make_unique<Pty>();
    QString path = first->path();
    // The port has to see the value path has at each open, since it is changed below to name the
    // second device.
    SerialPort port(PortOneFollowing(path));
    QVERIFY(port.setPortOpen(true));
    QSignalSpy lost(&port, &SerialPort::lost);
    first->closeDevice();
    QVERIFY(lost.wait());
    QVERIFY(!port.portOpen());

    Pty second;
    path = second.path();
    QVERIFY(port.setPortOpen(true));
    port.output("again");
    QCOMPARE(second.read(5), QByteArray("again"));
    Receiver receiver(port);
    second.write("back");
    QTRY_COMPARE(receiver.bytes, QByteArray("back"));
    // The new connection works without a second report of the old loss.
    QCOMPARE(lost.size(), 1);
}

void TestSerialPort::secondOpenerInProcessFails()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort holder(PortOneAt(path));
    SerialPort other(PortOneAt(path));
    QVERIFY(holder.setPortOpen(true));

    const PortResult refused = other.setPortOpen(true);
    QVERIFY(!refused);
    QVERIFY(!refused.reason.isEmpty());
    QVERIFY(!other.portOpen());

    // The refused open must not have disturbed the holder, so its line is tried in both
    // directions.
    QVERIFY(holder.portOpen());
    holder.output("still mine");
    QCOMPARE(pty.read(10), QByteArray("still mine"));
    Receiver receiver(holder);
    pty.write("reply");
    QTRY_COMPARE(receiver.bytes, QByteArray("reply"));

    QVERIFY(holder.setPortOpen(false));
    QVERIFY2(other.setPortOpen(true), "the port is free again once its holder closes it");
}

void TestSerialPort::secondOpenerInOtherProcessFails()
{
    Pty pty;
    const QString path = pty.path();
    QProcess child;
    child.start(QStringLiteral(SERIAL_PORT_HOLDER), {path});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    // The child prints its line once it holds the port. Trying before that could win the port from
    // it.
    QTRY_VERIFY(child.canReadLine());
    QCOMPARE(child.readLine(), QByteArray("open\n"));

    SerialPort other(PortOneAt(path));
    const PortResult refused = other.setPortOpen(true);
    QVERIFY(!refused);
    QVERIFY(!refused.reason.isEmpty());
    QVERIFY(!other.portOpen());

    // The child echoes what it receives: its port still works.
    pty.write("ping");
    QCOMPARE(pty.read(4, 5000), QByteArray("ping"));

    // The end of its input is what tells the child to finish; its exit code then shows that it
    // ended in order.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(other.setPortOpen(true), "the port is free again once the other process ends");
}

void TestSerialPort::lineLeftByAnotherProgramOpens_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("settings");
    // A killed program leaves the line raw at its own settings, less the parity a pty
    // cannot hold: an open at the same settings then asks for no change the pty can make.
    QTest::newRow("fresh line") << QString() << QStringLiteral("9600,E,8,1");
    QTest::newRow("left at 9600,E,8,1, opened at the same")
        << QStringLiteral("9600,E,8,1") << QStringLiteral("9600,E,8,1");
    // The two differ in parity alone, which the pty keeps in neither case, so this open too finds
    // nothing it can change.
    QTest::newRow("left at 9600,O,8,1, opened at 9600,E,8,1")
        << QStringLiteral("9600,O,8,1") << QStringLiteral("9600,E,8,1");
    QTest::newRow("left at 19200,N,8,2, opened at 19200,N,8,2")
        << QStringLiteral("19200,N,8,2") << QStringLiteral("19200,N,8,2");
    // Here the speed differs, a change the pty can make.
    QTest::newRow("left at 9600,E,8,1, opened at 19200,E,8,1")
        << QStringLiteral("9600,E,8,1") << QStringLiteral("19200,E,8,1");
}

void TestSerialPort::lineLeftByAnotherProgramOpens()
{
    QFETCH(QString, left);
    QFETCH(QString, settings);
    Pty pty;
    if (!left.isEmpty()) {
        // The line as a program killed while connected leaves it: its settings, never
        // restored.
        SerialPort killed(PortOneAt(pty.path()));
        QVERIFY(killed.setSettings(left));
        QVERIFY(killed.setPortOpen(true));
        // Read while the port is open, because the close gives the line its earlier settings back.
        // They are then put on again by hand, which leaves the line as if that close had not
        // happened.
        const termios leftBehind = pty.attributes();
        QVERIFY(killed.setPortOpen(false));
        QCOMPARE(::tcsetattr(pty.portFd(), TCSANOW, &leftBehind), 0);
    }

    SerialPort port(PortOneAt(pty.path()));
    QVERIFY(port.setSettings(settings));
    // The second round opens the line as this port's own close left it.
    for (int round = 1; round <= 2; ++round) {
        const PortResult opened = port.setPortOpen(true);
        QVERIFY2(opened, qPrintable(QStringLiteral("open %1: %2").arg(round).arg(opened.reason)));
        port.output("ok");
        QCOMPARE(pty.read(2), QByteArray("ok"));
        QVERIFY(port.setPortOpen(false));
        // Starts at -1 so that a request that filled in nothing cannot pass for 0. The exclusive
        // mark belongs to the terminal, not to a descriptor, and the test holds the line open, so
        // a port that did not clear it would leave it set.
        int exclusive = -1;
        QCOMPARE(::ioctl(pty.portFd(), TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
    }
}

namespace {

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the number of resident pages: 2500 pages of 4096 bytes are
    // 10240000 bytes.
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

char PatternByte(qint64 index)
{
    // The series would repeat every 251 bytes, but index / 4093 shifts it by one now and then,
    // which makes a lost or swapped block show. Place 0 gives 0, and place 65536 gives (458752 +
    // 16) % 251 = 191.
    return char((index * 7 + index / 4093) % 251);
}

} // namespace

void TestSerialPort::unreadInputWaitsInBoundedMemory()
{
    // A window whose box is up reads nothing for a while: what the device sends meanwhile
    // leaves the port's buffer for the backlog, whose blocks beyond the pool's working set
    // go to its file, and is read back whole and in order afterwards.
    constexpr qint64 Total = 160 << 20;
    Pty pty;
    SerialPort port(PortOneAt(pty.path()));
    QVERIFY(port.setPortOpen(true));
    int announced = 0;
    // Counts and takes nothing, so all that arrives has to wait in the port.
    QObject::connect(&port, &SerialPort::onComm, &port, [&] { ++announced; });

    const qint64 residentBefore = ResidentBytes();
    std::atomic<bool> written{false};
    // On a thread of its own because the line holds far less than is sent: the writes can go on
    // only while this thread's event loop lets the port read.
    std::thread device([&] {
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        // Total is 167772160 bytes, exactly 2560 chunks, so the last one does not run past it.
        for (qint64 at = 0; at < Total; at += chunk.size()) {
            for (qsizetype i = 0; i < chunk.size(); ++i)
                chunk[i] = PatternByte(at + i);
            pty.write(chunk);
        }
        written = true;
    });
    qint64 residentPeak = residentBefore;
    // What the line still holds for the port. The last write may have returned before the port
    // took its bytes, so the written flag alone does not end the wait.
    const auto unreadAtThePort = [&] {
        int queued = 0;
        ::ioctl(pty.portFd(), FIONREAD, &queued);
        return queued;
    };
    QElapsedTimer clock;
    clock.start();
    while ((!written || unreadAtThePort() > 0) && clock.elapsed() < 120000) {
        QTest::qWait(20);
        residentPeak = std::max(residentPeak, ResidentBytes());
    }
    device.join();
    QTest::qWait(50);
    QVERIFY(announced > 0);
#if !defined(__SANITIZE_ADDRESS__) // whose allocator keeps what is freed for a while
    const qint64 growth = residentPeak - residentBefore;
    // The limit is 80 MB for 160 MB waiting: a port that kept it all in memory would pass it well
    // before the end.
    QVERIFY2(growth < Total / 2,
             qPrintable(QStringLiteral("%1 MB of memory for %2 MB waiting").arg(growth >> 20).arg(Total >> 20)));
#endif

    qint64 read = 0;
    while (read < Total) {
        // One call need not give everything, so the bytes come in slices and read keeps the place
        // in the whole stream, from which the expected byte is worked out.
        const QByteArray slice = port.input();
        // Bytes missing at the end stop the loop here instead of keeping it turning, and the count
        // compared below then shows how many came.
        if (slice.isEmpty())
            break;
        for (qsizetype i = 0; i < slice.size(); ++i)
            if (slice[i] != PatternByte(read + i))
                QFAIL(qPrintable(QStringLiteral("byte %1 is not what the device sent").arg(read + i)));
        read += slice.size();
    }
    QCOMPARE(read, Total);
    QCOMPARE(port.input(), QByteArray());
}

// A device that talks through Connect and Close, five times, gets nothing back: the line
// neither echoes nor answers between the open and the program's settings, nor once the
// close has given the settings back (the test holds the line open after, as another
// program may).
void TestSerialPort::nothingAnswersTheDeviceAcrossConnectAndClose()
{
    Pty pty;
    SerialPort port(PortOneAt(pty.path()));
    Receiver receiver(port);
    QVERIFY(port.setPortOpen(true));
    // Line ends and control characters are what a line with echo or signals switched on would
    // answer.
    StreamingDevice device(pty, "0123456789 ^C\x03\x13\r\n");
    for (int cycle = 0; cycle < 5; ++cycle) {
        QTest::qWait(30);
        QVERIFY(port.setPortOpen(false));
        QTest::qWait(10);
        const PortResult opened = port.setPortOpen(true);
        QVERIFY2(opened, qPrintable(opened.reason));
    }
    QTest::qWait(30);
    QVERIFY(port.setPortOpen(false));
    // The device goes on talking after the last close, while the test still holds the line, so an
    // echo switched back on by that close would be caught as well.
    QTest::qWait(30);
    device.stop();
    // Guards against an empty success: the silence checked next means something only if the device
    // was heard.
    QVERIFY(!receiver.bytes.isEmpty());
    const QByteArray back = pty.readQuiet(100);
    QVERIFY2(back.isEmpty(),
             qPrintable(QStringLiteral("the device got %1 bytes back: %2")
                            .arg(back.size())
                            .arg(QString::fromLatin1(back.left(40).toHex(' ')))));
}

// A device streams FF FF 41 without pause while the port closes with input unread and
// opens again, twelve times: every stretch read is a piece of that stream, no 0xFF
// doubled or halved by bytes read under other marks than those they came with.
void TestSerialPort::noByteReadUnderOtherMarksAcrossConnectAndClose()
{
    Pty pty;
    SerialPort port(PortOneAt(pty.path()));
    Receiver receiver(port);
    const QByteArray pattern("\xFF\xFF\x41", 3);
    StreamingDevice device(pty, pattern);
    for (int cycle = 0; cycle < 12; ++cycle) {
        // Each cycle is judged by itself, since bytes are lost between a close and the next open
        // and the stretches do not join up.
        receiver.bytes.clear();
        const PortResult opened = port.setPortOpen(true);
        QVERIFY2(opened, qPrintable(opened.reason));
        QTRY_VERIFY(receiver.bytes.size() >= 30);
        // Closed with what has arrived since unread.
        QTest::qWait(5);
        QVERIFY(port.setPortOpen(false));
        const QByteArray &bytes = receiver.bytes;
        // A stretch may begin and end anywhere in the pattern, so the first and last 41 mark off
        // the whole patterns between them. In FF 41 FF FF 41 FF FF 41 FF they stand at 1 and 7,
        // and the middle is the 6 bytes from place 2.
        const qsizetype first = bytes.indexOf('\x41');
        const qsizetype last = bytes.lastIndexOf('\x41');
        QVERIFY(first >= 0 && last > first);
        const QByteArray middle = bytes.mid(first + 1, last - first);
        // A doubled 0xFF would make four of them before a 41, a halved pair one; either breaks the
        // repetition.
        QVERIFY2(
            middle == pattern.repeated(middle.size() / 3) && middle.size() % 3 == 0,
            qPrintable(
                QStringLiteral("cycle %1 read %2").arg(cycle).arg(QString::fromLatin1(bytes.left(48).toHex(' ')))));
        // The cut pieces at both ends can hold no more than the two 0xFF of one pattern.
        QVERIFY2(bytes.left(first).count('\xFF') <= 2 && bytes.mid(last + 1).count('\xFF') <= 2,
                 qPrintable(QStringLiteral("cycle %1 read %2").arg(cycle).arg(QString::fromLatin1(bytes.toHex(' ')))));
    }
}

// A line opened through a link is the line it names: a second opener by the other name
// is refused, as root too, whom the exclusive hold does not stop.
void TestSerialPort::aLinkAndItsDeviceAreOneLine()
{
    Pty pty;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("adapter"));
    QVERIFY(QFile::link(pty.path(), link));
    // Both orders, because the port has to find that the names mean one line whichever of them
    // came first.
    for (const bool firstByLink : {true, false}) {
        SerialPort first(PortOneAt(firstByLink ? link : pty.path()));
        SerialPort second(PortOneAt(firstByLink ? pty.path() : link));
        QVERIFY(first.setPortOpen(true));
        const PortResult refused = second.setPortOpen(true);
        QVERIFY2(!refused, "the second opener is refused");
        QVERIFY2(!refused.reason.isEmpty(), "with its reason");
        QVERIFY(first.setPortOpen(false));
        // The close must free the line under both names, not just the one it was opened by.
        const PortResult opened = second.setPortOpen(true);
        QVERIFY2(opened, qPrintable(opened.reason));
        QVERIFY(second.setPortOpen(false));
    }
}

// Gives the tests a QCoreApplication, whose event loop the signals and timers need, without asking
// for a display.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "test_serialport.moc"
