#pragma once
// Measuring: clocks, figures of a sample, the process's own accounting, the lines a
// benchmark prints, the failed checks that set its exit status, the event loop probe,
// and running the event loop for a while.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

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
    qint64 resident = 0; // VmRSS
    qint64 anonymous = 0; // RssAnon
    qint64 file = 0; // RssFile: pages of mapped files
    qint64 peak = 0; // VmHWM
};
ProcessMemory ReadProcessMemory();
// Starts VmHWM again from the present VmRSS (Linux: /proc/self/clear_refs), so that the
// next reading's peak is that of what ran since; false where the system refuses it.
bool ResetPeakResident();
// CPU seconds (user + system) of the whole process, and of the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();

// One line of figures, as "name: value unit", aligned.
void Figure(const char *name, double value, const char *unit, int decimals = 2);
void Line(const QString &text);
// A check that failed: printed, and remembered for the exit status.
void Fail(const QString &what);
int ExitStatus();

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

} // namespace bench
