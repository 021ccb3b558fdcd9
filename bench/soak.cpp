// A long run: a pseudo-device that echoes what it gets and sends random bursts of its
// own, while the sequencer sends message 1 and message 2 with short delays. At the end,
// what the fields show since the last send, what the device got, and how much the
// process's memory grew against what the fields hold.
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "textfield/textfield.h"
#include "traffic/traceentry.h"
#include "traffic/transmission.h"

#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr double MB = 1e6;

// The device end of the pty, on a thread of its own: every byte it reads it writes
// back, and every 5 to 30 ms it writes a burst of 1 to 512 random bytes. It keeps all
// it read and all it wrote, in order.
class PseudoDevice
{
public:
    // Where each read began in what the device got, and how much it had written by then.
    struct Receipt
    {
        qsizetype receivedAt;
        qsizetype sentBefore;
    };

    explicit PseudoDevice(int fd) : fd_(fd) {}
    ~PseudoDevice() { stop(); }
    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    quint64 receivedCount() const { return receivedCount_.load(); }
    quint64 sentCount() const { return sentCount_.load(); }
    double cpuSeconds() const { return cpu_.load(); }
    // Valid after stop().
    const QByteArray &received() const { return received_; }
    const QByteArray &sent() const { return sent_; }
    const std::vector<Receipt> &receipts() const { return receipts_; }

private:
    quint64 random()
    {
        state_ += 0x9E3779B97F4A7C15ull;
        quint64 x = state_;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    void writeAll(QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 20);
            } else if (n < 0 && errno != EINTR) {
                std::perror("pseudo-device write");
                std::exit(2);
            }
        }
        sent_.append(bytes.data(), bytes.size());
        sentCount_ = quint64(sent_.size());
    }

    void run()
    {
        char buffer[64 * 1024];
        double nextBurst = Now() + 0.005;
        while (!stopping_) {
            const int wait = std::max(0, int((nextBurst - Now()) * 1e3));
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait) > 0) {
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    receipts_.push_back({received_.size(), sent_.size()});
                    received_.append(buffer, n);
                    receivedCount_ = quint64(received_.size());
                    writeAll(QByteArrayView(buffer, n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                    std::perror("pseudo-device read");
                    std::exit(2);
                }
            }
            if (Now() >= nextBurst) {
                QByteArray burst(qsizetype(1 + random() % 512), Qt::Uninitialized);
                for (char &byte : burst)
                    byte = char(random());
                writeAll(burst);
                nextBurst = Now() + 0.005 + double(random() % 25) / 1e3;
            }
        }
        cpu_ = ThreadCpuSeconds();
    }

    int fd_;
    quint64 state_ = 6;
    std::atomic<bool> stopping_{false};
    std::atomic<quint64> receivedCount_{0}, sentCount_{0};
    std::atomic<double> cpu_{0};
    QByteArray received_, sent_;
    std::vector<Receipt> receipts_;
    std::thread thread_;
};

QByteArray BytesOfCodeText(QStringView codeText)
{
    MessageBuffer buffer{};
    const ParsedCodeText parsed = ParseCodeText(codeText, buffer);
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), parsed.lastIndex + 1);
}

qsizetype CountOf(QByteArrayView text, QByteArrayView what)
{
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + what.size()))
        ++count;
    return count;
}

} // namespace

