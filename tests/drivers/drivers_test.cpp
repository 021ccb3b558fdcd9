// The program on the kernel's own serial drivers, in the guest that scripts/test-drivers
// boots: an on-board UART (the 8250 driver), QEMU's FTDI USB adapter (ftdi_sio), and five
// USB chips played in user space on the kernel's dummy host controller
// (scripts/rig/chips.py): a CDC-ACM board (cdc_acm), a CH340 (ch341), a CP2102 (cp210x),
// a PL2303 (pl2303) and an FT232R (ftdi_sio). What a pseudo-terminal cannot show: the
// line holding parity, data bits, stop bits and speed, read back from the chip's side
// where a chip is played; a queue that fills when the device stops reading and a close
// that the driver would hold for its closing_wait; a device that vanishes mid-traffic and
// comes back.
//
// The UART and QEMU's adapter are joined as a null-modem cable relayed by the host: the
// program opens one, the test plays the device on the other; the host's helper stops
// reading a device's end, or pulls and puts back the adapter, when the test asks on the
// control line. A played chip's far end is a socket of the chip's own, with a control
// socket beside it (pause, resume, unplug, plug, drop, settings). The devices come from
// the environment (RIG_UART, RIG_USB, RIG_CONTROL, RIG_CHIPS, RIG_PROGRAM); without them
// every case is skipped. Every row names its driver.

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
#include "textstore/spillpool.h"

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
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/serial.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// How the rig reaches a driver's device.
enum class Kind {
    Uart, // the 8250's UART, cabled to QEMU's adapter
    QemuAdapter, // QEMU's FTDI adapter, cabled to the UART
    Played, // a chip played in the guest, its far end a socket of its own
};

// One of the drivers the program runs on.
struct Driver
{
    QString name; // the kernel driver, as the rows name it
    Kind kind = Kind::Played;
    QByteArray end; // the host's name for it on the control line; the chip's folder
    bool canPause() const { return kind != Kind::QemuAdapter; }
    bool canUnplug() const { return kind != Kind::Uart; }
};

const Driver Uart{QStringLiteral("serial8250"), Kind::Uart, "uart"};
const Driver QemuAdapter{QStringLiteral("ftdi_sio/qemu"), Kind::QemuAdapter, "usb"};

QList<Driver> AllDrivers()
{
    return {Uart,
            QemuAdapter,
            {QStringLiteral("cdc_acm"), Kind::Played, "cdc_acm"},
            {QStringLiteral("ch341"), Kind::Played, "ch341"},
            {QStringLiteral("cp210x"), Kind::Played, "cp210x"},
            {QStringLiteral("pl2303"), Kind::Played, "pl2303"},
            {QStringLiteral("ftdi_sio"), Kind::Played, "ftdi_sio"}};
}

QList<Driver> DriversThat(bool (Driver::*can)() const)
{
    QList<Driver> them;
    for (const Driver &driver : AllDrivers())
        if ((driver.*can)())
            them.append(driver);
    return them;
}

Driver DriverNamed(const QString &name)
{
    for (const Driver &driver : AllDrivers())
        if (driver.name == name)
            return driver;
    return {};
}

bool InRig()
{
    return !qEnvironmentVariableIsEmpty("RIG_UART") && !qEnvironmentVariableIsEmpty("RIG_USB")
        && !qEnvironmentVariableIsEmpty("RIG_CONTROL") && !qEnvironmentVariableIsEmpty("RIG_CHIPS");
}

QString ChipPath(const QByteArray &chip, const char *name)
{
    return qEnvironmentVariable("RIG_CHIPS") + u'/' + QString::fromLatin1(chip) + u'/' + QLatin1String(name);
}

// A Unix stream socket connected to `path`, non-blocking; -1 when it cannot be.
int ConnectedSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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

// Writes to a tty or a socket; a socket whose chip closed it fails the write with EPIPE
// instead of ending the process.
ssize_t Put(int fd, const char *data, size_t size)
{
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    return sent < 0 && errno == ENOTSOCK ? ::write(fd, data, size) : sent;
}

// The device's end of the line: the other end of the cable (a tty) or a played chip's
// far end (a socket). Reads everything that arrives on its own thread, writes what the
// test gives it.
class DeviceEnd
{
public:
    // A tty, raw at 115200, its queues emptied.
    static std::unique_ptr<DeviceEnd> OfTty(const QString &device)
    {
        int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && !MakeRaw(fd, 115200)) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0)
            ::tcflush(fd, TCIOFLUSH);
        return std::make_unique<DeviceEnd>(fd);
    }
    // A played chip's far end: a new client starts clean.
    static std::unique_ptr<DeviceEnd> OfChip(const QByteArray &chip)
    {
        return std::make_unique<DeviceEnd>(ConnectedSocket(ChipPath(chip, "data")));
    }
    explicit DeviceEnd(int fd) : fd_(fd)
    {
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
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
    // Forgets what came so far: what a row before left on its way.
    void clear()
    {
        std::lock_guard lock(mutex_);
        bytes_.clear();
    }
    // Writes all of it, the event loop turning meanwhile; gives whether it went in time.
    bool write(const QByteArray &bytes, int timeoutMs = 60000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        qsizetype done = 0;
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = Put(fd_, bytes.constData() + done, size_t(bytes.size() - done));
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
            } else if (n == 0) {
                return; // a socket whose chip went away
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    std::thread thread_;
};

// A control line: the host's helper's (a tty), or a played chip's (a socket). One
// command a line, one answer a line.
class Control
{
public:
    explicit Control(int fd) : fd_(fd) {}
    static std::unique_ptr<Control> OfHost()
    {
        const int fd = ::open(qgetenv("RIG_CONTROL").constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            MakeRaw(fd, 115200);
        return std::make_unique<Control>(fd);
    }
    static std::unique_ptr<Control> OfChip(const QByteArray &chip)
    {
        return std::make_unique<Control>(ConnectedSocket(ChipPath(chip, "control")));
    }
    ~Control()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;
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
        return Put(fd_, line.constData(), size_t(line.size())) == line.size();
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
    // An answer waited for with the event loop still: what the program is to read stays
    // on the line meanwhile.
    QByteArray answerHeld(int timeoutMs = 20000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray answer;
        while (!deadline.hasExpired()) {
            pollfd ready{fd_, POLLIN, 0};
            char c;
            if (::poll(&ready, 1, 10) <= 0 || ::read(fd_, &c, 1) != 1)
                continue;
            if (c == '\n')
                return answer;
            answer += c;
        }
        return "error: no answer";
    }

private:
    int fd_ = -1;
};

// QEMU's adapter's node: the ttyUSB not on a dummy host controller.
QString QemuAdapterDevice()
{
    const QDir ttys(QStringLiteral("/sys/class/tty"));
    for (const QString &name : ttys.entryList({QStringLiteral("ttyUSB*")}, QDir::AllEntries | QDir::System)) {
        if (!QFileInfo(ttys.filePath(name)).canonicalFilePath().contains(QStringLiteral("/dummy_hcd.")))
            return QStringLiteral("/dev/") + name;
    }
    return qEnvironmentVariable("RIG_USB");
}

// The settings a played chip holds, as its control line tells them.
struct ChipSettings
{
    int baud = 0;
    int dataBits = 0;
    QString parity;
    QString stopBits;
};

std::optional<ChipSettings> ParseChipSettings(const QByteArray &answer)
{
    static const QRegularExpression form(
        QStringLiteral("^ok baud=(\\d+) data=(\\d+) parity=([NOEMS?]) stop=(1|1\\.5|2|\\?)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(answer));
    if (!match.hasMatch())
        return std::nullopt;
    return ChipSettings{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3), match.captured(4)};
}

// The totals of a timed session log: what its TX, RX and NS lines name.
struct LogTally
{
    QByteArray sent;
    QByteArray received;
    qint64 unsent = 0; // NS
    qint64 unsentBounds = 0; // NP: at most that many
    bool wellFormed = true;
};

LogTally ReadSessionLog(const QByteArray &log)
{
    LogTally tally;
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 4) {
            tally.wellFormed = false;
            continue;
        }
        const QByteArray &direction = words[1];
        if (direction != "TX" && direction != "RX" && direction != "NS" && direction != "NP")
            continue; // a notice of another kind
        bool counted = false;
        const qint64 count = words[2].toLongLong(&counted);
        if (!counted)
            tally.wellFormed = false;
        if (direction == "NS" || direction == "NP") {
            (direction == "NS" ? tally.unsent : tally.unsentBounds) += count;
            continue;
        }
        QByteArray bytes;
        if (words[3] != "-")
            for (const QByteArray &hex : words[3].split(','))
                if (!hex.isEmpty())
                    bytes += char(hex.toInt(nullptr, 16));
        if (bytes.size() != count)
            tally.wellFormed = false;
        (direction == "TX" ? tally.sent : tally.received) += bytes;
    }
    return tally;
}

QByteArray FileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
                          "the device got %5; they agree for the first %6 (the device's first: %7; the log's: %8)")
        .arg(claimed.size())
        .arg(tally.sent.size())
        .arg(tally.unsent)
        .arg(tally.unsentBounds)
        .arg(got.size())
        .arg(same)
        .arg(QString::fromLatin1(got.mid(same, 8).toHex(' ')), QString::fromLatin1(claimed.mid(same, 8).toHex(' ')));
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

enum class Exchange { AllByteValues, FullMessagesBackToBack, OneMegabyteIn };
enum class Ending { Close, EndOfProgram };
enum class Moment { Idle, AfterShortSend, MidBurst, MidSend, MidSequence };
enum class Replug { SameNumber, NextNumber };

// One step of what a line says: bytes from the far end as they are, or (FT232R) bytes in
// one packet whose line-status byte carries `status` ("break", "parity,framing", ...), or
// (the UART) a break from QEMU ("uart-break").
struct LineStep
{
    QByteArray status;
    QByteArray bytes;
};

// What a UART listening at twice the device's speed receives: each of the device's bits
// lasts two of its own, which it samples from the falling edge of what it takes for a
// start bit. A frame whose stop bit is 0 has a framing error, one all 0 a break.
QList<LineStep> HeardAtTwiceTheSpeed(const QByteArray &sent)
{
    QList<bool> line; // the line, in the listener's bit times
    for (const char byte : sent) {
        QList<bool> bits{false};
        for (int i = 0; i < 8; ++i)
            bits.append(((quint8(byte) >> i) & 1) != 0);
        bits.append(true);
        for (const bool bit : bits)
            line << bit << bit;
    }
    line << true << true << true << true;
    QList<LineStep> heard;
    for (qsizetype at = 1; at + 10 <= line.size(); ++at) {
        if (line[at] || !line[at - 1])
            continue;
        quint8 value = 0;
        for (int i = 0; i < 8; ++i)
            value |= quint8(line[at + 1 + i] ? 1 << i : 0);
        const bool stop = line[at + 9];
        const QByteArray byte(1, char(value));
        heard.append({stop ? QByteArray() : value == 0 ? QByteArray("break") : QByteArray("framing"), byte});
        at += stop ? 9 : 8; // the next start is a falling edge after this frame
    }
    return heard;
}

