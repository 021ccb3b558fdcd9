// The program on the kernel's own serial drivers: an on-board UART (the 8250 driver) and
// a USB adapter (ftdi_sio), in the guest that scripts/test-drivers boots. What a
// pseudo-terminal cannot show: the line holding parity, data bits, stop bits and speed;
// a UART queue that fills when the device stops reading and a close that the driver
// would hold for its closing_wait; an adapter that vanishes mid-traffic and comes back.
//
// The guest joins its two devices as a null-modem cable relayed by the host: the
// program opens one, the test plays the device on the other. The host's helper stops
// reading a device's end, or pulls and puts back the USB adapter, when the test asks on
// the control line. The devices come from the environment (RIG_UART, RIG_USB,
// RIG_CONTROL, RIG_PROGRAM); without them every case is skipped.

#include "app/mainwindow.h"
#include "codetext/conversions.h"
#include "serial/connection.h"
#include "serial/platform.h"
#include "serial/serialdevices.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/trace.h"
#include "textfield/textfield.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// One of the two drivers the program runs on, and the other device, which plays the
// device at the far end of the cable.
struct Driver
{
    QString name; // the kernel driver, as the rows name it
    QString device; // the program's port
    int portNumber; // the number the window's port table gives that device
    QString peer; // the device end
    QByteArray end; // the host end's name on the control line
};

Driver Uart()
{
    return {QStringLiteral("serial8250"), qEnvironmentVariable("RIG_UART"),
            PortNumberOfDevice(qEnvironmentVariable("RIG_UART")).value_or(0), qEnvironmentVariable("RIG_USB"), "uart"};
}

Driver Usb()
{
    return {QStringLiteral("ftdi_sio"), qEnvironmentVariable("RIG_USB"),
            PortNumberOfDevice(qEnvironmentVariable("RIG_USB")).value_or(0), qEnvironmentVariable("RIG_UART"), "usb"};
}

Driver DriverNamed(const QString &name)
{
    return name == Uart().name ? Uart() : Usb();
}

bool InRig()
{
    return !qEnvironmentVariableIsEmpty("RIG_UART") && !qEnvironmentVariableIsEmpty("RIG_USB")
        && !qEnvironmentVariableIsEmpty("RIG_CONTROL");
}

speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// Puts a descriptor's line in raw mode, no flow control, at `baud`.
bool MakeRaw(int fd, int baud)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | HUPCL);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, SpeedOf(baud));
    ::cfsetospeed(&tio, SpeedOf(baud));
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The descriptor this process holds on `device`: the program's own port.
int OwnDescriptorOf(const QString &device)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(entry)).symLinkTarget() == device)
            return entry.toInt();
    }
    return -1;
}

// The device end of the cable: reads everything that arrives on its own thread, writes
// what the test gives it.
class DeviceEnd
{
public:
    explicit DeviceEnd(const QString &device)
    {
        fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 && !MakeRaw(fd_, 115200)) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ >= 0) {
            ::tcflush(fd_, TCIOFLUSH);
            thread_ = std::thread([this] { run(); });
        }
    }
    ~DeviceEnd()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    DeviceEnd(const DeviceEnd &) = delete;
    DeviceEnd &operator=(const DeviceEnd &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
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
    // Writes all of it, the event loop turning meanwhile; gives whether it went in time.
    bool write(const QByteArray &bytes, int timeoutMs = 60000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        qsizetype done = 0;
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            QTest::qWait(1);
        }
        return done == bytes.size();
    }
    // Waits until nothing has arrived for `quietMs`, at most `timeoutMs`; gives the size.
    qsizetype waitQuiet(int quietMs, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        qsizetype last = size();
        QElapsedTimer still;
        still.start();
        while (!deadline.hasExpired() && still.elapsed() < quietMs) {
            QTest::qWait(20);
            if (size() != last) {
                last = size();
                still.restart();
            }
        }
        return last;
    }

private:
    void run()
    {
        char chunk[65536];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                bytes_.append(chunk, n);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    std::thread thread_;
};

