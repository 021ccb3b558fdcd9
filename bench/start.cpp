// Time from exec to the window first painted: the program's start-up against the
// smallest Qt window program, each launched many times in turn.
#include "bench/benches.h"
#include "bench/measure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// Builds the path of a program in the same directory as the running executable: everything up to
// and including the last slash, then the name. From "/opt/b/bench" and "x" it gives "/opt/b/x",
// whatever the working directory is.
std::string ProgramBeside(const char *name)
{
    char self[4096] = {};
    // readlink writes no terminating null, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("/proc/self/exe");
        std::exit(2);
    }
    std::string path(self, std::size_t(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// Seconds from fork to the line on the child's stdout; negative when it never came.
double Launch(const std::string &program)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    // The clock starts before the fork, so process creation and program loading are counted too.
    const double start = Now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        // Qt's start-up notices would only fill the benchmark's output.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; _Exit skips the exit handlers and stdio buffers copied
        // from the parent, and the non-zero status makes the parent return -1.
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    std::string got;
    char c = 0;
    double shown = -1;
    // With the parent's write end closed, a child that ends without a newline gives end of file
    // here instead of a read that blocks forever.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], &c, 1);
        if (n == 1 && c == '\n') {
            // Taken at the newline, before the child is waited for, so its shutdown is not part of
            // the figure.
            shown = Now() - start;
            break;
        }
        if (n == 1)
            got += c;
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    // Reaping the child here keeps launches from overlapping; a child that stays open holds up the
    // whole run.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != "shown" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return shown;
}

} // namespace

int Start(const Options &options)
{
    const std::string program = ProgramBeside("quendal_bench_start_window");
    const std::string minimal = ProgramBeside("quendal_bench_start_minimal");
    const std::string label = ProgramBeside("quendal_bench_start_label");
    // With the variable unset getenv gives null, which fromLocal8Bit turns into an empty string.
    Line(QStringLiteral("start: exec to first paint of the window (QT_QPA_PLATFORM=%1), %2 launches each, in turn")
             .arg(QString::fromLocal8Bit(std::getenv("QT_QPA_PLATFORM")))
             .arg(options.runs));
    // One of each first, so both start from a warm page cache.
    Launch(program);
    Launch(minimal);
    Launch(label);
    std::vector<double> programTimes, minimalTimes, labelTimes;
    for (int i = 0; i < options.runs; ++i) {
        // Taking turns within each round spreads a drift in machine load over all three programs.
        const double a = Launch(minimal);
        const double b = Launch(program);
        const double c = Launch(label);
        // One failed launch ends the benchmark before any figure is printed.
        if (a < 0 || b < 0 || c < 0) {
            Fail(QStringLiteral("a launch did not report its window shown"));
            return ExitStatus();
        }
        minimalTimes.push_back(a * 1e3);
        programTimes.push_back(b * 1e3);
        labelTimes.push_back(c * 1e3);
    }
    Figure("minimal Qt window, median", Median(minimalTimes), "ms", 1);
    Figure("minimal Qt window, p95", Percentile(minimalTimes, 0.95), "ms", 1);
    Figure("Quendal main window, median", Median(programTimes), "ms", 1);
    Figure("Quendal main window, p95", Percentile(programTimes, 0.95), "ms", 1);
    Figure("ratio of the medians (target <= 1.5)", Median(programTimes) / Median(minimalTimes), "", 2);
    Figure("for reference: a Qt window with one text label, median", Median(labelTimes), "ms", 1);
    Figure("for reference: Quendal / the label window", Median(programTimes) / Median(labelTimes), "", 2);
    return ExitStatus();
}

} // namespace bench