// The counts the trace's line-error entries tell, added up.
LineErrors CountsTold(const QList<QByteArray> &entries)
{
    LineErrors counts;
    static const QRegularExpression kind(
        QStringLiteral("(\\d+) (di parità o di trama|di parità|di trama|interruzion[ei]|di sovrascrittura)"));
    for (const QByteArray &entry : entries) {
        auto matches = kind.globalMatch(QString::fromLatin1(entry));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const qint64 n = match.captured(1).toLongLong();
            const QString what = match.captured(2);
            if (what == u"di parità o di trama")
                counts.parityOrFraming += n;
            else if (what == u"di parità")
                counts.parity += n;
            else if (what == u"di trama")
                counts.framing += n;
            else if (what.startsWith(u"interruzion"))
                counts.breaks += n;
            else
                counts.overruns += n;
        }
    }
    return counts;
}

// A device that talks without pause: `pattern` over and over, from a thread of its own,
// onto the device end's descriptor, at most `bytesPerSecond` (0: as fast as the line
// takes it). What went is exactly the stream's head: a write the line takes in part goes
// on from there.
class Streamer
{
public:
    Streamer(int fd, QByteArray pattern, qint64 bytesPerSecond)
        : fd_(fd), pattern_(std::move(pattern)), rate_(bytesPerSecond)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Streamer() { stop(); }
    Streamer(const Streamer &) = delete;
    Streamer &operator=(const Streamer &) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    qint64 sent() const { return sent_; }

private:
    void run()
    {
        // A chunk of whole patterns, at least 4 KB, written from `at` on.
        const QByteArray chunk = pattern_.repeated(std::max<qsizetype>(1, 4096 / pattern_.size()));
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            qint64 allowed = chunk.size();
            if (rate_ > 0) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                allowed = std::min<qint64>(allowed, qint64(seconds * double(rate_)) - sent_);
            }
            if (allowed <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const qsizetype at = qsizetype(sent_ % chunk.size()) % pattern_.size();
            const size_t size = size_t(std::min<qint64>(allowed, chunk.size() - at));
            const ssize_t n = Put(fd_, chunk.constData() + at, size);
            if (n > 0) {
                sent_ += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return;
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, 10);
        }
    }

    int fd_;
    QByteArray pattern_;
    qint64 rate_;
    std::atomic<qint64> sent_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// "FF FF k", k counting from 0 to 0xFE and again: a stream where every 0xFF comes in a
// pair, and a byte out of place shows where.
QByteArray FfPairsCounting()
{
    QByteArray pattern;
    for (int k = 0; k < 0xFF; ++k)
        pattern += QByteArray("\xFF\xFF") + char(k);
    return pattern;
}

// Empty when `segment` is a run of the endless repetition of `pattern`, else where it
// leaves it: what one connection received must be the device's stream, each byte once.
QString SegmentOfStream(const QByteArray &segment, const QByteArray &pattern)
{
    const qsizetype period = pattern.size();
    const auto matching = [&](qsizetype offset, qsizetype upTo) {
        qsizetype same = 0;
        while (same < upTo && segment[same] == pattern[(offset + same) % period])
            ++same;
        return same;
    };
    qsizetype bestOffset = 0;
    qsizetype best = -1;
    const qsizetype probe = std::min(segment.size(), 2 * period + 8);
    for (qsizetype offset = 0; offset < period; ++offset) {
        const qsizetype same = matching(offset, probe);
        if (same > best) {
            best = same;
            bestOffset = offset;
        }
        if (same == probe)
            break;
    }
    const qsizetype same = matching(bestOffset, segment.size());
    if (same == segment.size())
        return {};
    QByteArray expected;
    for (qsizetype i = std::max<qsizetype>(same - 6, 0); i < std::min(same + 10, segment.size()); ++i)
        expected += pattern[(bestOffset + i) % period];
    return QStringLiteral("byte %1 of %2 leaves the stream: got %3, the stream has %4")
        .arg(same)
        .arg(segment.size())
        .arg(QString::fromLatin1(segment.mid(std::max<qsizetype>(same - 6, 0), 16).toHex(' ')),
             QString::fromLatin1(expected.toHex(' ')));
}

// How long the calling thread (the window's) was held: the longest gap between the ticks
// of a 1 ms timer while it runs. A handler that spins the event loop is not held.
class HeldWatch
{
public:
    HeldWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    // The longest hold so far, counting the one that ends now.
    qint64 longestMs()
    {
        QCoreApplication::processEvents();
        return std::max(longest_, clock_.elapsed());
    }
    void restart()
    {
        QCoreApplication::processEvents();
        longest_ = 0;
        clock_.restart();
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// The texts of the trace's "Errori di linea" entries, wherever they stand.
QList<QByteArray> LineErrorEntries(const QByteArray &trace)
{
    QList<QByteArray> entries;
    const QByteArray head("Errori di linea : ");
    for (qsizetype at = trace.indexOf(head); at >= 0; at = trace.indexOf(head, at + 1)) {
        const qsizetype from = at + head.size();
        const qsizetype end = trace.indexOf("\r\n", from);
        entries.append(trace.mid(from, end < 0 ? -1 : end - from));
    }
    return entries;
}

// Runs `then` on a thread of its own once `afterMs` have passed, unless the guard that
// this gives has been let go before: a row whose window is held far past its bound lets
// the device go on, so that it fails in seconds, not in the driver's 30 s.
class Rescue
{
public:
    Rescue(qint64 afterMs, std::function<void()> then)
    {
        thread_ = std::thread([this, afterMs, then = std::move(then)] {
            const QDeadlineTimer due(afterMs);
            while (!done_ && !due.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done_)
                return;
            fired_ = true;
            then();
        });
    }
    ~Rescue() { end(); }
    Rescue(const Rescue &) = delete;
    Rescue &operator=(const Rescue &) = delete;
    // Gives whether it had to step in.
    bool end()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    std::atomic<bool> done_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

// One command on a played chip's control line from any thread, the answer waited for.
QByteArray AskChipFromThread(const QByteArray &chipName, const QByteArray &command)
{
    const int fd = ConnectedSocket(ChipPath(chipName, "control"));
    if (fd < 0)
        return "error: no control line";
    const QByteArray line = command + '\n';
    QByteArray answer;
    if (Put(fd, line.constData(), size_t(line.size())) == line.size()) {
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && !answer.endsWith('\n')) {
            pollfd ready{fd, POLLIN, 0};
            char c;
            if (::poll(&ready, 1, 50) > 0 && ::read(fd, &c, 1) == 1)
                answer += c;
        }
    }
    ::close(fd);
    return answer.trimmed();
}

// The most the window's thread may be held by a Connect or a Close: a frame is some
// 16 ms; the rig's emulated machine, shared with other guests, gets a wide margin, and
// a driver's 5 s or 30 s wait still fails.
constexpr qint64 WindowHeldLimitMs = 1000;

enum class OtherName { Link, SecondInstance };

// What the rows still show where the program cannot yet help it.
constexpr char FreshLineEchoes[] =
    "issue 34 item 1: a USB line opened for the first time since its device came holds the "
    "driver's first settings (echo on) until the program sets it, and a device that streams "
    "gets its first bytes back (or the echo queued at the open refuses the Connect)";
constexpr char Pl2303StillClosing[] =
    "pl2303: with the last close on its own thread, each close of the rows before outlasts the "
    "window (\"Could not remove our own lock file\" at each), and the line is then refused as "
    "still closing";
constexpr char ConnectOnTheWindowsThread[] =
    "issue 34 item 4: Connect opens and sets the line on the window's thread, which a chip "
    "that does not answer holds for its driver's timeouts";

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
    void usbReplug_data();
    void usbReplug();
    void signalWhileConnected_data();
    void signalWhileConnected();
    void ordinaryUser_data();
    void ordinaryUser();
    void lineErrors_data();
    void lineErrors();
    void lineErrorsBackToBack_data();
    void lineErrorsBackToBack();
    void streamThroughConnectAndClose_data();
    void streamThroughConnectAndClose();
    void connectWhileACloseWaits_data();
    void connectWhileACloseWaits();
    void chipStopsAnswering_data();
    void chipStopsAnswering();
    void sequenceAcrossCloseAndConnect_data();
    void sequenceAcrossCloseAndConnect();

private:
    // The node `driver`'s device has now (a replugged one may have another).
    QString deviceOf(const Driver &driver);
    // The device's end of `driver`'s line, fresh.
    std::unique_ptr<DeviceEnd> farEnd(const Driver &driver);
    // The far end's controls: pause, resume, unplug, plug, drop, and a chip's own.
    QByteArray ask(const Driver &driver, const QByteArray &verb);
    Control &chip(const QByteArray &name);
    // Waits until `driver`'s device is back and usable; gives its node.
    QString waitPresent(const Driver &driver);
    // Connects the window to `driver`'s port with the given settings.
    bool connectTo(const Driver &driver, const QString &baud = QStringLiteral("115200"),
                   const QString &parity = QStringLiteral("N"), const QString &dataBits = QStringLiteral("8"),
                   const QString &stopBits = QStringLiteral("1"));
    // Clicks Connect for `portNumber` at 115200 8N1 and gives at once (an open may finish
    // later).
    void clickConnect(int portNumber);
    // Fills `driver`'s queues with the device stopped: messages until one is refused.
    void fillWhileStopped(const Driver &driver);
    QString shownText() const;
    // A short exchange both ways: "AB" out, "OK" in.
    void checkShortExchange(DeviceEnd &device);

    RecordingAttention attention;
    std::unique_ptr<SpillPool> pool; // the window's, which outlives it
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Control> control;
    std::map<QByteArray, std::unique_ptr<Control>> chips;
};

QString DriversTest::deviceOf(const Driver &driver)
{
    switch (driver.kind) {
    case Kind::Uart:
        return qEnvironmentVariable("RIG_UART");
    case Kind::QemuAdapter:
        return QemuAdapterDevice();
    case Kind::Played: {
        const QByteArray answer = chip(driver.end).ask("tty");
        return answer.startsWith("ok ") ? QString::fromLatin1(answer.mid(3)) : QString();
    }
    }
    return {};
}

std::unique_ptr<DeviceEnd> DriversTest::farEnd(const Driver &driver)
{
    switch (driver.kind) {
    case Kind::Uart:
        return DeviceEnd::OfTty(QemuAdapterDevice());
    case Kind::QemuAdapter:
        return DeviceEnd::OfTty(qEnvironmentVariable("RIG_UART"));
    case Kind::Played:
        break;
    }
    return DeviceEnd::OfChip(driver.end);
}

Control &DriversTest::chip(const QByteArray &name)
{
    std::unique_ptr<Control> &line = chips[name];
    if (!line || !line->isOpen())
        line = Control::OfChip(name);
    return *line;
}

QByteArray DriversTest::ask(const Driver &driver, const QByteArray &verb)
{
    if (driver.kind == Kind::Played)
        return chip(driver.end).ask(verb);
    if (verb == "pause" || verb == "resume" || verb == "drop")
        return control->ask(verb + ' ' + driver.end);
    return control->ask(verb);
}

QString DriversTest::waitPresent(const Driver &driver)
{
    QString device;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        device = deviceOf(driver);
        if (!device.isEmpty() && ::access(device.toLocal8Bit().constData(), R_OK | W_OK) == 0)
            return device;
        QTest::qWait(50);
    }
    return {};
}