int Soak(const Options &options)
{
    // Control characters, CR LF, XON and XOFF, 0 and 255 all go through.
    const QString message1 = QStringLiteral("0 255 13 10 17 19 65 66 ");
    const QString message2 = QStringLiteral("1 2 3 127 128 254 ");
    Line(QStringLiteral("soak: %1 s; a pseudo-device echoing and sending random bursts; the sequencer"
                        " sending message 1 \"%2\" and message 2 \"%3\" with delays 5/5, 32000 repetitions")
             .arg(options.seconds)
             .arg(message1, message2));

    Pty pty;
    FailingAttention attention(FailOnMessage);
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()), PortOneAt(pty.path()), &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    if (!Connect(window))
        return ExitStatus();
    window.controls().Txt_TX->setText(message1);
    window.controls().Txt_TX_1->setText(message2);
    window.controls().Txt_tmp_12->setText(QStringLiteral("5"));
    window.controls().Txt_tmp_rep->setText(QStringLiteral("5"));
    window.controls().Txt_repetitive->setText(QStringLiteral("32000"));
    const QByteArray bytes1 = BytesOfCodeText(message1);
    const QByteArray bytes2 = BytesOfCodeText(message2);
    const qsizetype logFrom = window.controls().Text_debug->length();

    PseudoDevice pseudoDevice(pty.deviceFd());
    LoopProbe probe;
    const qint64 residentBefore = ResidentBytes();
    const double cpuBefore = ProcessCpuSeconds();
    const double start = Now();
    pseudoDevice.start();
    probe.start();
    window.controls().Cmd_start_send->click();
    for (double elapsed = 0; elapsed < options.seconds;) {
        const double step = std::min(60.0, options.seconds - elapsed);
        RunFor(step);
        elapsed = Now() - start;
        std::printf("  %6.0f s: device sent %llu B, got %llu B; resident %.1f MB; trace log %lld characters\n", elapsed,
                    (unsigned long long)pseudoDevice.sentCount(), (unsigned long long)pseudoDevice.receivedCount(),
                    double(ResidentBytes()) / MB, (long long)window.controls().Text_debug->length());
        std::fflush(stdout);
    }
    // The run ends at its next message 2, as a user's edit of the repetitions does it.
    window.controls().Txt_repetitive->setText(QStringLiteral("0"));
    if (!RunUntil([&] { return !window.controls().Timer1->isActive(); }, 5))
        Fail(QStringLiteral("the sequence did not end after the repetitions were set to 0"));
    RunFor(1.0); // the device goes on sending after the last send
    probe.stop();
    const double elapsed = Now() - start;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    pseudoDevice.stop();
    // Everything the device wrote reaches the fields.
    for (qsizetype shown = -1; shown != window.controls().Txt_RX_A->length();) {
        shown = window.controls().Txt_RX_A->length();
        RunFor(0.3);
    }
    const qint64 residentAfter = ResidentBytes();

    // Every send reached the device whole, in order.
    const QByteArray log = window.controls().Text_debug->bytes();
    const QByteArrayView newLog = QByteArrayView(log).sliced(logFrom);
    const qsizetype sends = CountOf(newLog, "Dati spediti : ");
    const QByteArray &got = pseudoDevice.received();
    {
        QByteArray expected;
        for (qsizetype i = 0; i < sends; ++i)
            expected += i % 2 == 0 ? bytes1 : bytes2;
        if (sends % 2 != 0)
            Fail(QStringLiteral("the run ended after message 1 (%1 sends)").arg(sends));
        if (got != expected) {
            qsizetype at = 0;
            while (at < std::min(got.size(), expected.size()) && got[at] == expected[at])
                ++at;
            Fail(QStringLiteral("the device got %1 bytes for %2 sends (%3 expected); they differ from byte %4")
                     .arg(got.size())
                     .arg(sends)
                     .arg(expected.size())
                     .arg(at));
        }
    }

    // Since the last send, Txt_RX_A is what the device wrote, every byte once and in
    // order, from a point no later than the moment the last send reached the device.
    const QByteArray &wrote = pseudoDevice.sent();
    const QByteArray shown = window.controls().Txt_RX_A->bytes();
    const qsizetype from = wrote.size() - shown.size();
    if (from < 0 || QByteArrayView(wrote).sliced(from) != shown) {
        Fail(QStringLiteral("Txt_RX_A (%1 bytes) is not the last bytes the device wrote").arg(shown.size()));
    } else if (got.size() >= bytes2.size()) {
        const qsizetype lastSendAt = got.size() - bytes2.size();
        qsizetype sentBefore = -1;
        for (const PseudoDevice::Receipt &receipt : pseudoDevice.receipts())
            if (receipt.receivedAt <= lastSendAt)
                sentBefore = receipt.sentBefore;
        if (from > sentBefore)
            Fail(QStringLiteral("Txt_RX_A misses %1 bytes the device wrote after the last send reached it")
                     .arg(from - sentBefore));
        Figure("bytes the device wrote after the last send reached it", double(wrote.size() - sentBefore), "", 0);
        Figure("bytes shown in Txt_RX_A since the last send", double(shown.size()), "", 0);
    }
    {
        QByteArray code;
        AppendCodeText(shown, code);
        if (window.controls().Txt_RX->bytes() != code)
            Fail(QStringLiteral("Txt_RX is not the code text of Txt_RX_A"));
    }
    {
        // The receive entries after the last send entry give the same bytes.
        const qsizetype lastSend = newLog.lastIndexOf(QByteArrayView("Dati spediti : "));
        const qsizetype firstReceive = lastSend < 0 ? -1
                                                    : newLog.indexOf(QByteArrayView("\r\nDati ricevuti : "), lastSend);
        QByteArray logged;
        QString problem;
        if (lastSend < 0)
            Fail(QStringLiteral("no send entry in the trace log"));
        else if (newLog.sliced(lastSend, firstReceive < 0 ? newLog.size() - lastSend : firstReceive - lastSend)
                 != TraceEntry(LogEntryNow(LogDirection::Sent, bytes2)))
            Fail(QStringLiteral("the last send entry does not name message 2's bytes"));
        else if (firstReceive >= 0 && !ParseReceiveEntries(newLog.sliced(firstReceive), logged, problem))
            Fail(problem);
        else if (logged != shown)
            Fail(QStringLiteral("the receive entries since the last send hold %1 bytes, Txt_RX_A %2")
                     .arg(logged.size())
                     .arg(shown.size()));
    }

    const qint64 fieldsHold = window.controls().Txt_RX_A->length() + window.controls().Txt_RX->length()
        + window.controls().Text_debug->length();
    const qint64 growth = residentAfter - residentBefore;
    Figure("seconds", elapsed, "s", 1);
    Figure("sends (message 1 and message 2)", double(sends), "", 0);
    Figure("bytes the device got", double(got.size()), "", 0);
    Figure("bytes the device wrote (echoes and bursts)", double(wrote.size()), "", 0);
    Figure("trace log, characters", double(window.controls().Text_debug->length()), "", 0);
    Figure("the three fields together, characters", double(fieldsHold), "", 0);
    Figure("resident memory growth", double(growth) / MB, "MB", 1);
    Figure("resident memory growth / characters the fields hold", double(growth) / double(fieldsHold), "B/char");
    Figure("CPU utilisation (process less the device thread)", 100.0 * (cpu - pseudoDevice.cpuSeconds()) / elapsed,
           "% of a core", 1);
    Figure("event loop delay (5 ms probe), median", Median(probe.lateness()), "ms");
    Figure("event loop delay (5 ms probe), p95", Percentile(probe.lateness(), 0.95), "ms");
    Figure("event loop delay (5 ms probe), worst", Largest(probe.lateness()), "ms");
    // What the fields hold, stored one byte a character, plus what a process's heap
    // keeps for itself; anything beyond that is a leak.
    if (growth > 2 * fieldsHold + 64 * 1024 * 1024)
        Fail(QStringLiteral("resident memory grew by %1 MB while the fields hold %2 MB of text")
                 .arg(double(growth) / MB, 0, 'f', 1)
                 .arg(double(fieldsHold) / MB, 0, 'f', 1));
    return ExitStatus();
}

} // namespace bench
