/*
 * Gives the benchmarks their clocks, process accounting, printed figures and a device played from
 * threads, and compares a window's fields with what was sent. DeviceWriter and the checks compute
 * the same bytes from a seed and an offset, so nothing sent has to be stored. The writer and
 * Reader threads hand over their counts through atomics, while Reader's kept bytes wait for
 * stop(). Failed checks add to one counter that ExitStatus() turns into 1, whereas an unexpected
 * error from a descriptor or the accounting calls ends the process at once with 2.
 */
#include "bench/benchsupport.h"

#include "app/mainwindow.h"
#include "textfield/textfield.h"
#include "serial/serialport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <string>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

// Has no lock, so Fail and ExitStatus need to stay on one thread; the device threads below report
// through perror and exit instead.
int failures = 0;

double Seconds(const timeval &tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

double CpuOf(int who)
{
    rusage usage{};
    if (::getrusage(who, &usage) != 0) {
        std::perror("getrusage");
        std::exit(2);
    }
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

quint64 SplitMix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Waits until the descriptor is ready for `events` or `timeoutMs` passes.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeoutMs);
        // True can also mean POLLERR or POLLHUP, which poll reports unasked, so the read or write
        // that follows must still handle errors.
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR) {
            std::perror("poll");
            std::exit(2);
        }
    }
}

// Sleeps to an absolute point on the clock Now() reads, so time spent between calls doesn't add up
// as drift and an interrupted sleep resumes with the same target. A time already past returns at
// once.
void SleepUntil(double time)
{
    timespec until{};
    until.tv_sec = time_t(time);
    until.tv_nsec = long((time - double(until.tv_sec)) * 1e9);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

double Now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> values)
{
    return Percentile(std::move(values), 0.5);
}

// Takes the nearest rank without interpolating, and sorts its own copy so the caller's order
// stays. Twenty values at 0.95 give 0.95 * 19 + 0.5 = 18.55, hence index 18, the second largest;
// four values at 0.5 give index 2, the upper middle one. An empty sample gives NaN.
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

double Largest(const std::vector<double> &values)
{
    if (values.empty())
        return std::nan("");
    return *std::max_element(values.begin(), values.end());
}

qint64 ResidentBytes()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    long long size = 0, resident = 0;
    if (!statm || std::fscanf(statm, "%lld %lld", &size, &resident) != 2) {
        std::perror("/proc/self/statm");
        std::exit(2);
    }
    std::fclose(statm);
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

ProcessMemory ReadProcessMemory()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) {
        std::perror("/proc/self/status");
        std::exit(2);
    }
    ProcessMemory memory;
    char line[256];
    // sscanf returns 1 only when the label matches and a number follows, so other lines fall
    // through and an absent label leaves its field at 0.
    while (std::fgets(line, sizeof line, status)) {
        long long kilobytes = 0;
        if (std::sscanf(line, "VmRSS: %lld kB", &kilobytes) == 1)
            memory.resident = kilobytes * 1024;
        else if (std::sscanf(line, "RssAnon: %lld kB", &kilobytes) == 1)
            memory.anonymous = kilobytes * 1024;
        else if (std::sscanf(line, "RssFile: %lld kB", &kilobytes) == 1)
            memory.file = kilobytes * 1024;
        else if (std::sscanf(line, "VmHWM: %lld kB", &kilobytes) == 1)
            memory.peak = kilobytes * 1024;
    }
    std::fclose(status);
    return memory;
}

double ProcessCpuSeconds()
{
    return CpuOf(RUSAGE_SELF);
}

double ThreadCpuSeconds()
{
    return CpuOf(RUSAGE_THREAD);
}

void Figure(const char *name, double value, const char *unit, int decimals)
{
    std::printf("  %-52s %12.*f %s\n", name, decimals, value, unit);
    std::fflush(stdout);
}