void DriversTest::initTestCase()
{
    if (!InRig())
        QSKIP("These cases run in the driver rig's guest: ./scripts/test-drivers");
    control = Control::OfHost();
    QVERIFY2(control->isOpen(), "the control line opens");
    QCOMPARE(control->ask("resume uart"), QByteArray("ok"));
    for (const Driver &driver : AllDrivers()) {
        const QString device = deviceOf(driver);
        QVERIFY2(!device.isEmpty(), qPrintable(driver.name + QStringLiteral(": the rig has no device")));
        const QString name = device.mid(device.lastIndexOf(u'/') + 1);
        const QString sysfs = QStringLiteral("/sys/class/tty/%1/device/driver").arg(name);
        const QString bound = QFileInfo(QFileInfo(sysfs).symLinkTarget()).fileName();
        qInfo("%s: %s, port %d, bound by %s", qPrintable(driver.name), qPrintable(device),
              PortNumberOfDevice(device).value_or(0), qPrintable(bound));
        QVERIFY2(PortNumberOfDevice(device).has_value(), qPrintable(device));
    }
}

void DriversTest::init()
{
    attention.shown.clear();
    if (!window) {
        pool = std::make_unique<SpillPool>();
        window = std::make_unique<MainWindow>(*pool, BackgroundPost(), PortDeviceName, &attention);
        window->show();
    }
}

void DriversTest::cleanup()
{
    if (window && window->controls().MSComm1->portOpen())
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    // The settings rows, one Connect and Close each, share a window that none of them
    // has failed in: a new window for each of them is most of the rig's time under TCG.
    const bool settingsRow = qstrcmp(QTest::currentTestFunction(), "lineHoldsWhatWasAsked") == 0;
    if (!settingsRow || QTest::currentTestFailed() || !attention.shown.isEmpty())
        window.reset();
    if (!control)
        return;
    control->ask("resume uart");
    if (!QFileInfo::exists(QemuAdapterDevice())) {
        control->ask("plug");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QemuAdapterDevice()), 20000);
    }
    for (const Driver &driver : DriversThat(&Driver::canUnplug)) {
        if (driver.kind != Kind::Played)
            continue;
        chip(driver.end).ask("resume");
        chip(driver.end).ask("rate 0");
        if (deviceOf(driver).isEmpty()) {
            chip(driver.end).ask("plug");
            QVERIFY2(!waitPresent(driver).isEmpty(), qPrintable(driver.name + QStringLiteral(" came back")));
        }
    }
}

void DriversTest::clickConnect(int portNumber)
{
    const std::pair<QComboBox *, QString> texts[] = {{window->controls().Combo1, DecimalText(portNumber)},
                                                     {window->controls().Combo2, QStringLiteral("115200")},
                                                     {window->controls().Combo3, QStringLiteral("N")},
                                                     {window->controls().Combo4, QStringLiteral("8")},
                                                     {window->controls().Combo5, QStringLiteral("1")}};
    for (const auto &[combo, text] : texts) {
        combo->setCurrentIndex(-1);
        combo->setEditText(text);
    }
    QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
}

void DriversTest::fillWhileStopped(const Driver &driver)
{
    QCOMPARE(ask(driver, "pause"), QByteArray("ok"));
    window->controls().Txt_TX->setText(FullMessage(0));
    for (int clicks = 0; clicks < 2000 && attention.shown.isEmpty(); ++clicks) {
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QTest::qWait(1);
    }
    QVERIFY2(!attention.shown.isEmpty(), "a device that does not read is refused at some point");
    attention.shown.clear();
}

bool DriversTest::connectTo(const Driver &driver, const QString &baud, const QString &parity, const QString &dataBits,
                            const QString &stopBits)
{
    const int portNumber = PortNumberOfDevice(deviceOf(driver)).value_or(0);
    const std::pair<QComboBox *, QString> texts[] = {{window->controls().Combo1, DecimalText(portNumber)},
                                                     {window->controls().Combo2, baud},
                                                     {window->controls().Combo3, parity},
                                                     {window->controls().Combo4, dataBits},
                                                     {window->controls().Combo5, stopBits}};
    for (const auto &[combo, text] : texts) {
        combo->setCurrentIndex(-1);
        combo->setEditText(text);
    }
    QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
    return window->controls().MSComm1->portOpen();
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
    window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
    const qsizetype told = attention.shown.size();
    QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
    QCOMPARE(attention.shown.size(), told);
    QTRY_COMPARE_WITH_TIMEOUT(device.size(), before + 2, 10000);
    QCOMPARE(device.bytes().mid(before), QByteArray("AB"));
    QVERIFY(device.write("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(window->controls().Txt_RX_A->text(), QStringLiteral("OK"), 10000);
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
    for (const Driver &driver : AllDrivers()) {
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
    const qsizetype traceBefore = window->controls().Text_debug->bytes().size();
    // The row before's last close may still be under way (on pl2303 it outlasts a frame):
    // the Connect is refused, with the reason, and the next one after it connects.
    const bool connected = QTest::qWaitFor(
        [&] { return connectTo(line, DecimalText(baud), parity, DecimalText(dataBits), DecimalText(stopBits)); },
        10000);
    QVERIFY2(connected, qPrintable(shownText()));
    for (const AttentionMessage &message : attention.shown)
        QVERIFY2(message.detail.contains(QStringLiteral("la chiusura precedente non è finita")),
                 qPrintable(shownText()));
    if (!attention.shown.isEmpty())
        qInfo("%s: refused %lld times while the last close was under way", qPrintable(line.name),
              static_cast<long long>(attention.shown.size()));
    attention.shown.clear();
    const int fd = OwnDescriptorOf(deviceOf(line));
    QVERIFY2(fd >= 0, "the program holds the port");
    termios tio{};
    QCOMPARE(::tcgetattr(fd, &tio), 0);

    // Raw, no flow control: every byte as it comes.
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(!(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP)));
    // A break marked in the input, nothing dropped or signalled; a byte with a parity or
    // framing error kept in its place unmarked (INPCK off), the driver counting it.
    QCOMPARE(tio.c_iflag & (PARMRK | INPCK | IGNPAR | IGNBRK | BRKINT), tcflag_t(PARMRK));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
    QVERIFY(!(tio.c_oflag & OPOST));
    QVERIFY(tio.c_cflag & CREAD);
    QCOMPARE(attention.shown.size(), 0);

    const bool ftdi = line.name.startsWith(QStringLiteral("ftdi_sio"));
    if (line.kind == Kind::Played) {
        // What the chip was told, from the chip's side.
        // The CDC-ACM board's requests are read off the bus, a moment after they went.
        QByteArray answer = chip(line.end).ask("settings");
        const QDeadlineTimer settle(line.name == u"cdc_acm" ? 2000 : 0);
        while (!settle.hasExpired() && !answer.contains(" baud=" + QByteArray::number(baud) + ' ')) {
            QTest::qWait(20);
            answer = chip(line.end).ask("settings");
        }
        const std::optional<ChipSettings> held = ParseChipSettings(answer);
        QVERIFY2(held, answer.constData());
        qInfo("%s: asked %d %s %d %d, the chip holds %d %s %d %s", qPrintable(line.name), baud, qPrintable(parity),
              dataBits, stopBits, held->baud, qPrintable(held->parity), held->dataBits, qPrintable(held->stopBits));
        // A chip's divisor gives its own rate: within 2 % of the one asked.
        QVERIFY2(std::abs(held->baud - baud) * 50 <= baud,
                 qPrintable(QStringLiteral("the chip runs at %1").arg(held->baud)));
        QCOMPARE(held->parity, parity);
        if (line.name == u"pl2303" && dataBits == 5 && stopBits == 2)
            QEXPECT_FAIL("", "pl2303 sets 1.5 stop bits when 2 are asked with 5 data bits (the trace tells it)",
                         Continue);
        QCOMPARE(held->stopBits, DecimalText(stopBits));
        // The chip holds what the line says the driver kept (and the trace tells, below),
        // save the FT232R's 5 data bits: ftdi_sio keeps CS5 on the line and sets none.
        termios held5{};
        ::tcgetattr(OwnDescriptorOf(deviceOf(line)), &held5);
        const tcflag_t lineSizes[] = {CS5, CS6, CS7, CS8};
        const int lineBits = 5
            + int(std::find(std::begin(lineSizes), std::end(lineSizes), held5.c_cflag & CSIZE) - std::begin(lineSizes));
        if (ftdi && dataBits == 5)
            QEXPECT_FAIL("",
                         "ftdi_sio keeps 5 data bits on the line but sets the FT232R to none (the trace "
                         "tells it)",
                         Continue);
        QCOMPARE(held->dataBits, lineBits);
    }

    QCOMPARE(cfgetospeed(&tio), SpeedOf(baud));
    QCOMPARE(cfgetispeed(&tio), SpeedOf(baud));
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // What the driver keeps instead of what was asked is the trace's one notice; nothing
    // else is told, and the status line stays the connected one.
    const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes().mid(traceBefore));
    QVERIFY(tally.wellFormed);
    QCOMPARE(window->controls().Label5->text(), StatusConnected);
    const int heldBits = 5
        + int(std::find(std::begin(sizes), std::end(sizes), tio.c_cflag & CSIZE) - std::begin(sizes));
    if (heldBits != dataBits) {
        qInfo("%s keeps %d data bits when %d are asked", qPrintable(line.name), heldBits, dataBits);
        QCOMPARE(tally.settingsNotices, 1);
        QVERIFY2(tally.settingsDifferences.contains(
                     QStringLiteral("%1 bit di dati invece di %2").arg(heldBits).arg(dataBits).toLatin1()),
                 tally.settingsDifferences.constData());
    } else if (dataBits == 5
               && (line.name.startsWith(QStringLiteral("ftdi_sio")) || (line.name == u"pl2303" && stopBits == 2))) {
        // What the line reads back as asked while the driver sets the chip otherwise (the
        // chip's side above) is told all the same.
        QCOMPARE(tally.settingsNotices, 1);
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

    // A timed log started while connected begins with the connection's line: the device
    // and the settings the line holds, as the line reads back above; then the notice of
    // the settings kept, where the trace has one.
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("session.log"));
    QCOMPARE(window->recording().start({logPath, LogKind::Timed}), std::nullopt);
    window->recording().stop();
    const QList<QByteArray> lines = FileContents(logPath).split('\n');
    QCOMPARE(lines.size(), 2 + tally.settingsNotices); // the last one empty, after the line end
    if (tally.settingsNotices == 1)
        QVERIFY2(lines[1].contains(" IM Impostazioni diverse dalle richieste : "), lines[1].constData());
    const QByteArray &first = lines.first();
    const QList<QByteArray> words = first.split(' ');
    QVERIFY2(words.size() >= 5 && words[1] == "ON" && words[4] == "|", first.constData());
    QCOMPARE(QString::fromUtf8(words[2]), deviceOf(line));
    const QList<QByteArray> held = words[3].split(',');
    QCOMPARE(held.size(), 4);
    QVERIFY2(std::abs(held[0].toInt() - baud) * 50 <= baud, first.constData());
    const char heldParity = !parityOn ? 'N'
        : (tio.c_cflag & CMSPAR)      ? ((tio.c_cflag & PARODD) ? 'M' : 'S')
        : (tio.c_cflag & PARODD)      ? 'O'
                                      : 'E';
    QCOMPARE(held[1], QByteArray(1, heldParity));
    QCOMPARE(held[2].toInt(), heldBits);
    QCOMPARE(held[3], QByteArray((tio.c_cflag & CSTOPB) ? "2" : "1"));
}

// ---------------------------------------------------------------------------------------

void DriversTest::exactTraffic_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<Exchange>("exchange");
    for (const Driver &driver : AllDrivers()) {
        QTest::addRow("%s: every byte value out and in", qPrintable(driver.name))
            << driver.name << Exchange::AllByteValues;
        QTest::addRow("%s: 261-byte messages back to back", qPrintable(driver.name))
            << driver.name << Exchange::FullMessagesBackToBack;
        // 1 MB through each USB driver (a second or a few at full speed); through the
        // UART, whose emulation takes 14 KB/s, a tenth of a minute's worth.
        if (driver.kind == Kind::Uart)
            QTest::addRow("%s: 128 KB in", qPrintable(driver.name)) << driver.name << Exchange::OneMegabyteIn;
        else
            QTest::addRow("%s: 1 MB in", qPrintable(driver.name)) << driver.name << Exchange::OneMegabyteIn;
    }
}

