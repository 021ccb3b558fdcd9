/*
 * Takes clock, CPU and memory readings, reduces samples to summary values, prints results and
 * drives the Qt event loop while a benchmark waits. CPU and memory readings are absolute, so a
 * cost is the difference between two calls. Failed checks add to one shared count that later
 * decides the exit status, whereas an unreadable counter ends the process at once with status 2.
 */
#include "bench/measure.h"

#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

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

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    // Nearest rank without interpolation: four values at 0.5 give lround(1.5) = 2, the third
    // smallest. The empty case must return earlier, since size() - 1 would wrap around.
    const auto index = std::min(values.size() - 1, std::size_t(std::lround(fraction * double(values.size() - 1))));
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
    while (std::fgets(line, sizeof line, status)) {
        long long kilobytes = 0;
        // The space in the format also matches the tab after the colon. A field that the kernel
        // does not list keeps its initial value.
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

bool ResetPeakResident()
{
    std::FILE *refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool written = std::fputs("5", refs) >= 0;
    // The text is buffered, so a refused write may show only when fclose flushes it. Closing comes
    // first in the condition so that the file is closed even after a failed fputs.
    return std::fclose(refs) == 0 && written;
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

LoopProbe::LoopProbe()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // A timeout arriving 12 ms after arming records 7 ms. Rearming happens only here, so one
        // long stall gives one large sample, not a series of missed ticks.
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

bool RunUntil(const std::function<bool()> &until, double timeoutSeconds, int stepMs)
{
    const double end = Now() + timeoutSeconds;
    while (!until()) {
        // The condition is tested before the deadline, so success during the last step still
        // counts. A handler that blocks can overrun the timeout.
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
    // The extra second lets the condition, not the timeout, normally end the wait.
    RunUntil([end] { return Now() >= end; }, seconds + 1.0);
}

} // namespace bench