void Line(const QString &text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

void Fail(const QString &what)
{
    ++failures;
    std::printf("  CHECK FAILED: %s\n", what.toLocal8Bit().constData());
    std::fflush(stdout);
}

int ExitStatus()
{
    return failures == 0 ? 0 : 1;
}

// Works in words of eight bytes, each mixed from the seed and the word's index, and can start
// inside a word. Offset 13 with count 5 takes lanes 5 to 7 of word 1, then lanes 0 and 1 of word
// 2, the same bytes a run from 0 puts there.
void StreamBytes(quint64 seed, quint64 offset, char *out, qsizetype count)
{
    qsizetype i = 0;
    while (i < count) {
        const quint64 position = offset + quint64(i);
        // Multiplying the seed sets neighbouring seeds' word numbers about 2^40 apart; added
        // unscaled, seed 2 would give seed 1's stream moved by eight bytes.
        const quint64 word = SplitMix(seed * 0x100000001B3ull + (position >> 3));
        for (unsigned lane = unsigned(position & 7); lane < 8 && i < count; ++lane, ++i)
            out[i] = char(word >> (8 * lane));
    }
}

QByteArray StreamBytes(quint64 seed, quint64 offset, qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    StreamBytes(seed, offset, bytes.data(), count);
    return bytes;
}

QByteArray StreamPiece(const Stream &stream, quint64 offset, qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    stream(offset, bytes.data(), count);
    return bytes;
}

void AppendCodeText(QByteArrayView bytes, QByteArray &out)
{
    // Each byte's text, made once with the standard library's own number formatting.
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> all;
        for (int code = 0; code < 256; ++code)
            all[std::size_t(code)] = std::to_string(code) + ' ';
        return all;
    }();
    for (const char byte : bytes) {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed: FF
        // gives 255 and a space.
        const std::string &text = texts[quint8(byte)];
        out.append(text.data(), qsizetype(text.size()));
    }
}

DeviceWriter::DeviceWriter(int deviceFd, quint64 seed, double bytesPerSecond)
    : fd_(deviceFd), seed_(seed), rate_(bytesPerSecond)
{
}

DeviceWriter::~DeviceWriter()
{
    stop();
}

// One start per object: assigning over a joinable thread terminates the program, and stopping_ is
// never cleared after stop().
void DeviceWriter::start(double seconds, quint64 limit)
{
    thread_ = std::thread([this, seconds, limit] { run(seconds, limit); });
}

void DeviceWriter::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Runs on the writer's thread. `written` is both the count and the position in the stream and
// moves only by what write() accepted, so refused bytes are generated again at the same place,
// neither lost nor doubled.
void DeviceWriter::run(double seconds, quint64 limit)
{
    constexpr qsizetype Piece = 64 * 1024;
    QByteArray buffer(Piece, Qt::Uninitialized);
    const double start = Now();
    const double end = start + seconds;
    quint64 written = 0;
    quint64 slice = 0;
    while (!stopping_) {
        const double now = Now();
        if (now >= end || written >= limit)
            break;
        // Compared as quint64, because the default limit of 2^64 - 1 doesn't fit qsizetype.
        qsizetype want = qsizetype(std::min<quint64>(Piece, limit - written));
        if (rate_ > 0) {
            // The bytes due by the end of this 1 ms slice, including any the pty refused before.
            ++slice;
            // Deadlines count from the start, not from the last slice, so after a delay the
            // overdue slices run without sleeping until the schedule is caught up.
            SleepUntil(start + double(slice) * 0.001);
            // The total due is computed afresh, so rounding doesn't accumulate: at 11520 bytes a
            // second slice 1 owes 11 bytes and slice 2 owes 23, which makes it write 12. `written`
            // never exceeds `due`, so the difference can't wrap.
            const auto due = quint64(rate_ * double(slice) * 0.001);
            want = qsizetype(std::min<quint64>(due - written, quint64(want)));
            if (want == 0)
                continue;
        }
        StreamBytes(seed_, written, buffer.data(), want);
        qsizetype done = 0;
        while (done < want && !stopping_) {
            const ssize_t n = ::write(fd_, buffer.constData() + done, size_t(want - done));
            if (n > 0) {
                done += n;
                written += quint64(n);
                written_ = written;
            } else if (n < 0 && errno == EAGAIN) {
                if (rate_ > 0)
                    break; // the rest waits for the next slice
                // The 20 ms bound keeps the thread noticing stop() and the end time when nobody
                // empties the pty.
                WaitFor(fd_, POLLOUT, 20);
                if (Now() >= end)
                    break;
            } else if (n < 0 && errno != EINTR) {
                std::perror("device write");
                std::exit(2);
            }
        }
    }
    // Measured on this thread as its last work and stored before done_, so whoever sees done()
    // true reads the final cpuSeconds().
    cpu_ = ThreadCpuSeconds();
    done_ = true;
}