void DriversTest::exactTraffic()
{
    QFETCH(QString, driver);
    QFETCH(Exchange, exchange);
    const Driver line = DriverNamed(driver);
    const std::unique_ptr<DeviceEnd> device = farEnd(line);
    QVERIFY(device->isOpen());
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("session.log"));
    QCOMPARE(window->recording().start({logPath, LogKind::Timed}), std::nullopt);
    QVERIFY2(connectTo(line), qPrintable(shownText()));

    QByteArray out;
    QByteArray in;
    switch (exchange) {
    case Exchange::AllByteValues: {
        out = AllBytes();
        in = AllBytes();
        std::reverse(in.begin(), in.end());
        window->controls().Txt_TX->setText(CodeTextOfBytes(out));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(device->size(), out.size(), 10000);
        QVERIFY(device->write(in));
        break;
    }
    case Exchange::FullMessagesBackToBack: {
        window->controls().Txt_TX->setText(FullMessage(0));
        window->controls().Txt_TX_1->setText(FullMessage(128));
        // Clicked one after another, the event loop turning only as a click lets it.
        for (int pair = 0; pair < 12; ++pair) {
            QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
            QTest::mouseClick(window->controls().Cmd_Send_1, Qt::LeftButton);
            out += FullMessageBytes(0) + FullMessageBytes(128);
        }
        QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
        QTRY_COMPARE_WITH_TIMEOUT(device->size(), out.size(), 20000);
        break;
    }
    case Exchange::OneMegabyteIn: {
        in.resize(line.kind == Kind::Uart ? 1 << 17 : 1 << 20);
        for (qsizetype i = 0; i < in.size(); ++i)
            in[i] = char((i * 13 + i / 4093) % 256);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(device->write(in, 300000));
        QTRY_COMPARE_WITH_TIMEOUT(window->controls().Txt_RX_A->length(), in.size(), 120000);
        qInfo("%s: %lld KB in %lld ms", qPrintable(line.name), static_cast<long long>(in.size() >> 10),
              clock.elapsed());
        break;
    }
    }
    if (!in.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(window->controls().Txt_RX_A->length(), in.size(), 20000);
    QCOMPARE(device->waitQuiet(200, 5000), out.size());
    QVERIFY2(device->bytes() == out, "the device got every byte, in order");
    QVERIFY2(window->controls().Txt_RX_A->bytes() == in, "the program got every byte, in order");
    if (exchange != Exchange::OneMegabyteIn)
        QCOMPARE(window->controls().Txt_RX->bytes(), CodeTextOf(in));
    const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
    QVERIFY(tally.wellFormed);
    QVERIFY2(tally.sent == out, "the log claims what went");
    QVERIFY2(tally.received == in, "the log shows what came");
    QCOMPARE(tally.unsent, 0);
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
    window->recording().stop();
    const LogTally logged = ReadSessionLog(FileContents(logPath));
    QVERIFY(logged.wellFormed);
    QVERIFY2(logged.sent == out, "the session log claims what went");
    QVERIFY2(logged.received == in, "the session log shows what came");
    QCOMPARE(logged.unsent, 0);
}

// ---------------------------------------------------------------------------------------

void DriversTest::deviceStopsReading_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<Ending>("ending");
    // Not QEMU's adapter: it cannot make a device that stops reading (it holds the whole
    // machine until its host end takes what the guest sent).
    for (const Driver &driver : DriversThat(&Driver::canPause)) {
        QTest::addRow("%s: stops reading at 9600, then Close", qPrintable(driver.name)) << driver.name << Ending::Close;
        QTest::addRow("%s: stops reading at 9600, then the program ends", qPrintable(driver.name))
            << driver.name << Ending::EndOfProgram;
    }
}

void DriversTest::deviceStopsReading()
{
    QFETCH(QString, driver);
    QFETCH(Ending, ending);
    const Driver line = DriverNamed(driver);
    const std::unique_ptr<DeviceEnd> device = farEnd(line);
    QVERIFY(device->isOpen());
    // A driver's close that a row before left running may still deliver its tail.
    device->waitQuiet(1000, 20000);
    device->clear();
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("session.log"));
    QCOMPARE(window->recording().start({logPath, LogKind::Timed}), std::nullopt);
    // The close of the row before may still wait for this device, the kernel holding it
    // for the driver's closing_wait: a Connect is refused, with the reason, until it ends.
    const bool connected = QTest::qWaitFor(
        [&] {
            return connectTo(line, QStringLiteral("9600"), QStringLiteral("E"), QStringLiteral("8"),
                             QStringLiteral("1"));
        },
        35000);
    if (!connected && line.name == u"pl2303")
        QEXPECT_FAIL("", Pl2303StillClosing, Abort);
    QVERIFY2(connected, qPrintable(shownText()));
    for (const AttentionMessage &message : attention.shown)
        QVERIFY2(message.detail.contains(QStringLiteral("la chiusura precedente non è finita")),
                 qPrintable(shownText()));
    attention.shown.clear();
    const int fd = OwnDescriptorOf(deviceOf(line));
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0)
        qInfo("%s: closing_wait %d (1/100 s; %d is none)", qPrintable(line.name), serial.closing_wait,
              ASYNC_CLOSING_WAIT_NONE);

    QCOMPARE(ask(line, "pause"), QByteArray("ok"));
    window->controls().Txt_TX->setText(FullMessage(0));
    int clicks = 0;
    int queued = 0;
    for (; clicks < 2000 && attention.shown.isEmpty(); ++clicks) {
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QTest::qWait(1);
    }
    QVERIFY2(!attention.shown.isEmpty(), "a device that does not read is refused at some point");
    QVERIFY2(attention.shown.first().lines.value(0).contains(QStringLiteral("il dispositivo non legge")),
             qPrintable(shownText()));
    QCOMPARE(::ioctl(fd, TIOCOUTQ, &queued), 0);
    qInfo("%s: refused after %d messages; the driver's queue holds %d bytes, the port %lld", qPrintable(line.name),
          clicks, queued, window->controls().MSComm1->pendingOutput());
    QVERIFY2(queued > 0, "the driver's own queue holds output");
    // What the refusal told as waiting, as the Close would tell it.
    static const QRegularExpression waitingForm(QStringLiteral("Attendono ancora di partire (al più )?(\\d+) byte"));
    const QRegularExpressionMatch waitingTold = waitingForm.match(attention.shown.first().lines.value(1));
    QVERIFY2(waitingTold.hasMatch(), qPrintable(shownText()));
    const qint64 heldAtClose = window->controls().MSComm1->pendingOutput();
    const qsizetype gotBeforeClose = device->size();
    attention.shown.clear();

    const qint64 limitMs = ending == Ending::Close ? 2000 : 500;
    // A close that the driver holds for its closing_wait (30 s) is let go a second past
    // the bound: the chip reads again, and the row fails in seconds, not in minutes.
    std::atomic<bool> ended = false;
    std::thread watchdog;
    if (line.kind == Kind::Played) {
        watchdog = std::thread([&ended, limitMs, chipName = line.end] {
            const QDeadlineTimer due(limitMs + 1000);
            while (!ended && !due.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ended)
                return;
            const int chipControl = ConnectedSocket(ChipPath(chipName, "control"));
            if (chipControl >= 0 && Put(chipControl, "resume\n", 7) == 7)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (chipControl >= 0)
                ::close(chipControl);
        });
    }
    auto joinWatchdog = qScopeGuard([&] {
        ended = true;
        if (watchdog.joinable())
            watchdog.join();
    });
    QElapsedTimer clock;
    clock.start();
    qint64 unsent = 0;
    qint64 unsentBound = 0;
    QByteArray told;
    if (ending == Ending::Close) {
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        QCOMPARE(window->controls().Label5->text(), StatusClosed);
        const TraceTally toldInTrace = ReadTrace(window->controls().Text_debug->bytes());
        unsent = toldInTrace.unsent;
        unsentBound = toldInTrace.unsentBounds;
        told = window->controls().Text_debug->bytes();
        // The Close's box tells what the trace tells, a bound as an exact count is; and
        // the device read nothing since the refusal, so that is what the refusal told.
        const QString toldInBox = QStringLiteral("%1%2 byte non spediti: il dispositivo non li ha letti.")
                                      .arg(unsentBound > 0 ? QStringLiteral("Al più ") : QString())
                                      .arg(unsent + unsentBound);
        QVERIFY2(attention.shown.size() == 1 && attention.shown.first().lines.value(0) == toldInBox,
                 qPrintable(QStringLiteral("Close: %1; the trace: %2").arg(shownText(), toldInBox)));
        QCOMPARE(waitingTold.captured(2).toLongLong(), unsent + unsentBound);
        QCOMPARE(waitingTold.capturedLength(1) > 0, unsentBound > 0);
    } else {
        told = StandardErrorOf([&] { window->endSession(); });
        static const QRegularExpression count(QStringLiteral("quendal: (al più )?(\\d+) byte non spediti"));
        const QRegularExpressionMatch match = count.match(QString::fromLocal8Bit(told));
        if (match.hasMatch())
            (match.capturedLength(1) > 0 ? unsentBound : unsent) = match.captured(2).toLongLong();
        QVERIFY(!window->controls().MSComm1->portOpen());
    }
    const qint64 tookMs = clock.elapsed();
    qInfo("%s: %s took %lld ms; %lld bytes told as not sent, at most %lld more", qPrintable(line.name),
          ending == Ending::Close ? "Close" : "the end", tookMs, unsent, unsentBound);
    ended = true;
    QVERIFY2(tookMs < limitMs, qPrintable(QStringLiteral("took %1 ms, more than %2").arg(tookMs).arg(limitMs)));

    QCOMPARE(ask(line, "resume"), QByteArray("ok"));
    device->waitQuiet(1000, 20000);
    TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
    {
        // How far above the truth the count lands: what it told (the port's own, which
        // the close drops, and the driver's) against what never reached the device, and
        // what of it the driver still gave the device once it read again.
        const qint64 toldCount = unsent + unsentBound;
        const qint64 neverArrived = tally.sent.size() - device->size();
        qInfo("%s: told %s%lld (the port's own %lld, the driver's %lld); never arrived %lld, %lld above; went once "
              "the device read again %lld",
              qPrintable(line.name), unsentBound > 0 ? "at most " : "", toldCount, heldAtClose, toldCount - heldAtClose,
              neverArrived, toldCount - neverArrived, static_cast<long long>(device->size() - gotBeforeClose));
        // A USB driver's queue, which the Close told as not sent, went once the device read
        // again: the trace says so, with the count it told.
        if (ending == Ending::Close && line.kind == Kind::Played) {
            QTRY_VERIFY_WITH_TIMEOUT(ReadTrace(window->controls().Text_debug->bytes()).sentAfterClose > 0, 10000);
            const TraceTally settled = ReadTrace(window->controls().Text_debug->bytes());
            qInfo("%s: told gone after the close: %s%lld", qPrintable(line.name),
                  settled.sentAfterCloseBounds > 0 ? "at most " : "", settled.sentAfterClose);
            QCOMPARE(settled.sentAfterClose, toldCount - heldAtClose);
            QCOMPARE(settled.sentAfterCloseBounds > 0, unsentBound > 0);
            tally = settled;
        }
    }
    tally.unsent = unsent; // the end of the program tells it on standard error, not in the log
    tally.unsentBounds = unsentBound;
    const QByteArray claimed = tally.sent.left(tally.sent.size() - tally.unsent);
    qInfo("%s: %lld bytes in the send entries, %lld told as not sent; the device got %lld", qPrintable(line.name),
          static_cast<long long>(tally.sent.size()), unsent, static_cast<long long>(device->size()));
    // Never less than was lost: what the log claims went, the device got. What waits in
    // the UART's own FIFO, which the close clears, is counted as a whole FIFO: the system
    // tells only that the transmitter is not empty.
    const QString mismatch = TraceAgainstDevice(tally, device->bytes(), Exactly::No);
    // On the bench this showed in every run; on the played board it depends on how much
    // of the last writes the function had taken when the close came.
    // The CH340's driver after the program's end: what reaches the chip once it reads again
    // does not start with the head of what the log claims (two runs alike; the other chips'
    // do).
    if (line.name == u"ch341" && ending == Ending::EndOfProgram && !mismatch.isEmpty())
        QEXPECT_FAIL("",
                     "ch341: after the program's end over a stalled chip, the chip gets bytes that are not the "
                     "head of what the log claims",
                     Abort);
    if (line.name == u"cdc_acm" && !mismatch.isEmpty())
        QEXPECT_FAIL("",
                     "issue 27 fault 1: cdc_acm, a device that stops reading, then Close: the log claims "
                     "bytes that never arrived",
                     Abort);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Where the driver could only bound it, the notice says so (issue 27 fault 4).
    if (device->size() != claimed.size())
        QVERIFY2(unsentBound > 0, "a loss the driver can only bound is told as \"al più N byte\"");
    if (ending == Ending::Close) {
        window->recording().stop();
        const LogTally logged = ReadSessionLog(FileContents(logPath));
        QVERIFY(logged.wellFormed);
        QCOMPARE(logged.sent, tally.sent);
        QCOMPARE(logged.unsent, unsent);
        QCOMPARE(logged.unsentBounds, unsentBound);
    }
}