// The control line to the host's helper.
class Control
{
public:
    Control()
    {
        fd_ = ::open(qgetenv("RIG_CONTROL").constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            MakeRaw(fd_, 115200);
    }
    ~Control()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    // Sends one command and waits for its answer, the event loop turning; gives the
    // answer ("ok" when done).
    QByteArray ask(const QByteArray &command, int timeoutMs = 20000)
    {
        if (!send(command))
            return "error: the control line took no command";
        return answer(timeoutMs);
    }
    // The two halves of ask(), for a command whose answer is awaited later.
    bool send(const QByteArray &command)
    {
        const QByteArray line = command + '\n';
        return ::write(fd_, line.constData(), size_t(line.size())) == line.size();
    }
    QByteArray answer(int timeoutMs = 20000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray answer;
        while (!deadline.hasExpired()) {
            char c;
            const ssize_t n = ::read(fd_, &c, 1);
            if (n == 1) {
                if (c == '\n')
                    return answer;
                answer += c;
                continue;
            }
            QTest::qWait(2);
        }
        return "error: no answer";
    }

private:
    int fd_ = -1;
};

// A full message: 261 codes, every byte value in turn from `first`.
QString FullMessage(int first)
{
    QString text;
    for (int i = 0; i < 261; ++i)
        text += DecimalText((first + i) % 256) + QLatin1Char(' ');
    return text;
}

QByteArray FullMessageBytes(int first)
{
    QByteArray bytes;
    for (int i = 0; i < 261; ++i)
        bytes += char((first + i) % 256);
    return bytes;
}

QString CodeTextOfBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(CodeTextOf(bytes));
}

// The CPU time of the calling thread: the program's, whose event loop runs here (the
// device end reads on a thread of its own).
qint64 CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// What the device end got must be what the log claims, less what it says did not go:
// exactly, or (`Exactly::No`: where the program can only bound what the driver or the
// UART still held) at least that, and nothing the log does not claim; or
// (`Exactly::BarThePulledAdapter`) that, save at most the tail that an adapter pulled
// from its socket may have taken and not yet put on the wire. The program counts a byte
// as sent once the adapter has it (the driver's queue no longer holds it); a pulled
// adapter loses what it held, which no program can know: a real FT232R holds up to
// 256 bytes, QEMU's adapter what was between it and its host end.
enum class Exactly { Yes, No, BarThePulledAdapter };
constexpr qsizetype PulledAdapterHoldsAtMost = 512;
QString TraceAgainstDevice(const TraceTally &tally, const QByteArray &got, Exactly exactly = Exactly::Yes)
{
    if (!tally.wellFormed)
        return QStringLiteral("the trace log is not well formed");
    const QByteArray claimed = tally.sent.left(tally.sent.size() - tally.unsent);
    if (got == claimed)
        return {};
    // A count told as "al più" is a bound: the device got at least what is claimed less it.
    if (tally.unsentBounds > 0 && claimed.startsWith(got) && got.size() >= claimed.size() - tally.unsentBounds)
        return {};
    if (exactly != Exactly::Yes && got.size() >= claimed.size() && tally.sent.startsWith(got))
        return {};
    if (exactly == Exactly::BarThePulledAdapter && claimed.startsWith(got)
        && claimed.size() - got.size() <= PulledAdapterHoldsAtMost) {
        qInfo("the pulled adapter took %lld bytes that never reached the device end",
              static_cast<long long>(claimed.size() - got.size()));
        return {};
    }
    qsizetype same = 0;
    while (same < got.size() && same < claimed.size() && got[same] == claimed[same])
        ++same;
    return QStringLiteral("the log claims %1 bytes sent (%2 in its entries, %3 told as not sent, at most %4 more), "
                          "the device got %5; they agree for the first %6")
        .arg(claimed.size())
        .arg(tally.sent.size())
        .arg(tally.unsent)
        .arg(tally.unsentBounds)
        .arg(got.size())
        .arg(same);
}

bool HasDescriptionOf(const QString &device, const QString &description)
{
    for (const SerialDevice &present : PresentSerialDevices())
        if (present.device == device && present.description == description)
            return true;
    return false;
}

QString PresentText()
{
    QStringList all;
    for (const SerialDevice &present : PresentSerialDevices())
        all.append(present.device + QStringLiteral(" \"") + present.description + u'"');
    return all.join(QStringLiteral(", "));
}

// Standard error, caught in a file while `run` runs.
QByteArray StandardErrorOf(const std::function<void()> &run)
{
    std::fflush(stderr);
    char name[] = "/tmp/rig-stderr-XXXXXX";
    const int file = ::mkstemp(name);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile caught(QString::fromLocal8Bit(name));
    caught.open(QIODevice::ReadOnly);
    QByteArray text = caught.readAll();
    ::close(file);
    ::unlink(name);
    return text;
}

// A played chip's control socket (scripts/rig/chips.py): one command a line, one answer.
QByteArray AskChip(const QByteArray &chip, const QByteArray &command, int timeoutMs = 10000)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = qgetenv("RIG_CHIPS") + '/' + chip + "/control";
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return "error: no control socket";
    }
    const QByteArray line = command + '\n';
    (void)::write(fd, line.constData(), size_t(line.size()));
    QByteArray answer;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && !answer.endsWith('\n')) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
    }
    ::close(fd);
    return answer.trimmed();
}

enum class Exchange { AllByteValues, FullMessagesBackToBack, OneMegabyteIn };
enum class Ending { Close, EndOfProgram };
enum class Moment { Idle, MidBurst, MidSend, MidSequence };

} // namespace

class DriversTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineHoldsWhatWasAsked_data();
    void lineHoldsWhatWasAsked();
    void exactTraffic_data();
    void exactTraffic();
    void deviceStopsReading_data();
    void deviceStopsReading();
    void usbUnplug_data();
    void usbUnplug();
    void signalWhileConnected_data();
    void signalWhileConnected();
    void playedChipsTruth_data();
    void playedChipsTruth();

private:
    // Connects the window to `driver`'s port with the given settings.
    bool connectTo(const Driver &driver, const QString &baud = QStringLiteral("115200"),
                   const QString &parity = QStringLiteral("N"), const QString &dataBits = QStringLiteral("8"),
                   const QString &stopBits = QStringLiteral("1"));
    QString shownText() const;
    // A short exchange both ways: "AB" out, "OK" in.
    void checkShortExchange(DeviceEnd &device);

    RecordingAttention attention;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Control> control;
};

void DriversTest::initTestCase()
{
    if (!InRig())
        QSKIP("These cases run in the driver rig's guest: ./scripts/test-drivers");
    control = std::make_unique<Control>();
    QVERIFY2(control->isOpen(), "the control line opens");
    QCOMPARE(control->ask("resume uart"), QByteArray("ok"));
    QVERIFY2(Uart().portNumber > 0 && Usb().portNumber > 0, "the rig's devices have port numbers");
    for (const Driver &driver : {Uart(), Usb()}) {
        const QString name = driver.device.mid(driver.device.lastIndexOf(u'/') + 1);
        const QString sysfs = QStringLiteral("/sys/class/tty/%1/device/driver").arg(name);
        qInfo("%s: port %d, driver %s", qPrintable(driver.device), driver.portNumber,
              qPrintable(QFileInfo(QFileInfo(sysfs).symLinkTarget()).fileName()));
    }
}

void DriversTest::init()
{
    attention.shown.clear();
    window = std::make_unique<MainWindow>(PortDeviceName, &attention);
    window->show();
}

void DriversTest::cleanup()
{
    if (window && window->MSComm1->portOpen())
        QTest::mouseClick(window->CmdClose, Qt::LeftButton);
    window.reset();
    if (control) {
        control->ask("resume uart");
        control->ask("resume usb");
        if (!QFileInfo::exists(Usb().device)) {
            control->ask("plug");
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Usb().device), 20000);
        }
    }
}

bool DriversTest::connectTo(const Driver &driver, const QString &baud, const QString &parity, const QString &dataBits,
                            const QString &stopBits)
{
    const std::pair<QComboBox *, QString> texts[] = {{window->Combo1, DecimalText(driver.portNumber)},
                                                     {window->Combo2, baud},
                                                     {window->Combo3, parity},
                                                     {window->Combo4, dataBits},
                                                     {window->Combo5, stopBits}};
    for (const auto &[combo, text] : texts) {
        combo->setCurrentIndex(-1);
        combo->setEditText(text);
    }
    QTest::mouseClick(window->cmdConnect, Qt::LeftButton);
    return window->MSComm1->portOpen();
}

QString DriversTest::shownText() const
{
    QStringList all;
    for (const AttentionMessage &message : attention.shown)
        all.append(message.lines.join(u' ') + QStringLiteral(" [") + message.detail + u']');
    return all.join(QStringLiteral("; "));
}