Reader::Reader(int fd, bool keep) : fd_(fd), keep_(keep)
{
}

Reader::~Reader()
{
    stop();
}

void Reader::start()
{
    thread_ = std::thread([this] { run(); });
}

// bytes_ and arrivals_ have no lock; the join is what lets the caller read them. Bytes still
// waiting in the descriptor are left unread.
void Reader::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Reader::run()
{
    char buffer[64 * 1024];
    while (!stopping_) {
        // A short wait, so that stop() is noticed within about 20 ms on a silent descriptor.
        if (!WaitFor(fd_, POLLIN, 20))
            continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        const double time = Now();
        if (n > 0) {
            count_ += quint64(n);
            if (keep_) {
                bytes_.append(buffer, n);
                arrivals_.push_back({time, qsizetype(n)});
            }
        } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            // EIO doesn't come here: on Linux a pty master gives it while no one holds the other
            // end open, and the loop then tries again.
            std::perror("reader read");
            std::exit(2);
        }
    }
    cpu_ = ThreadCpuSeconds();
}

// A single-shot timer armed anew by its own handler: a loop blocked for 50 ms gives one sample of
// about 45 instead of a burst of queued shots.
LoopProbe::LoopProbe()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Time since arming less the interval: 7.2 ms elapsed gives 2.2. armed_ restarts before
        // the timer, so the next measurement covers the whole interval.
        lateness_.push_back(double(armed_.nsecsElapsed()) / 1e6 - 5.0);
        armed_.start();
        timer_.start();
    });
}

void LoopProbe::start()
{
    lateness_.clear();
    armed_.start();
    timer_.start();
}

void LoopProbe::stop()
{
    timer_.stop();
}

