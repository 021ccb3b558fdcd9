#pragma once
// The device end of a pseudo-terminal as the benchmarks play it: the random byte stream a
// device sends, a thread that writes it, and a thread that reads what the program sends.

#include <QByteArray>
#include <functional>

#include <atomic>
#include <thread>
#include <vector>

namespace bench {

// The random bytes a pseudo-device sends: byte p depends only on p and the seed, so a
// check regenerates any stretch without anyone keeping what was sent.
void StreamBytes(quint64 seed, quint64 offset, char *out, qsizetype count);
QByteArray StreamBytes(quint64 seed, quint64 offset, qsizetype count);

// Any received stream given the same way: `count` bytes from `offset` into `out`.
using Stream = std::function<void(quint64 offset, char *out, qsizetype count)>;
QByteArray StreamPiece(const Stream &stream, quint64 offset, qsizetype count);

// Writes the stream to the device end of a pty from a thread of its own: as fast as the
// pty takes it (bytesPerSecond 0) or paced in 1 ms slices, for `seconds` or until
// `limit` bytes are written.
class DeviceWriter
{
public:
    DeviceWriter(int deviceFd, quint64 seed, double bytesPerSecond);
    ~DeviceWriter();
    void start(double seconds, quint64 limit = ~quint64(0));
    void stop(); // ends early and waits for the thread
    bool done() const { return done_.load(); }
    quint64 written() const { return written_.load(); }
    double cpuSeconds() const { return cpu_.load(); }

private:
    void run(double seconds, quint64 limit);
    int fd_;
    quint64 seed_;
    double rate_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    std::atomic<quint64> written_{0};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// Reads a descriptor from a thread of its own and counts (or keeps) what arrives, each
// read stamped with its time.
class Reader
{
public:
    struct Arrival
    {
        double time;
        qsizetype size;
    };
    Reader(int fd, bool keep);
    ~Reader();
    void start();
    void stop();
    quint64 count() const { return count_.load(); }
    double cpuSeconds() const { return cpu_.load(); }
    // Valid after stop().
    const QByteArray &bytes() const { return bytes_; }
    const std::vector<Arrival> &arrivals() const { return arrivals_; }

private:
    void run();
    int fd_;
    bool keep_;
    std::atomic<bool> stopping_{false};
    std::atomic<quint64> count_{0};
    std::atomic<double> cpu_{0};
    QByteArray bytes_;
    std::vector<Arrival> arrivals_;
    std::thread thread_;
};

} // namespace bench