void DriversTest::checkShortExchange(DeviceEnd &device)
{
    const qsizetype before = device.size();
    window->Txt_TX->setText(QStringLiteral("65 66 "));
    const qsizetype told = attention.shown.size();
    QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
    QCOMPARE(attention.shown.size(), told);
    QTRY_COMPARE_WITH_TIMEOUT(device.size(), before + 2, 10000);
    QCOMPARE(device.bytes().mid(before), QByteArray("AB"));
    QVERIFY(device.write("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Txt_RX_A->text(), QStringLiteral("OK"), 10000);
}

// ---------------------------------------------------------------------------------------

void DriversTest::lineHoldsWhatWasAsked_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    // Every parity with every data bits, the stop bits and the speeds taken in turn.
    const int bauds[] = {1200, 9600, 19200, 57600, 115200};
    for (const Driver &driver : {Uart(), Usb()}) {
        int row = 0;
        for (const char *parity : {"E", "N", "O", "M", "S"}) {
            for (int dataBits = 5; dataBits <= 8; ++dataBits, ++row) {
                const int baud = bauds[row % 5];
                const int stopBits = 1 + (row / 3) % 2;
                QTest::addRow("%s: %d %s %d %d", qPrintable(driver.name), baud, parity, dataBits, stopBits)
                    << driver.name << baud << QString::fromLatin1(parity) << dataBits << stopBits;
            }
        }
    }
}

void DriversTest::lineHoldsWhatWasAsked()
{
    QFETCH(QString, driver);
    QFETCH(int, baud);
    QFETCH(QString, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    const Driver line = DriverNamed(driver);
    QVERIFY2(connectTo(line, DecimalText(baud), parity, DecimalText(dataBits), DecimalText(stopBits)),
             qPrintable(shownText()));
    const int fd = OwnDescriptorOf(line.device);
    QVERIFY2(fd >= 0, "the program holds the port");
    termios tio{};
    QCOMPARE(::tcgetattr(fd, &tio), 0);

    QCOMPARE(cfgetospeed(&tio), SpeedOf(baud));
    QCOMPARE(cfgetispeed(&tio), SpeedOf(baud));
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // What the driver keeps instead of what was asked is the trace's one notice; nothing
    // else is told, and the status line stays the connected one.
    const TraceTally tally = ReadTrace(window->Text_debug->bytes());
    QVERIFY(tally.wellFormed);
    QCOMPARE(window->Label5->text(), StatusConnected);
    const int heldBits = 5
        + int(std::find(std::begin(sizes), std::end(sizes), tio.c_cflag & CSIZE) - std::begin(sizes));
    if (heldBits != dataBits) {
        qInfo("%s keeps %d data bits when %d are asked", qPrintable(line.name), heldBits, dataBits);
        QCOMPARE(tally.settingsNotices, 1);
        QVERIFY2(tally.settingsDifferences.contains(
                     QStringLiteral("%1 bit di dati invece di %2").arg(heldBits).arg(dataBits).toLatin1()),
                 tally.settingsDifferences.constData());
    } else {
        QCOMPARE(tally.settingsNotices, 0);
    }
    QCOMPARE(bool(tio.c_cflag & CSTOPB), stopBits == 2);
    const bool parityOn = parity != u"N";
    QCOMPARE(bool(tio.c_cflag & PARENB), parityOn);
    if (parityOn) {
        QCOMPARE(bool(tio.c_cflag & CMSPAR), parity == u"M" || parity == u"S");
        QCOMPARE(bool(tio.c_cflag & PARODD), parity == u"O" || parity == u"M");
    }
    // Raw, no flow control: every byte as it comes.
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(!(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP)));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
    QVERIFY(!(tio.c_oflag & OPOST));
    QVERIFY(tio.c_cflag & CREAD);
    QCOMPARE(attention.shown.size(), 0);
}

// ---------------------------------------------------------------------------------------

void DriversTest::exactTraffic_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<Exchange>("exchange");
    for (const Driver &driver : {Uart(), Usb()}) {
        QTest::addRow("%s: every byte value out and in", qPrintable(driver.name))
            << driver.name << Exchange::AllByteValues;
        QTest::addRow("%s: 261-byte messages back to back", qPrintable(driver.name))
            << driver.name << Exchange::FullMessagesBackToBack;
        QTest::addRow("%s: 1 MB in", qPrintable(driver.name)) << driver.name << Exchange::OneMegabyteIn;
    }
}

void DriversTest::exactTraffic()
{
    QFETCH(QString, driver);
    QFETCH(Exchange, exchange);
    const Driver line = DriverNamed(driver);
    DeviceEnd device(line.peer);
    QVERIFY(device.isOpen());
    QVERIFY2(connectTo(line), qPrintable(shownText()));

    QByteArray out;
    QByteArray in;
    switch (exchange) {
    case Exchange::AllByteValues: {
        out = AllBytes();
        in = AllBytes();
        std::reverse(in.begin(), in.end());
        window->Txt_TX->setText(CodeTextOfBytes(out));
        QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(device.size(), out.size(), 10000);
        QVERIFY(device.write(in));
        break;
    }
    case Exchange::FullMessagesBackToBack: {
        window->Txt_TX->setText(FullMessage(0));
        window->Txt_TX_1->setText(FullMessage(128));
        // Clicked one after another, the event loop turning only as a click lets it.
        for (int pair = 0; pair < 12; ++pair) {
            QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
            QTest::mouseClick(window->Cmd_Send_1, Qt::LeftButton);
            out += FullMessageBytes(0) + FullMessageBytes(128);
        }
        QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
        QTRY_COMPARE_WITH_TIMEOUT(device.size(), out.size(), 20000);
        break;
    }
    case Exchange::OneMegabyteIn: {
        in.resize(1 << 20);
        for (qsizetype i = 0; i < in.size(); ++i)
            in[i] = char((i * 13 + i / 4093) % 256);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(device.write(in, 300000));
        QTRY_COMPARE_WITH_TIMEOUT(window->Txt_RX_A->length(), in.size(), 120000);
        qInfo("1 MB in %lld ms", clock.elapsed());
        break;
    }
    }
    if (!in.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(window->Txt_RX_A->length(), in.size(), 20000);
    QCOMPARE(device.waitQuiet(200, 5000), out.size());
    QVERIFY2(device.bytes() == out, "the device got every byte, in order");
    QVERIFY2(window->Txt_RX_A->bytes() == in, "the program got every byte, in order");
    const TraceTally tally = ReadTrace(window->Text_debug->bytes());
    QVERIFY(tally.wellFormed);
    QVERIFY2(tally.sent == out, "the log claims what went");
    QVERIFY2(tally.received == in, "the log shows what came");
    QCOMPARE(tally.unsent, 0);
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
}

// ---------------------------------------------------------------------------------------

void DriversTest::deviceStopsReading_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<Ending>("ending");
    // The UART only: QEMU's USB serial device cannot make a device that stops reading
    // (it holds the whole machine until its host end takes what the guest sent).
    const QString name = Uart().name;
    QTest::addRow("%s: stops reading at 9600, then Close", qPrintable(name)) << name << Ending::Close;
    QTest::addRow("%s: stops reading at 9600, then the program ends", qPrintable(name)) << name << Ending::EndOfProgram;
}