// Spins a short nested event loop between tests of `until`. The predicate is tested before the
// deadline, so one that already holds returns true without processing events, and one that comes
// true in the last step still counts.
bool RunUntil(const std::function<bool()> &until, double timeoutSeconds, int stepMs)
{
    const double end = Now() + timeoutSeconds;
    while (!until()) {
        if (Now() >= end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(stepMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void RunFor(double seconds)
{
    const double end = Now() + seconds;
    RunUntil([end] { return Now() >= end; }, seconds + 1.0);
}

bool Connect(MainWindow &window)
{
    window.show();
    QCoreApplication::processEvents();
    window.cmdConnect->click();
    if (!window.MSComm1->portOpen()) {
        Fail(QStringLiteral("cmdConnect did not open port 1"));
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

namespace {

// Cut means more log could still complete the entry; Malformed means no continuation could.
enum class Entry { Whole, Cut, Malformed };

// One receive entry at the start of `log`: its bytes appended to `bytes` and its length
// in `length`; Cut when `log` ends before the entry does.
Entry ParseReceiveEntry(QByteArrayView log, qsizetype offset, QByteArray &bytes, qsizetype &length,
                        QString &problem)
{
    // An entry for the bytes 41 and 0A reads \r\nDati ricevuti : 2\r\nRX->,41,0A\r\n, which gives
    // a length of 33.
    static constexpr QByteArrayView Head("\r\nDati ricevuti : ");
    static constexpr QByteArrayView Arrow("\r\nRX->");
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // A stretch that is the start of what is expected, but shorter, is cut.
    auto startsWith = [&](qsizetype at, QByteArrayView expected) {
        const QByteArrayView rest = log.sliced(std::min(at, log.size()));
        return rest.size() >= expected.size() ? (rest.startsWith(expected) ? Entry::Whole : Entry::Malformed)
                                              : (expected.startsWith(rest) ? Entry::Cut : Entry::Malformed);
    };
    qsizetype at = 0;
    if (const Entry head = startsWith(at, Head); head != Entry::Whole) {
        if (head == Entry::Malformed)
            problem = QStringLiteral("no receive entry at %1 of the trace log").arg(offset);
        return head;
    }
    at += Head.size();
    qint64 declared = 0;
    const qsizetype digitsFrom = at;
    while (at < log.size() && log[at] >= '0' && log[at] <= '9')
        declared = declared * 10 + (log[at++] - '0');
    // Digits running to the end may go on in the next piece: 12 could be the start of 123.
    if (at == log.size())
        return Entry::Cut;
    if (at == digitsFrom || startsWith(at, Arrow) == Entry::Malformed) {
        problem = QStringLiteral("malformed count at %1 of the trace log").arg(offset + digitsFrom);
        return Entry::Malformed;
    }
    if (startsWith(at, Arrow) == Entry::Cut)
        return Entry::Cut;
    at += Arrow.size();
    // A comma and two digits per byte plus the closing line break. Tested before `bytes` grows, so
    // a cut entry leaves it untouched and can be parsed again from its start; it also keeps the
    // indexing below inside the log.
    if (at + 3 * declared + 2 > log.size())
        return Entry::Cut;
    const qsizetype bytesFrom = bytes.size();
    bytes.resize(bytesFrom + declared);
    for (qint64 i = 0; i < declared; ++i) {
        const int high = hexValue(log[at + 1]);
        const int low = hexValue(log[at + 2]);
        if (log[at] != ',' || high < 0 || low < 0) {
            problem = QStringLiteral("malformed hex byte at %1 of the trace log").arg(offset + at);
            return Entry::Malformed;
        }
        bytes[bytesFrom + i] = char(high * 16 + low);
        at += 3;
    }
    // A count too small shows here, as a comma stands where the line break belongs; one too large
    // fails in the loop above or ends as Cut.
    if (!log.sliced(at).startsWith("\r\n")) {
        problem = QStringLiteral("entry at %1 holds more bytes than its count").arg(offset + digitsFrom);
        return Entry::Malformed;
    }
    length = at + 2;
    return Entry::Whole;
}

} // namespace

// Takes `log` as complete, so a cut entry is an error here. On failure `bytes` keeps what earlier
// entries added and `entries` isn't set.
bool ParseReceiveEntries(QByteArrayView log, QByteArray &bytes, QString &problem, qsizetype *entries)
{
    qsizetype count = 0;
    qsizetype at = 0;
    while (at < log.size()) {
        qsizetype length = 0;
        const Entry entry = ParseReceiveEntry(log.sliced(at), at, bytes, length, problem);
        if (entry == Entry::Cut) {
            problem = QStringLiteral("the trace log ends inside the entry at %1").arg(at);
            return false;
        }
        if (entry == Entry::Malformed)
            return false;
        at += length;
        ++count;
    }
    if (entries)
        *entries = count;
    return true;
}

void CheckReceivedFields(MainWindow &window, quint64 seed, quint64 total, qsizetype logFrom)
{
    CheckReceivedFields(
        window, [seed](quint64 offset, char *out, qsizetype count) { StreamBytes(seed, offset, out, count); },
        total, logFrom);
}

void CheckReceivedFields(MainWindow &window, const Stream &stream, quint64 total, qsizetype logFrom)
{
    constexpr qsizetype Step = 1 << 20;
    {
        const TextField &shown = *window.Txt_RX_A;
        if (quint64(shown.length()) != total) {
            Fail(QStringLiteral("Txt_RX_A holds %1 bytes, %2 were sent").arg(shown.length()).arg(total));
        } else {
            for (quint64 at = 0; at < total; at += Step) {
                const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
                if (shown.mid(qsizetype(at), n) != StreamPiece(stream, at, n)) {
                    Fail(QStringLiteral("Txt_RX_A differs from the bytes sent within [%1, %2)").arg(at).arg(at + n));
                    break;
                }
            }
        }
    }
    {
        const TextField &code = *window.Txt_RX;
        // Codes take two to four characters with their space, so the place in Txt_RX can't be
        // computed from `at` and is summed instead.
        qsizetype codeAt = 0;
        bool same = true;
        QByteArray expected;
        for (quint64 at = 0; at < total && same; at += Step) {
            const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
            expected.clear();
            AppendCodeText(StreamPiece(stream, at, n), expected);
            if (codeAt + expected.size() > code.length() || code.mid(codeAt, expected.size()) != expected) {
                Fail(QStringLiteral("Txt_RX is not the code text of the bytes sent, within bytes [%1, %2)").arg(at).arg(at + n));
                same = false;
            }
            codeAt += expected.size();
        }
        if (same && codeAt != code.length())
            Fail(QStringLiteral("Txt_RX holds %1 characters after the code text of the bytes sent").arg(code.length() - codeAt));
    }
    {
        // The log a piece at a time; an entry cut by a piece's end is read again with the next.
        const TextField &log = *window.Text_debug;
        const qsizetype end = log.length();
        qsizetype at = logFrom;
        QByteArray piece;
        qsizetype pieceAt = logFrom; // where piece[0] stands in the log
        qsizetype used = 0;
        quint64 logged = 0;
        qsizetype entries = 0;
        QByteArray bytes;
        QString problem;
        bool good = true;
        // The first turn parses an empty piece, which comes back as Cut and so loads the first
        // megabyte.
        while (good && (used < piece.size() || at < end)) {
            qsizetype length = 0;
            bytes.clear();
            const Entry entry = ParseReceiveEntry(QByteArrayView(piece).sliced(used), pieceAt + used, bytes, length, problem);
            if (entry == Entry::Cut) {
                if (at >= end) {
                    Fail(QStringLiteral("the trace log ends inside the entry at %1").arg(pieceAt + used));
                    good = false;
                    break;
                }
                // The unread tail moves to the front: a piece of 1048576 bytes cut at 1048000
                // carries 576 over, and pieceAt grows by 1048000. `used` must serve both lines
                // before it is reset.
                piece = piece.sliced(used) + log.mid(at, Step);
                pieceAt += used;
                used = 0;
                at = std::min(end, at + Step);
                continue;
            }
            if (entry == Entry::Malformed) {
                Fail(problem);
                good = false;
                break;
            }
            // Each entry has to continue the stream where the previous one ended, so a gap, repeat
            // or swap shows at the first wrong entry.
            if (logged + quint64(bytes.size()) > total || bytes != StreamPiece(stream, logged, bytes.size())) {
                Fail(QStringLiteral("receive entry %1 names bytes that were not sent there (from byte %2)").arg(entries).arg(logged));
                good = false;
                break;
            }
            logged += quint64(bytes.size());
            used += length;
            ++entries;
        }
        if (good && logged != total)
            Fail(QStringLiteral("the receive entries' bytes (%1) are not the bytes sent (%2)").arg(logged).arg(total));
        else if (good)
            Figure("receive trace entries", double(entries), "", 0);
    }
}

} // namespace bench