// ---------------------------------------------------------------------------------------

void DriversTest::usbUnplug_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<Moment>("moment");
    for (const Driver &driver : DriversThat(&Driver::canUnplug)) {
        const QByteArray name = driver.name.toLatin1();
        QTest::addRow("%s: unplugged while idle", name.constData()) << driver.name << Moment::Idle;
        QTest::addRow("%s: unplugged after a short send the device read", name.constData())
            << driver.name << Moment::AfterShortSend;
        QTest::addRow("%s: unplugged mid-burst in", name.constData()) << driver.name << Moment::MidBurst;
        QTest::addRow("%s: unplugged mid-send", name.constData()) << driver.name << Moment::MidSend;
        QTest::addRow("%s: unplugged mid-sequence", name.constData()) << driver.name << Moment::MidSequence;
    }
}

void DriversTest::usbUnplug()
{
    QFETCH(QString, driver);
    QFETCH(Moment, moment);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    QSignalSpy lost(window->controls().MSComm1, &SerialPort::lost);
    // A row that fails puts the adapter back all the same, so that the rows after it
    // find the rig as they expect.
    auto putBack = qScopeGuard([&] { ask(line, "plug"); });

    QTimer sender;
    const QByteArray burst = QByteArray(1 << 16, 'x') + AllBytes().repeated(1024);
    bool unplugAsked = false;
    switch (moment) {
    case Moment::Idle:
        break;
    case Moment::AfterShortSend:
        checkShortExchange(*device);
        break;
    case Moment::MidBurst:
        // The device sends flat out, from this thread as in the 1 MB case; the adapter is
        // pulled while the rest is on its way.
        QVERIFY(device->write(burst.left(1 << 16), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(window->controls().Txt_RX_A->length() > 10000, 20000);
        if (line.kind == Kind::Played)
            QCOMPARE(ask(line, "unplug"), QByteArray("ok"));
        else
            QVERIFY(control->send("unplug"));
        unplugAsked = true;
        QVERIFY(device->write(burst.mid(1 << 16), 60000));
        break;
    case Moment::MidSend:
        window->controls().Txt_TX->setText(FullMessage(0));
        connect(&sender, &QTimer::timeout, this, [&] {
            if (window->controls().MSComm1->canTake(261))
                QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        });
        sender.start(2);
        QTRY_VERIFY_WITH_TIMEOUT(device->size() > 10000, 20000);
        break;
    case Moment::MidSequence:
        window->controls().Txt_TX->setText(FullMessage(0));
        window->controls().Txt_TX_1->setText(FullMessage(128));
        // A message every 40 ms, within what 115200 baud carries: a run stops at the
        // first message the port cannot take, and this one is to run until the unplug.
        window->controls().Txt_tmp_12->setText(QStringLiteral("3"));
        window->controls().Txt_tmp_rep->setText(QStringLiteral("3"));
        window->controls().Txt_repetitive->setText(QStringLiteral("30000"));
        QTest::mouseClick(window->controls().Cmd_start_send, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(device->size() > 10000, 20000);
        break;
    }

    if (!unplugAsked)
        QCOMPARE(ask(line, "unplug"), QByteArray("ok"));
    else if (line.kind != Kind::Played)
        QCOMPARE(control->answer(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    sender.stop();
    if (moment == Moment::MidBurst) {
        // What the device sent toward the pulled adapter is not for the next one.
        if (line.kind != Kind::Played)
            ::tcflush(device->fd(), TCOFLUSH);
        QTest::qWait(300);
        QCOMPARE(ask(line, "drop"), QByteArray("ok"));
        // What came before the loss came whole and in order, and the log shows just that.
        const QByteArray got = window->controls().Txt_RX_A->bytes();
        QVERIFY2(burst.startsWith(got), "what arrived before the loss is the head of what the device sent");
        QCOMPARE(ReadTrace(window->controls().Text_debug->bytes()).received, got);
    }
    QVERIFY(!window->controls().MSComm1->portOpen());
    QVERIFY2(window->controls().Label5->text().startsWith(StatusLost.chopped(1)),
             qPrintable(window->controls().Label5->text()));

    // A sequence goes on after a loss, its steps finding the port closed: what is
    // measured is what the loss left running, the run included.
    // After the loss: quiet, whatever was running.
    const qint64 cpuBefore = CpuMs();
    QTest::qWait(2000);
    const qint64 cpuMs = CpuMs() - cpuBefore;
    if (moment == Moment::MidSequence) {
        QVERIFY2(window->controls().Timer1->isActive(), "the run goes on after the loss");
        window->controls().Timer1->stop();
    }
    qInfo("%s: CPU in the 2 s after the loss: %lld ms", qPrintable(line.name), cpuMs);
    QVERIFY2(cpuMs < 400, qPrintable(QStringLiteral("%1 ms of CPU in 2 s after the loss").arg(cpuMs)));
    QCOMPARE(lost.size(), 1);
    int lostTold = 0;
    for (const AttentionMessage &message : attention.shown)
        lostTold += message.lines.join(u' ').contains(QStringLiteral("persa"));
    QVERIFY2(lostTold == 0, qPrintable(shownText()));

    device->waitQuiet(500, 10000);
    const TraceTally atLoss = ReadTrace(window->controls().Text_debug->bytes());
    qInfo("%s: %lld bytes claimed, %lld of them told as not sent; the device got %lld", qPrintable(line.name),
          static_cast<long long>(atLoss.sent.size()), atLoss.unsent, static_cast<long long>(device->size()));
    if (moment == Moment::AfterShortSend) {
        // Every byte was read: nothing is told unsent (issue 27 faults 2 and 3).
        QCOMPARE(atLoss.unsent, 0);
    }
    const QString mismatch = TraceAgainstDevice(atLoss, device->bytes(), Exactly::BarThePulledAdapter);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Put back: listed again, and the program connects and talks.
    putBack.dismiss();
    QCOMPARE(ask(line, "plug"), QByteArray("ok"));
    const QString back = waitPresent(line);
    QVERIFY2(!back.isEmpty(), "the device is back");
    if (line.kind == Kind::QemuAdapter)
        QTRY_VERIFY2_WITH_TIMEOUT(HasDescriptionOf(back, QStringLiteral("QEMU USB SERIAL")), qPrintable(PresentText()),
                                  20000);
    else
        QTRY_VERIFY2_WITH_TIMEOUT(PresentText().contains(back), qPrintable(PresentText()), 20000);
    // Connected at once when the node is back, the merged program read nothing in some
    // runs; a moment's quiet first, as a user's own Connect has.
    device = farEnd(line);
    device->waitQuiet(300, 5000);
    device->clear();
    attention.shown.clear();
    const qsizetype traceBefore = window->controls().Text_debug->bytes().size();
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
    QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
    // A board keeps what it was sending when it was pulled and sends it as soon as the
    // host opens it again: the CDC-ACM function does, and the host's tty, not yet raw in
    // the moment of its open, echoes some of it back. Only that comes before "AB".
    const bool boardKeptItsBurst = moment == Moment::MidBurst && line.name == u"cdc_acm";
    if (boardKeptItsBurst) {
        QTRY_VERIFY_WITH_TIMEOUT(device->bytes().endsWith("AB"), 10000);
        // Where the board had kept bytes past its 'x's, the cooked line echoes them as it
        // will (a control character as "^X"), before the program's settings hold.
        const QByteArray before = QByteArray(device->bytes()).chopped(2);
        if (before.count('x') != before.size())
            QEXPECT_FAIL("", FreshLineEchoes, Continue);
        QVERIFY2(before.count('x') == before.size(),
                 qPrintable(QStringLiteral("the device got %1 bytes before AB (the first past the x's: %2)")
                                .arg(before.size())
                                .arg(QString::fromLatin1(before.mid(before.count('x'), 16).toHex(' ')))));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(device->bytes(), QByteArray("AB"), 10000);
    }
    QVERIFY(device->write("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(window->controls().Txt_RX_A->text(), QStringLiteral("OK"), 10000);
    const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes().mid(traceBefore));
    QCOMPARE(tally.sent, QByteArray("AB"));
    if (boardKeptItsBurst)
        QVERIFY(tally.received.endsWith("OK") && burst.contains(tally.received.chopped(2)));
    else
        QCOMPARE(tally.received, QByteArray("OK"));
    // The next Close, and the program's end after it, tell no loss: every byte went.
    QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    const QByteArray atEnd = StandardErrorOf([&] { window->endSession(); });
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
    QVERIFY2(!atEnd.contains("non spediti"), atEnd.constData());
}

// ---------------------------------------------------------------------------------------

void DriversTest::usbReplug_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<Replug>("replug");
    for (const Driver &driver : DriversThat(&Driver::canUnplug)) {
        QTest::addRow("%s: replugged under the same number", qPrintable(driver.name))
            << driver.name << Replug::SameNumber;
        QTest::addRow("%s: replugged under the next number", qPrintable(driver.name))
            << driver.name << Replug::NextNumber;
    }
}

void DriversTest::usbReplug()
{
    QFETCH(QString, driver);
    QFETCH(Replug, replug);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    const QString before = deviceOf(line);
    // Another process's descriptor on the node keeps its number taken after the unplug:
    // the device comes back under the next one. Opened before the program's, which
    // takes the node for itself.
    int holder = -1;
    if (replug == Replug::NextNumber)
        holder = ::open(before.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    auto release = qScopeGuard([&] {
        if (holder >= 0)
            ::close(holder);
    });
    QVERIFY(replug == Replug::SameNumber || holder >= 0);
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    checkShortExchange(*device);
    QSignalSpy lost(window->controls().MSComm1, &SerialPort::lost);
    QCOMPARE(ask(line, "unplug"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QCOMPARE(ask(line, "plug"), QByteArray("ok"));
    const QString after = waitPresent(line);
    QVERIFY2(!after.isEmpty(), "the device is back");
    qInfo("%s: %s before, %s after", qPrintable(line.name), qPrintable(before), qPrintable(after));
    if (replug == Replug::SameNumber)
        QCOMPARE(after, before);
    else
        QVERIFY2(after != before, qPrintable(after));

    device = farEnd(line);
    device->waitQuiet(300, 5000);
    device->clear();
    attention.shown.clear();
    window->controls().Txt_RX_A->clear();
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    QCOMPARE(OwnDescriptorOf(after) >= 0, true);
    checkShortExchange(*device);
    QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
    if (holder < 0)
        return;
    // The old node let go, its number is free again: pulled and put back once more, the
    // device has it back (and the rows after find the rig as it was).
    ::close(holder);
    holder = -1;
    QCOMPARE(ask(line, "unplug"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(deviceOf(line).isEmpty() || deviceOf(line) == before, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(after) || after == before, 10000);
    QCOMPARE(ask(line, "plug"), QByteArray("ok"));
    QCOMPARE(waitPresent(line), before);
}

// ---------------------------------------------------------------------------------------

void DriversTest::signalWhileConnected_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("signalNumber");
    for (const Driver &driver : AllDrivers()) {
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
    const std::unique_ptr<DeviceEnd> device = farEnd(line);
    QVERIFY(device->isOpen());
    window.reset(); // the program runs in processes of its own here
    const QString node = deviceOf(line);

    const QString programPath = qEnvironmentVariable("RIG_PROGRAM");
    auto start = [&](QProcess &program) -> QByteArray {
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(programPath, {node});
        if (!program.waitForStarted(10000))
            return "not started: " + program.errorString().toLocal8Bit();
        QDeadlineTimer deadline(30000);
        while (!program.canReadLine() && program.state() == QProcess::Running && !deadline.hasExpired())
            program.waitForReadyRead(50);
        return program.readLine().trimmed();
    };
    auto sends = [&](qsizetype from) {
        QDeadlineTimer deadline(20000);
        while (device->bytes().mid(from).count("ABC") < 3 && !deadline.hasExpired())
            QTest::qWait(20);
        return device->bytes().mid(from).count("ABC") >= 3;
    };

    QProcess first;
    QCOMPARE(start(first), QByteArray("running"));
    QVERIFY2(sends(0), "the first start sends");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(first.processId()), signalNumber), 0);
    QVERIFY(first.waitForFinished(10000));
    qInfo("%s: the program ended %lld ms after the signal", qPrintable(line.name), clock.elapsed());
    if (signalNumber == SIGTERM) {
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

    QProcess next;
    const qsizetype before = device->waitQuiet(200, 5000);
    const QByteArray answer = start(next);
    QVERIFY2(answer == "running",
             qPrintable(QStringLiteral("the next start: \"%1\"; %2")
                            .arg(QString::fromLocal8Bit(answer), QString::fromLocal8Bit(next.readAllStandardError()))));
    QVERIFY2(sends(before), "the next start sends");
    QCOMPARE(::kill(pid_t(next.processId()), SIGTERM), 0);
    QVERIFY(next.waitForFinished(10000));
    QCOMPARE(next.exitCode(), 0);
    const QString lock = QStringLiteral("/run/lock/LCK..") + node.mid(5);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
}

// ---------------------------------------------------------------------------------------

void DriversTest::ordinaryUser_data()
{
    QTest::addColumn<QString>("driver");
    for (const Driver &driver : AllDrivers())
        QTest::addRow("%s: an ordinary user of group dialout connects and talks", qPrintable(driver.name))
            << driver.name;
}

void DriversTest::ordinaryUser()
{
    QFETCH(QString, driver);
    const Driver line = DriverNamed(driver);
    QVERIFY2(::getuid() != 0 && ::geteuid() != 0, "the suite runs as an ordinary user");
    const group *dialout = ::getgrnam("dialout");
    QVERIFY(dialout);
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    QVERIFY(std::find(groups, groups + std::max(count, 0), dialout->gr_gid) != groups + std::max(count, 0));
    const QString device = deviceOf(line);
    struct stat node
    {};
    QCOMPARE(::stat(device.toLocal8Bit().constData(), &node), 0);
    QCOMPARE(node.st_gid, dialout->gr_gid);
    QVERIFY2(!(node.st_mode & S_IRWXO), "the node is not open to everyone");
    const auto end = farEnd(line);
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    checkShortExchange(*end);
}

// ---------------------------------------------------------------------------------------

void DriversTest::lineErrors_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QList<LineStep>>("steps");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<LineErrors>("told");
    QTest::addColumn<int>("entries"); // -1: at least one, one a chunk at most

    const QString ftdi = QStringLiteral("ftdi_sio");
    const QString fast = QStringLiteral("115200");
    const auto one = [](const char *status, QByteArray bytes) {
        return QList<LineStep>{{{}, "E"}, {status, bytes}, {{}, "F"}};
    };
    QTest::newRow("ftdi_sio: a break, no byte")
        << ftdi << fast << one("break", QByteArray(1, '\0')) << QByteArray("EF") << LineErrors{0, 0, 0, 1, 0} << 1;
    QTest::newRow("ftdi_sio: a parity error, the byte kept")
        << ftdi << fast << one("parity", "G") << QByteArray("EGF") << LineErrors{1, 0, 0, 0, 0} << 1;
    QTest::newRow("ftdi_sio: a parity error on 0xFF, the byte kept") << ftdi << fast << one("parity", "\xFF")
                                                                     << QByteArray("E\xFF"
                                                                                   "F")
                                                                     << LineErrors{1, 0, 0, 0, 0} << 1;
    QTest::newRow("ftdi_sio: a framing error, the byte kept")
        << ftdi << fast << one("framing", "H") << QByteArray("EHF") << LineErrors{0, 1, 0, 0, 0} << 1;
    QTest::newRow("ftdi_sio: a framing error on a 0, the byte kept")
        << ftdi << fast << one("framing", QByteArray(1, '\0')) << QByteArray("E\0F", 3) << LineErrors{0, 1, 0, 0, 0}
        << 1;
    QTest::newRow("ftdi_sio: an overrun, no byte")
        << ftdi << fast << one("overrun", "I") << QByteArray("EIF") << LineErrors{0, 0, 0, 0, 1} << 1;
    QTest::newRow("ftdi_sio: the issue's line, E break F G-parity H-framing I-after-overrun J")
        << ftdi << fast << QList<LineStep>{{{}, "E"},        {"break", QByteArray(1, '\0')},
                                           {{}, "F"},        {"parity", "G"},
                                           {"framing", "H"}, {"overrun", "I"},
                                           {{}, "J"}}
        << QByteArray("EFGHIJ") << LineErrors{1, 1, 0, 1, 1} << 4;
    QTest::newRow("serial8250: a break from QEMU, no byte")
        << Uart.name << fast << QList<LineStep>{{{}, "E"}, {"uart-break", {}}, {{}, "F"}} << QByteArray("EF")
        << LineErrors{0, 0, 0, 1, 0} << 1;

    // As a new user would: the device at 9600, the window at 19200. The played FT232R
    // hands over what its UART would hear.
    const QByteArray sent("OK 9600\r\n");
    const QList<LineStep> heard = HeardAtTwiceTheSpeed(sent);
    QByteArray shown;
    LineErrors told;
    for (const LineStep &step : heard) {
        if (step.status != "break")
            shown += step.bytes;
        told.framing += step.status == "framing";
        told.breaks += step.status == "break";
    }
    QList<LineStep> steps;
    for (const LineStep &step : heard)
        steps.append({step.status.isEmpty() ? QByteArray() : step.status, step.bytes});
    QTest::newRow("ftdi_sio: a device at 9600, the window at 19200")
        << ftdi << QStringLiteral("19200") << steps << shown << told << -1;
}

// What the line says besides bytes: no byte in the fields or the trace for a break or an
// overrun, every other byte as it came, an error byte included; each told in an entry of
// its own after the chunk's receive entry, with the counts; nothing else in the trace.
void DriversTest::lineErrors()
{
    QFETCH(QString, driver);
    QFETCH(QString, baud);
    QFETCH(QList<LineStep>, steps);
    QFETCH(QByteArray, shown);
    QFETCH(LineErrors, told);
    QFETCH(int, entries);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    QVERIFY2(connectTo(line, baud), qPrintable(shownText()));

    QByteArray kept;
    for (const LineStep &step : steps) {
        const qsizetype entriesBefore = ReadTrace(window->controls().Text_debug->bytes()).lineErrors.size();
        if (step.status.isEmpty()) {
            QVERIFY(device->write(step.bytes));
        } else if (step.status == "uart-break") {
            QCOMPARE(control->ask("break uart"), QByteArray("ok"));
        } else {
            const QByteArray answer = chip(line.end).ask("linestatus " + step.status + ' ' + step.bytes.toHex());
            QCOMPARE(answer, QByteArray("ok"));
        }
        if (step.status != "break" && step.status != "uart-break")
            kept += step.bytes;
        // Each step seen before the next: the bytes, or the entry of a mark with none.
        if (entries >= 0 && !step.status.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(
                ReadTrace(window->controls().Text_debug->bytes()).lineErrors.size() > entriesBefore, 10000);
        const bool arrived = QTest::qWaitFor([&] { return window->controls().Txt_RX_A->bytes() == kept; }, 10000);
        if (!arrived && step.status == "parity" && step.bytes == "\xFF")
            QEXPECT_FAIL("",
                         "issue 34 item 3: with INPCK off, the line discipline passes a 0xFF received with a parity "
                         "error without its PARMRK escape, and the decoder takes it for the start of a mark",
                         Abort);
        QCOMPARE(window->controls().Txt_RX_A->bytes(), kept);
    }
    QTest::qWait(300);
    QCOMPARE(window->controls().Txt_RX_A->bytes(), shown);
    QCOMPARE(window->controls().Txt_RX->bytes(), CodeTextOf(shown));
    const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
    QVERIFY2(tally.wellFormed, "every entry as the log writes it");
    QCOMPARE(tally.received, shown);
    for (const QByteArray &entry : tally.lineErrors)
        qInfo("told: %s", qPrintable(QString::fromLatin1(entry)));
    if (entries >= 0)
        QCOMPARE(tally.lineErrors.size(), qsizetype(entries));
    else
        QVERIFY(!tally.lineErrors.isEmpty() && tally.lineErrors.size() <= tally.receiveEntries);
    const LineErrors counted = CountsTold(tally.lineErrors);
    QCOMPARE(counted.parity, told.parity);
    QCOMPARE(counted.framing, told.framing);
    QCOMPARE(counted.parityOrFraming, told.parityOrFraming);
    QCOMPARE(counted.breaks, told.breaks);
    QCOMPARE(counted.overruns, told.overruns);
    const bool hint = window->controls().Text_debug->bytes().contains(
        QByteArray("la velocit\xE0 impostata pu\xF2 non essere"));
    QCOMPARE(hint, told.framing > 0);
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
}

// ---------------------------------------------------------------------------------------

void DriversTest::lineErrorsBackToBack_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QList<LineStep>>("steps");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<LineErrors>("told");

    QList<LineStep> mixed;
    for (int round = 0; round < 3; ++round)
        mixed << LineStep{"framing", QByteArray(1, '\0')} << LineStep{"parity", "A"}
              << LineStep{"break", QByteArray(1, '\0')} << LineStep{"parity", "B"};
    QTest::newRow("ftdi_sio: framing 00, parity 41, a break, parity 42, three times back to back")
        << QStringLiteral("ftdi_sio") << mixed << QByteArray("\0AB\0AB\0AB", 9) << LineErrors{6, 3, 0, 3, 0};
    QTest::newRow("ftdi_sio: a break alone")
        << QStringLiteral("ftdi_sio") << QList<LineStep>{{"break", QByteArray(1, '\0')}} << QByteArray()
        << LineErrors{0, 0, 0, 1, 0};
    QTest::newRow("serial8250: a break alone")
        << Uart.name << QList<LineStep>{{"uart-break", {}}} << QByteArray() << LineErrors{0, 0, 0, 1, 0};
}

// Errors that come faster than the window reads, all in one chunk: each byte in its
// place, each error counted once by its kind; a notification that brings no byte writes
// no receive entry, only the line's errors.
void DriversTest::lineErrorsBackToBack()
{
    QFETCH(QString, driver);
    QFETCH(QList<LineStep>, steps);
    QFETCH(QByteArray, shown);
    QFETCH(LineErrors, told);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("session.log"));
    QCOMPARE(window->recording().start({logPath, LogKind::Timed}), std::nullopt);
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    const qsizetype traceBefore = window->controls().Text_debug->bytes().size();

    // Every step put on the line before the window's thread runs again.
    if (line.kind == Kind::Played) {
        QByteArray commands;
        for (const LineStep &step : steps)
            commands += "linestatus " + step.status + ' ' + step.bytes.toHex() + '\n';
        Control &chipControl = chip(line.end);
        QVERIFY(chipControl.send(commands.chopped(1)));
        for (qsizetype i = 0; i < steps.size(); ++i)
            QCOMPARE(chipControl.answerHeld(), QByteArray("ok"));
    } else {
        // The host's helper takes one break at a time.
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QVERIFY(control->send("break uart"));
            QCOMPARE(control->answerHeld(), QByteArray("ok"));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        CountsTold(LineErrorEntries(window->controls().Text_debug->bytes().mid(traceBefore))).breaks >= told.breaks,
        10000);
    QTest::qWait(500);
    const QByteArray trace = window->controls().Text_debug->bytes().mid(traceBefore);
    const QList<QByteArray> entries = LineErrorEntries(trace);
    for (const QByteArray &entry : entries)
        qInfo("told: %s", entry.constData());
    QVERIFY2(window->controls().Txt_RX_A->bytes() == shown,
             qPrintable(QStringLiteral("the fields show %1, the device sent %2")
                            .arg(QString::fromLatin1(window->controls().Txt_RX_A->bytes().toHex(' ')),
                                 QString::fromLatin1(shown.toHex(' ')))));
    QCOMPARE(ReadTrace(trace).received, shown);
    const LineErrors counted = CountsTold(entries);
    QCOMPARE(counted.parity, told.parity);
    QCOMPARE(counted.framing, told.framing);
    QCOMPARE(counted.parityOrFraming, told.parityOrFraming);
    QCOMPARE(counted.breaks, told.breaks);
    QCOMPARE(counted.overruns, told.overruns);
    QVERIFY2(!trace.contains("Dati ricevuti : 0\r\n"), "no receive entry of no bytes");
    window->recording().stop();
    const QByteArray log = FileContents(logPath);
    QVERIFY2(!log.contains(" RX 0 "), log.constData());
    QVERIFY2(log.contains(" LE "), log.constData());
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
}

// ---------------------------------------------------------------------------------------

void DriversTest::streamThroughConnectAndClose_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<int>("cycles");
    for (const Driver &driver : AllDrivers()) {
        // Toward the UART at its line's rate: QEMU's adapter takes more, which the host's
        // cable would hold for the rows after; toward a played chip at what its bus
        // carries, which its player would hold otherwise.
        const qint64 lineRate = driver.kind == Kind::Uart ? 11000 : driver.kind == Kind::Played ? 1000000 : 0;
        QTest::addRow("%s: FF FF 41 without pause, Connect and Close 6 times", qPrintable(driver.name))
            << driver.name << QByteArray("\xFF\xFF\x41") << lineRate << 6;
        // What only a USB chip carries: the UART's emulation takes some 14 KB/s.
        if (driver.kind == Kind::Played)
            QTest::addRow("%s: FF FF k at 400 KB/s, Connect and Close 4 times", qPrintable(driver.name))
                << driver.name << FfPairsCounting() << qint64(400000) << 4;
    }
}

// A device that streams while the user connects and closes and sends nothing: it gets
// nothing back (no echo, from the first instant of the open to the end of the close),
// every Connect is taken, and what each connection shows is a run of the device's stream,
// every 0xFF once.
void DriversTest::streamThroughConnectAndClose()
{
    QFETCH(QString, driver);
    QFETCH(QByteArray, pattern);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(int, cycles);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    device->waitQuiet(500, 20000);
    device->clear();
    const int portNumber = PortNumberOfDevice(deviceOf(line)).value_or(0);
    // What a played board still sends from the row before (its function keeps what it had
    // on its way) comes first and goes with the window that read it.
    if (line.kind == Kind::Played) {
        clickConnect(portNumber);
        QTRY_VERIFY2_WITH_TIMEOUT(window->controls().MSComm1->portOpen() || !attention.shown.isEmpty(),
                                  qPrintable(shownText()), 35000);
        qsizetype last = -1;
        while (window->controls().Txt_RX_A->length() != last) {
            last = window->controls().Txt_RX_A->length();
            QTest::qWait(300);
        }
        if (window->controls().MSComm1->portOpen())
            QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        window.reset();
        init();
        device->clear();
    }
    QList<qsizetype> ends{window->controls().Txt_RX_A->length()};
    {
        Streamer streamer(device->fd(), pattern, bytesPerSecond);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            QTest::qWait(150);
            clickConnect(portNumber);
            if (!window->controls().MSComm1->portOpen())
                QTRY_VERIFY2_WITH_TIMEOUT(window->controls().MSComm1->portOpen() || !attention.shown.isEmpty(),
                                          qPrintable(shownText()), 10000);
            if (!window->controls().MSComm1->portOpen() && shownText().contains(QStringLiteral("chiusura precedente")))
                QEXPECT_FAIL("", line.name == u"pl2303" ? Pl2303StillClosing : FreshLineEchoes, Abort);
            QVERIFY2(window->controls().MSComm1->portOpen(),
                     qPrintable(QStringLiteral("Connect %1 of %2: %3").arg(cycle + 1).arg(cycles).arg(shownText())));
            QTest::qWait(300);
            QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
            QCoreApplication::processEvents();
            ends.append(window->controls().Txt_RX_A->length());
        }
        qInfo("%s: the device streamed %lld bytes", qPrintable(line.name), static_cast<long long>(streamer.sent()));
    }
    const qsizetype echoed = device->waitQuiet(500, 10000);
    const QByteArray shown = window->controls().Txt_RX_A->bytes();
    QStringList sizes;
    for (qsizetype i = 1; i < ends.size(); ++i)
        sizes << QString::number(ends[i] - ends[i - 1]);
    qInfo("%s: each connection showed %s bytes; the device got %lld back", qPrintable(line.name),
          qPrintable(sizes.join(u' ')), static_cast<long long>(echoed));
    QVERIFY2(attention.shown.isEmpty(), qPrintable(shownText()));
    if (echoed > 0 && pattern.startsWith(device->bytes().left(3)))
        QEXPECT_FAIL("", FreshLineEchoes, Abort);
    QVERIFY2(echoed == 0,
             qPrintable(QStringLiteral("the device got %1 bytes back, nobody sent any (the first: %2)")
                            .arg(echoed)
                            .arg(QString::fromLatin1(device->bytes().left(16).toHex(' ')))));
    QVERIFY2(ends.last() > ends.first(), "the stream reached the window");
    for (qsizetype i = 1; i < ends.size(); ++i) {
        const QString leaves = SegmentOfStream(shown.mid(ends[i - 1], ends[i] - ends[i - 1]), pattern);
        QVERIFY2(leaves.isEmpty(), qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(leaves)));
    }
    const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
    QVERIFY(tally.wellFormed);
    QCOMPARE(tally.sendEntries, 0);
    QVERIFY2(tally.received == shown, "the trace shows what the fields show");
}

// ---------------------------------------------------------------------------------------

void DriversTest::connectWhileACloseWaits_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<OtherName>("other");
    for (const Driver &driver : DriversThat(&Driver::canPause)) {
        if (driver.kind != Kind::Played)
            continue; // the UART's close drops its queue and waits for nothing
        QTest::addRow("%s: stalled, Close, then Connect through a link", qPrintable(driver.name))
            << driver.name << OtherName::Link;
        // A second instance waits out its own start as well: the board and the CH340.
        if (driver.name == u"cdc_acm" || driver.name == u"ch341")
            QTest::addRow("%s: stalled, Close, then Connect from a second instance", qPrintable(driver.name))
                << driver.name << OtherName::SecondInstance;
    }
}

// The kernel holds the last close of a line whose device stopped reading up to the
// driver's closing_wait (30 s on USB), and an open of the same line waits for it: a
// Connect to that device by another name, or from another instance of the program, is
// refused or opened without holding the window.
void DriversTest::connectWhileACloseWaits()
{
    QFETCH(QString, driver);
    QFETCH(OtherName, other);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    device->waitQuiet(1000, 20000);
    const QString node = deviceOf(line);
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("ttyLINK"));
    QVERIFY(QFile::link(node, link));
    constexpr int LinkPort = 250;
    window.reset();
    window = std::make_unique<MainWindow>(
        *pool, BackgroundPost(), [link](int number) { return number == LinkPort ? link : PortDeviceName(number); },
        &attention);
    window->show();

    HeldWatch held;
    clickConnect(PortNumberOfDevice(node).value_or(0));
    qInfo("%s: an ordinary Connect held the window %lld ms", qPrintable(line.name), held.longestMs());
    QTRY_VERIFY2_WITH_TIMEOUT(window->controls().MSComm1->portOpen(), qPrintable(shownText()), 35000);
    fillWhileStopped(line);
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    attention.shown.clear();

    // The device reads again a second past the bound (a second instance's start given
    // its time too): a held window ends in seconds.
    const qint64 rescueMs = WindowHeldLimitMs + (other == OtherName::Link ? 1000 : 15000);
    Rescue rescue(rescueMs, [chipName = line.end] { AskChipFromThread(chipName, "resume"); });
    qint64 heldMs = 0;
    QByteArray answer;
    if (other == OtherName::Link) {
        held.restart();
        clickConnect(LinkPort);
        heldMs = held.longestMs();
        QTRY_VERIFY_WITH_TIMEOUT(window->controls().MSComm1->portOpen() || !attention.shown.isEmpty(), 35000);
        answer = window->controls().MSComm1->portOpen() ? "connected" : shownText().toUtf8();
    } else {
        QProcess second;
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        second.start(qEnvironmentVariable("RIG_PROGRAM"),
                     {node, QStringLiteral("--log"), folder.filePath(QStringLiteral("second.log")),
                      QStringLiteral("--connect-time")});
        QVERIFY(second.waitForStarted(10000));
        const QDeadlineTimer deadline(60000);
        while (!second.canReadLine() && second.state() == QProcess::Running && !deadline.hasExpired())
            second.waitForReadyRead(50);
        answer = second.readLine().trimmed();
        second.terminate();
        second.waitForFinished(10000);
        const QByteArray errors = second.readAllStandardError();
        static const QRegularExpression took(QStringLiteral("connect held the window (\\d+) ms"));
        const QRegularExpressionMatch match = took.match(QString::fromLocal8Bit(errors));
        QVERIFY2(match.hasMatch(), errors.constData());
        heldMs = match.captured(1).toLongLong();
        answer += " / " + errors.trimmed();
    }
    const bool rescued = rescue.end();
    qInfo("%s: the Connect held the window %lld ms%s; %s", qPrintable(line.name), heldMs,
          rescued ? " (until the device read again)" : "", answer.constData());
    QCOMPARE(ask(line, "resume"), QByteArray("ok"));
    QVERIFY2(heldMs <= WindowHeldLimitMs,
             qPrintable(
                 QStringLiteral("the Connect held the window %1 ms, more than %2").arg(heldMs).arg(WindowHeldLimitMs)));
    // A second instance is refused by the lock the closing thread keeps, the first
    // instance named.
    QVERIFY2(answer.contains("chiusura precedente") || answer.contains(QStringLiteral(" è in uso").toUtf8())
                 || answer.startsWith("connected") || answer.startsWith("running"),
             answer.constData());
}

// ---------------------------------------------------------------------------------------

void DriversTest::chipStopsAnswering_data()
{
    QTest::addColumn<QString>("driver");
    for (const Driver &driver : AllDrivers())
        if (driver.kind == Kind::Played && driver.name != u"cdc_acm") // the ACM function answers in the kernel
            QTest::addRow("%s: stops answering control requests, then Close and Connect", qPrintable(driver.name))
                << driver.name;
}

// A chip that no longer answers its driver's requests makes each of them wait for the
// driver's timeout (5 s): the settings put back at Close, the line set at Connect. The
// window is held for none of it.
void DriversTest::chipStopsAnswering()
{
    QFETCH(QString, driver);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    checkShortExchange(*device);
    auto hearAgain = qScopeGuard([&] { chip(line.end).ask("hear"); });

    QCOMPARE(chip(line.end).ask("deaf"), QByteArray("ok"));
    qint64 closeMs = 0;
    {
        // Answered again (the chip put back) a second past the bound: the driver's
        // requests then fail at once.
        Rescue rescue(WindowHeldLimitMs + 1000, [chipName = line.end] { AskChipFromThread(chipName, "hear"); });
        HeldWatch held;
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        closeMs = held.longestMs();
        qInfo("%s: Close held the window %lld ms%s", qPrintable(line.name), closeMs,
              rescue.end() ? " (until the chip answered again)" : "");
    }
    QCOMPARE(window->controls().Label5->text(), StatusClosed);

    // A Connect to the chip that does not answer: put back first, where a request went
    // unanswered, then deaf again.
    QCOMPARE(chip(line.end).ask("hear"), QByteArray("ok"));
    QVERIFY2(!waitPresent(line).isEmpty(), "the chip is back");
    const int portNumber = PortNumberOfDevice(deviceOf(line)).value_or(0);
    QCOMPARE(chip(line.end).ask("deaf"), QByteArray("ok"));
    qint64 connectMs = 0;
    {
        Rescue rescue(WindowHeldLimitMs + 1000, [chipName = line.end] { AskChipFromThread(chipName, "hear"); });
        HeldWatch held;
        clickConnect(portNumber);
        connectMs = held.longestMs();
        qInfo("%s: Connect held the window %lld ms%s; %s", qPrintable(line.name), connectMs,
              rescue.end() ? " (until the chip answered again)" : "",
              window->controls().MSComm1->portOpen() ? "connected" : qPrintable(shownText()));
    }
    QCOMPARE(chip(line.end).ask("hear"), QByteArray("ok"));
    hearAgain.dismiss();
    // The chip, put back, is there again; whatever the Connect came to, the window talks
    // to it after a Close and a Connect.
    QVERIFY2(!waitPresent(line).isEmpty(), "the chip is back");
    QTest::qWait(500);
    if (window->controls().MSComm1->portOpen())
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    QVERIFY2(
        closeMs <= WindowHeldLimitMs,
        qPrintable(QStringLiteral("Close held the window %1 ms, more than %2").arg(closeMs).arg(WindowHeldLimitMs)));
    QEXPECT_FAIL("", ConnectOnTheWindowsThread, Abort);
    QVERIFY2(connectMs <= WindowHeldLimitMs,
             qPrintable(
                 QStringLiteral("Connect held the window %1 ms, more than %2").arg(connectMs).arg(WindowHeldLimitMs)));
}

// ---------------------------------------------------------------------------------------

void DriversTest::sequenceAcrossCloseAndConnect_data()
{
    QTest::addColumn<QString>("driver");
    for (const Driver &driver : AllDrivers())
        QTest::addRow("%s: a run goes on across Close and Connect", qPrintable(driver.name)) << driver.name;
}

// A run is not stopped by a closed port: it tells the closed port once, and after
// Connect its steps go again, each byte claimed one the device got.
void DriversTest::sequenceAcrossCloseAndConnect()
{
    QFETCH(QString, driver);
    const Driver line = DriverNamed(driver);
    auto device = farEnd(line);
    QVERIFY(device->isOpen());
    device->waitQuiet(300, 20000);
    device->clear();
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
    window->controls().Txt_TX_1->setText(QStringLiteral("67 "));
    window->controls().Txt_tmp_12->setText(QStringLiteral("3"));
    window->controls().Txt_tmp_rep->setText(QStringLiteral("3"));
    window->controls().Txt_repetitive->setText(QStringLiteral("30000"));
    QTest::mouseClick(window->controls().Cmd_start_send, Qt::LeftButton);
    auto stopRun = qScopeGuard([&] { window->controls().Timer1->stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(device->size() >= 30, 10000);

    QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    QTest::qWait(500);
    const qsizetype atClose = device->waitQuiet(300, 5000);
    const bool runningWhileClosed = window->controls().Timer1->isActive();
    QVERIFY2(connectTo(line), qPrintable(shownText()));
    const bool sentAgain = QTest::qWaitFor([&] { return device->size() >= atClose + 30; }, 10000);
    window->controls().Timer1->stop();
    const qsizetype got = device->waitQuiet(300, 5000);
    QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
    int closedTold = 0;
    for (const AttentionMessage &message : attention.shown)
        closedTold += message.lines.join(u' ').contains(QStringLiteral("non aperta"));
    qInfo("%s: %lld bytes before the Close, %lld after the Connect; the closed port told %d times",
          qPrintable(line.name), static_cast<long long>(atClose), static_cast<long long>(got - atClose), closedTold);
    QVERIFY2(runningWhileClosed, "the run goes on while the port is closed");
    QVERIFY2(sentAgain, "the run sends again after Connect");
    QVERIFY2(closedTold <= 1, qPrintable(shownText()));
    const QString mismatch = TraceAgainstDevice(ReadTrace(window->controls().Text_debug->bytes()), device->bytes());
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_MAIN(DriversTest)
#include "drivers_test.moc"
