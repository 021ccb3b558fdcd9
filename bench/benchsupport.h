#pragma once
// What every benchmark shares: clocks, figures, the process's own accounting, the
// random byte stream a pseudo-device sends, the threads that play the device, the
// event loop probe, and the checks of what the fields hold.

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class MainWindow;
class TextField;

namespace bench {

// Monotonic time in seconds, comparable between threads.
double Now();

// Figures of a sample: median, 95th percentile, worst.
double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double fraction);
double Largest(const std::vector<double> &values);

// The process's resident memory, in bytes, from /proc/self/statm.
qint64 ResidentBytes();
// The process's memory as /proc/self/status tells it, in bytes.
struct ProcessMemory
{
    qint64 resident = 0;       // VmRSS
    qint64 anonymous = 0;      // RssAnon
    qint64 file = 0;           // RssFile: pages of mapped files
    qint64 peak = 0;           // VmHWM
};
ProcessMemory ReadProcessMemory();
// CPU seconds (user + system) of the whole process, and of the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();

// One line of figures, as "name: value unit", aligned.
void Figure(const char *name, double value, const char *unit, int decimals = 2);
void Line(const QString &text);
// A check that failed: printed, and remembered for the exit status.
void Fail(const QString &what);
int ExitStatus();

// The random bytes a pseudo-device sends: byte p depends only on p and the seed, so a
// check regenerates any stretch without anyone keeping what was sent.
void StreamBytes(quint64 seed, quint64 offset, char *out, qsizetype count);
QByteArray StreamBytes(quint64 seed, quint64 offset, qsizetype count);

// Any received stream given the same way: `count` bytes from `offset` into `out`.
using Stream = std::function<void(quint64 offset, char *out, qsizetype count)>;
QByteArray StreamPiece(const Stream &stream, quint64 offset, qsizetype count);

// The code text of bytes, written here independently of the program's conversion:
// each byte's decimal code and a space.
void AppendCodeText(QByteArrayView bytes, QByteArray &out);

// Writes the stream to the device end of a pty from a thread of its own: as fast as the
// pty takes it (bytesPerSecond 0) or paced in 1 ms slices, for `seconds` or until
// `limit` bytes are written.
class DeviceWriter
{
public:
    DeviceWriter(int deviceFd, quint64 seed, double bytesPerSecond);
    ~DeviceWriter();
    void start(double seconds, quint64 limit = ~quint64(0));
    void stop();           // ends early and waits for the thread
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
    struct Arrival { double time; qsizetype size; };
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

// How late the event loop runs a 5 ms timer: each shot's lateness in milliseconds.
class LoopProbe : public QObject
{
public:
    LoopProbe();
    void start();
    void stop();
    const std::vector<double> &lateness() const { return lateness_; }

private:
    QTimer timer_;
    QElapsedTimer armed_;
    std::vector<double> lateness_;
};

// Runs the event loop until `until` holds (checked every `stepMs`) or `timeoutSeconds`
// pass; gives whether it held.
bool RunUntil(const std::function<bool()> &until, double timeoutSeconds, int stepMs = 10);
void RunFor(double seconds);

// A shown main window whose port 1 is the given device, connected through cmdConnect.
// Fails the benchmark when it does not connect.
bool Connect(MainWindow &window);

// Checks against the stream from `seed`, bytes [0, total): Txt_RX_A holds exactly them,
// Txt_RX their code text, and the receive trace entries after `logFrom` concatenate to
// them with counts that match. The fields are read a megabyte at a time, so that a check
// of gigabytes needs no more memory than that.
void CheckReceivedFields(MainWindow &window, quint64 seed, quint64 total, qsizetype logFrom);
void CheckReceivedFields(MainWindow &window, const Stream &stream, quint64 total, qsizetype logFrom);

// The receive trace entries of a trace log text from `from`: their bytes, concatenated;
// false (with the reason) when an entry is malformed.
bool ParseReceiveEntries(QByteArrayView log, QByteArray &bytes, QString &problem, qsizetype *entries = nullptr);

} // namespace bench