void DriversTest::deviceStopsReading()
{
    QFETCH(QString, driver);
    QFETCH(Ending, ending);
    const Driver line = DriverNamed(driver);
    DeviceEnd device(line.peer);
    QVERIFY(device.isOpen());
    QVERIFY2(connectTo(line, QStringLiteral("9600"), QStringLiteral("E"), QStringLiteral("8"), QStringLiteral("1")),
             qPrintable(shownText()));
    const int fd = OwnDescriptorOf(line.device);
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0)
        qInfo("%s: closing_wait %d (1/100 s; %d is none)", qPrintable(line.device), serial.closing_wait,
              ASYNC_CLOSING_WAIT_NONE);

    QCOMPARE(control->ask("pause " + line.end), QByteArray("ok"));
    window->Txt_TX->setText(FullMessage(0));
    int clicks = 0;
    int queued = 0;
    for (; clicks < 2000 && attention.shown.isEmpty(); ++clicks) {
        QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
        QTest::qWait(1);
    }
    QVERIFY2(!attention.shown.isEmpty(), "a device that does not read is refused at some point");
    QVERIFY2(attention.shown.first().lines.value(0).contains(QStringLiteral("il dispositivo non legge")),
             qPrintable(shownText()));
    QCOMPARE(::ioctl(fd, TIOCOUTQ, &queued), 0);
    qInfo("refused after %d messages; the driver's queue holds %d bytes, the port %lld", clicks, queued,
          window->MSComm1->pendingOutput());
    QVERIFY2(queued > 0, "the driver's own queue holds output");

    QElapsedTimer clock;
    clock.start();
    qint64 unsent = 0;
    qint64 unsentBound = 0;
    qint64 limitMs = 0;
    if (ending == Ending::Close) {
        limitMs = 2000;
        QTest::mouseClick(window->CmdClose, Qt::LeftButton);
        QCOMPARE(window->Label5->text(), StatusClosed);
        const TraceTally told = ReadTrace(window->Text_debug->bytes());
        unsent = told.unsent;
        unsentBound = told.unsentBounds;
    } else {
        limitMs = 500;
        const QByteArray told = StandardErrorOf([&] { window->endSession(); });
        static const QRegularExpression count(QStringLiteral("quendal: (al più )?(\\d+) byte non spediti"));
        const QRegularExpressionMatch match = count.match(QString::fromLocal8Bit(told));
        if (match.hasMatch())
            (match.capturedLength(1) > 0 ? unsentBound : unsent) = match.captured(2).toLongLong();
        QVERIFY(!window->MSComm1->portOpen());
    }
    const qint64 tookMs = clock.elapsed();
    qInfo("%s took %lld ms; %lld bytes told as not sent, at most %lld more",
          ending == Ending::Close ? "Close" : "the end", tookMs, unsent, unsentBound);
    QVERIFY2(tookMs < limitMs, qPrintable(QStringLiteral("took %1 ms, more than %2").arg(tookMs).arg(limitMs)));

    QCOMPARE(control->ask("resume " + line.end), QByteArray("ok"));
    device.waitQuiet(1000, 20000);
    TraceTally tally = ReadTrace(window->Text_debug->bytes());
    tally.unsent = unsent; // the end of the program tells it on standard error, not in the log
    tally.unsentBounds = unsentBound;
    // What waits in the UART's own FIFO, which the close clears, is told as at most a whole
    // FIFO: the system tells only that the transmitter is not empty.
    const QString mismatch = TraceAgainstDevice(tally, device.bytes(), Exactly::No);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// ---------------------------------------------------------------------------------------

