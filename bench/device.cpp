/*
 * Makes a repeatable byte stream by hashing positions, and moves bytes through a descriptor on
 * background threads. DeviceWriter generates each stretch just before writing it, and Reader
 * collects what arrives. Both loops look at a stop flag between short waits, and stop() joins the
 * thread; the results other threads read meanwhile are atomics.
 */
#include "bench/device.h"

#include "bench/measure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace bench {

namespace {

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
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR) {
            std::perror("poll");
            std::exit(2);
        }
    }
}

void SleepUntil(double time)
{
    // The deadline is absolute on the monotonic clock, so a sleep broken by a signal resumes with
    // the same value and a past time returns at once; 12.25 becomes 12 s and 250,000,000 ns.
    timespec until{};
    until.tv_sec = time_t(time);
    until.tv_nsec = long((time - double(until.tv_sec)) * 1e9);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

} // namespace

void StreamBytes(quint64 seed, quint64 offset, char *out, qsizetype count)
{
    qsizetype i = 0;
    while (i < count) {
        // Eight bytes come from one word, lowest first: position 13 is lane 5 of word 1, its bits
        // 40 to 47. Starting in mid-word keeps a byte the same however the stretch is cut.
        const quint64 position = offset + quint64(i);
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

DeviceWriter::DeviceWriter(int deviceFd, quint64 seed, double bytesPerSecond)
    : fd_(deviceFd), seed_(seed), rate_(bytesPerSecond)
{}

DeviceWriter::~DeviceWriter()
{
    stop();
}

void DeviceWriter::start(double seconds, quint64 limit)
{
    thread_ = std::thread([this, seconds, limit] { run(seconds, limit); });
}

void DeviceWriter::stop()
{
    // Not set back by start(), so a writer runs once. The destructor comes here too, as destroying
    // a joinable std::thread would terminate the program.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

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
        qsizetype want = qsizetype(std::min<quint64>(Piece, limit - written));
        if (rate_ > 0) {
            // The bytes due by the end of this 1 ms slice, including any the pty refused before.
            ++slice;
            SleepUntil(start + double(slice) * 0.001);
            // At 5,000,000 bytes a second slice 1 is due 5,000; if the pty took 2,000, slice 2
            // asks for 10,000 - 2,000 = 8,000. written never passes due, so the unsigned
            // difference cannot wrap.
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
                // Waits 20 ms at most, so that a stop or the end of the time is noticed while the
                // pty stays full.
                WaitFor(fd_, POLLOUT, 20);
                if (Now() >= end)
                    break;
            } else if (n < 0 && errno != EINTR) {
                std::perror("device write");
                std::exit(2);
            }
        }
    }
    // Measured on this thread and stored before done_, so whoever sees done() true reads the final
    // figure.
    cpu_ = ThreadCpuSeconds();
    done_ = true;
}

Reader::Reader(int fd, bool keep) : fd_(fd), keep_(keep)
{}

Reader::~Reader()
{
    stop();
}

void Reader::start()
{
    thread_ = std::thread([this] { run(); });
}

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
        if (!WaitFor(fd_, POLLIN, 20))
            continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        const double time = Now();
        if (n > 0) {
            count_ += quint64(n);
            // These two have no lock, so another thread may read them only after stop() has joined
            // this one.
            if (keep_) {
                bytes_.append(buffer, n);
                arrivals_.push_back({time, qsizetype(n)});
            }
        } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
            std::perror("reader read");
            std::exit(2);
        }
    }
    cpu_ = ThreadCpuSeconds();
}

QByteArray StreamPiece(const Stream &stream, quint64 offset, qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    stream(offset, bytes.data(), count);
    return bytes;
}

} // namespace bench