void DriversTest::usbUnplug_data()
{
    QTest::addColumn<Moment>("moment");
    const QString name = Usb().name;
    QTest::addRow("%s: unplugged while idle", qPrintable(name)) << Moment::Idle;
    QTest::addRow("%s: unplugged mid-burst in", qPrintable(name)) << Moment::MidBurst;
    QTest::addRow("%s: unplugged mid-send", qPrintable(name)) << Moment::MidSend;
    QTest::addRow("%s: unplugged mid-sequence", qPrintable(name)) << Moment::MidSequence;
}

void DriversTest::usbUnplug()
{
    QFETCH(Moment, moment);
    const Driver line = Usb();
    auto device = std::make_unique<DeviceEnd>(line.peer);
    QVERIFY(device->isOpen());
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    QSignalSpy lost(window->MSComm1, &SerialPort::lost);
    // A row that fails puts the adapter back all the same, so that the rows after it
    // find the rig as they expect.
    auto putBack = qScopeGuard([this] { control->ask("plug"); });

    QTimer sender;
    const QByteArray burst = QByteArray(1 << 16, 'x') + AllBytes().repeated(1024);
    switch (moment) {
    case Moment::Idle:
        break;
    case Moment::MidBurst:
        // The device sends flat out, from this thread as in the 1 MB case; the adapter is
        // pulled while the rest is on its way.
        QVERIFY(device->write(burst.left(1 << 16), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(window->Txt_RX_A->length() > 10000, 20000);
        QVERIFY(control->send("unplug"));
        QVERIFY(device->write(burst.mid(1 << 16), 60000));
        break;
    case Moment::MidSend:
        window->Txt_TX->setText(FullMessage(0));
        connect(&sender, &QTimer::timeout, this, [&] {
            if (window->MSComm1->canTake(261))
                QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
        });
        sender.start(2);
        QTRY_VERIFY_WITH_TIMEOUT(device->size() > 10000, 20000);
        break;
    case Moment::MidSequence:
        window->Txt_TX->setText(FullMessage(0));
        window->Txt_TX_1->setText(FullMessage(128));
        window->Txt_tmp_12->setText(QStringLiteral("0"));
        window->Txt_tmp_rep->setText(QStringLiteral("0"));
        window->Txt_repetitive->setText(QStringLiteral("30000"));
        QTest::mouseClick(window->Cmd_start_send, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(device->size() > 10000, 20000);
        break;
    }

    if (moment == Moment::MidBurst)
        QCOMPARE(control->answer(), QByteArray("ok"));
    else
        QCOMPARE(control->ask("unplug"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    sender.stop();
    if (moment == Moment::MidBurst) {
        // What the device sent toward the pulled adapter is not for the next one.
        ::tcflush(device->fd(), TCOFLUSH);
        QTest::qWait(300);
        QCOMPARE(control->ask("drop usb"), QByteArray("ok"));
        // What came before the loss came whole and in order, and the log shows just that.
        const QByteArray got = window->Txt_RX_A->bytes();
        QVERIFY2(burst.startsWith(got), "what arrived before the loss is the head of what the device sent");
        QCOMPARE(ReadTrace(window->Text_debug->bytes()).received, got);
    }
    QVERIFY(!window->MSComm1->portOpen());
    QVERIFY2(window->Label5->text().startsWith(StatusLost.chopped(1)), qPrintable(window->Label5->text()));

    // A sequence goes on after a loss, its sends finding the port closed; it ends at its
    // next message 2, and what is measured then is what the loss left running.
    if (moment == Moment::MidSequence) {
        window->Txt_repetitive->setText(QStringLiteral("0"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->Timer1->isActive(), 10000);
    }
    // After the loss: quiet, whatever was running.
    const qint64 cpuBefore = CpuMs();
    QTest::qWait(2000);
    const qint64 cpuMs = CpuMs() - cpuBefore;
    qInfo("CPU in the 2 s after the loss: %lld ms", cpuMs);
    QVERIFY2(cpuMs < 400, qPrintable(QStringLiteral("%1 ms of CPU in 2 s after the loss").arg(cpuMs)));
    QCOMPARE(lost.size(), 1);
    int lostTold = 0;
    for (const AttentionMessage &message : attention.shown)
        lostTold += message.lines.join(u' ').contains(QStringLiteral("persa"));
    QVERIFY2(lostTold == 0, qPrintable(shownText()));

    device->waitQuiet(500, 10000);
    const TraceTally atLoss = ReadTrace(window->Text_debug->bytes());
    qInfo("%lld bytes claimed, %lld of them told as not sent; the device got %lld", atLoss.sent.size(), atLoss.unsent,
          device->size());
    const QString mismatch = TraceAgainstDevice(atLoss, device->bytes(), Exactly::BarThePulledAdapter);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Put back: listed again by its name, and the program connects and talks.
    putBack.dismiss();
    QCOMPARE(control->ask("plug"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(::access(line.device.toLocal8Bit().constData(), R_OK | W_OK) == 0, 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(HasDescriptionOf(line.device, QStringLiteral("QEMU USB SERIAL")),
                              qPrintable(PresentText()), 20000);
    device = std::make_unique<DeviceEnd>(line.peer);
    attention.shown.clear();
    window->Text_debug->clear();
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    checkShortExchange(*device);
    const TraceTally tally = ReadTrace(window->Text_debug->bytes());
    QCOMPARE(tally.sent, QByteArray("AB"));
    QCOMPARE(tally.received, QByteArray("OK"));
}

// ---------------------------------------------------------------------------------------

void DriversTest::signalWhileConnected_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("signalNumber");
    for (const Driver &driver : {Uart(), Usb()}) {
        QTest::addRow("%s: SIGTERM while connected, then the next start", qPrintable(driver.name))
            << driver.name << SIGTERM;
        QTest::addRow("%s: SIGKILL while connected, then the next start", qPrintable(driver.name))
            << driver.name << SIGKILL;
    }
}

void DriversTest::signalWhileConnected()
{
    QFETCH(QString, driver);
    QFETCH(int, signalNumber);
    const Driver line = DriverNamed(driver);
    DeviceEnd device(line.peer);
    QVERIFY(device.isOpen());
    window.reset(); // the program runs in processes of its own here

    const QString programPath = qEnvironmentVariable("RIG_PROGRAM");
    auto start = [&](QProcess &program) -> QByteArray {
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(programPath, {line.device});
        if (!program.waitForStarted(10000))
            return "not started: " + program.errorString().toLocal8Bit();
        QDeadlineTimer deadline(30000);
        while (!program.canReadLine() && program.state() == QProcess::Running && !deadline.hasExpired())
            program.waitForReadyRead(50);
        return program.readLine().trimmed();
    };
    auto sends = [&](qsizetype from) {
        QDeadlineTimer deadline(20000);
        while (device.bytes().mid(from).count("ABC") < 3 && !deadline.hasExpired())
            QTest::qWait(20);
        return device.bytes().mid(from).count("ABC") >= 3;
    };

    QProcess first;
    QCOMPARE(start(first), QByteArray("running"));
    QVERIFY2(sends(0), "the first start sends");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(first.processId()), signalNumber), 0);
    QVERIFY(first.waitForFinished(10000));
    qInfo("the program ended %lld ms after the signal", clock.elapsed());
    if (signalNumber == SIGTERM) {
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

    QProcess next;
    const qsizetype before = device.waitQuiet(200, 5000);
    const QByteArray answer = start(next);
    QVERIFY2(answer == "running",
             qPrintable(QStringLiteral("the next start: \"%1\"; %2")
                            .arg(QString::fromLocal8Bit(answer), QString::fromLocal8Bit(next.readAllStandardError()))));
    QVERIFY2(sends(before), "the next start sends");
    QCOMPARE(::kill(pid_t(next.processId()), SIGTERM), 0);
    QVERIFY(next.waitForFinished(10000));
    QCOMPARE(next.exitCode(), 0);
    const QString lock = QStringLiteral("/run/lock/LCK..") + line.device.mid(5);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

void DriversTest::playedChipsTruth_data()
{
    QTest::addColumn<QByteArray>("chip");
    for (const char *chip : {"cdc_acm", "ch341", "cp210x", "pl2303", "ftdi_sio"})
        QTest::addRow("%s", chip) << QByteArray(chip);
}

// What is told unsent on each played chip (issue faults: a stalled device's Close, a short
// send read before an unplug): a short send the chip reads tells nothing; a chip that
// stops reading, then Close within 2 s, and what the chip gets once it reads again lies
// within what was claimed and what was told as at most not sent; a Connect while the
// line's last close still waits is refused; the program's end within 0.5 s; an unplug
// after a short send the chip read tells nothing.
void DriversTest::playedChipsTruth()
{
    QFETCH(QByteArray, chip);
    const QByteArray tty = AskChip(chip, "tty");
    QVERIFY2(tty.startsWith("ok "), tty.constData());
    const QString device = QString::fromLatin1(tty.mid(3));
    Driver line{QString::fromLatin1(chip), device, PortNumberOfDevice(device).value_or(0), {}, {}};

    // A short send the chip reads, then Close: nothing told.
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    qInfo("%s: %s, driver %s", chip.constData(), qPrintable(device), qPrintable(window->MSComm1->lineDriver().name));
    window->Txt_TX->setText(QStringLiteral("65 66 "));
    QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
    QTest::qWait(300);
    QTest::mouseClick(window->CmdClose, Qt::LeftButton);
    qInfo("%s: short send then Close: %lld boxes, trace [%s]", chip.constData(), qint64(attention.shown.size()),
          window->Text_debug->bytes().toPercentEncoding(" ,:->").constData());
    QCOMPARE(attention.shown.size(), 0);

    // A chip that stops reading, then Close.
    window->Text_debug->clear();
    QVERIFY2(connectTo(line, QStringLiteral("9600")), qPrintable(shownText()));
    const qint64 atStart = AskChip(chip, "received").mid(3).toLongLong();
    QCOMPARE(AskChip(chip, "pause"), QByteArray("ok"));
    window->Txt_TX->setText(FullMessage(0).section(u' ', 0, 199) + u' ');
    int clicks = 0;
    for (; clicks < 400 && attention.shown.isEmpty(); ++clicks) {
        QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
        QTest::qWait(2);
    }
    int queued = -1;
    ::ioctl(OwnDescriptorOf(device), TIOCOUTQ, &queued);
    qInfo("%s: stalled after %d clicks; TIOCOUTQ %d, held %lld, refused %d", chip.constData(), clicks, queued,
          window->MSComm1->pendingOutput(), int(!attention.shown.isEmpty()));
    attention.shown.clear();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window->CmdClose, Qt::LeftButton);
    const qint64 closeMs = clock.elapsed();
    QCOMPARE(AskChip(chip, "resume"), QByteArray("ok"));
    QTest::qWait(1500);
    const qint64 got = AskChip(chip, "received").mid(3).toLongLong() - atStart;
    TraceTally tally = ReadTrace(window->Text_debug->bytes());
    qInfo("%s: Close took %lld ms; claimed %lld, told %lld exactly and at most %lld; the chip got %lld; box: %s",
          chip.constData(), closeMs, qint64(tally.sent.size()), tally.unsent, tally.unsentBounds, got,
          qPrintable(shownText()));
    QVERIFY(tally.wellFormed);
    QVERIFY2(got <= tally.sent.size() - tally.unsent, "no byte told unsent that went");
    QVERIFY2(got >= tally.sent.size() - tally.unsent - tally.unsentBounds, "no byte claimed that did not go");
    QVERIFY2(closeMs < 2000, "Close within 2 s");

    // A Connect while the last close still waits for the chip is refused; once the chip
    // has read, it works.
    window->Text_debug->clear();
    attention.shown.clear();
    QCOMPARE(AskChip(chip, "pause"), QByteArray("ok"));
    QVERIFY2(connectTo(line, QStringLiteral("9600")), qPrintable(shownText()));
    for (clicks = 0; clicks < 400 && attention.shown.isEmpty(); ++clicks) {
        QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
        QTest::qWait(2);
    }
    attention.shown.clear();
    QTest::mouseClick(window->CmdClose, Qt::LeftButton);
    attention.shown.clear();
    QVERIFY(!connectTo(line));
    qInfo("%s: Connect while the close waits: %s", chip.constData(), qPrintable(shownText()));
    QCOMPARE(attention.shown.size(), 1);
    attention.shown.clear();
    QCOMPARE(AskChip(chip, "resume"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(connectTo(line), 40000);
    QTest::mouseClick(window->CmdClose, Qt::LeftButton);

    // The program's end over a chip that stops reading.
    window->Text_debug->clear();
    attention.shown.clear();
    QCOMPARE(AskChip(chip, "pause"), QByteArray("ok"));
    QVERIFY2(connectTo(line, QStringLiteral("9600")), qPrintable(shownText()));
    for (clicks = 0; clicks < 400 && attention.shown.isEmpty(); ++clicks) {
        QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
        QTest::qWait(2);
    }
    clock.restart();
    const QByteArray told = StandardErrorOf([&] { window->endSession(); });
    qInfo("%s: the end took %lld ms: %s", chip.constData(), clock.elapsed(), told.trimmed().constData());
    QVERIFY(clock.elapsed() < 500);
    QCOMPARE(AskChip(chip, "resume"), QByteArray("ok"));

    // A short send the chip reads, then the chip is pulled: nothing told.
    window.reset();
    init();
    QSignalSpy lost(window->MSComm1, &SerialPort::lost);
    QTRY_VERIFY_WITH_TIMEOUT(connectTo(line), 40000);
    window->Txt_TX->setText(QStringLiteral("65 66 "));
    QTest::mouseClick(window->Cmd_Send, Qt::LeftButton);
    QTest::qWait(300);
    QCOMPARE(AskChip(chip, "unplug"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    qInfo("%s: unplug after a short send: status [%s], trace [%s]", chip.constData(),
          qPrintable(window->Label5->text()), window->Text_debug->bytes().toPercentEncoding(" ,:->").constData());
    QCOMPARE(ReadTrace(window->Text_debug->bytes()).unsentEntries, 0);
    QCOMPARE(AskChip(chip, "plug"), QByteArray("ok"));
}

QTEST_MAIN(DriversTest)
#include "drivers_test.moc"
