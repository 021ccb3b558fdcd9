// The fields' file on a disk that stops: the cache directory (XDG_CACHE_HOME, where the
// spill file goes) on a small ext4 image mounted through a loop device, and that file
// system frozen (FIFREEZE, what fsfreeze -f does) for a while during a 5 MB/s flood
// through a pty. In this process, the window: how long its event loop stands still
// before, during and after the freeze (the worst interval of a 10 ms timer), how long a
// Send clicked 3 s into the freeze takes to be done (it empties the received fields, whose
// blocks are in the file), the memory meanwhile, and every byte in its place at the end. Then the program
// in a process of its own (quendal_on_pty, recording its session to a file on the same
// image): the time from SIGTERM, sent while frozen, to its exit.
//
// Needs root (a loop mount, the freeze); as another user it says so and ends with 0.
// The file system is thawed and unmounted on every way out: at the end of each run, on
// an ending or crashing signal (the handler thaws, unmounts and ends the process as the
// signal would), and by a guardian process that does the same when this one is gone,
// SIGKILL included; a frozen file system would hold up every `sync` on the machine.
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/lockfiles.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/trace.h"
#include "textfield/textfield.h"
#include "textstore/spillpool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#if defined(__linux__)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <optional>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace bench {

#if defined(__linux__)

namespace {

constexpr double MB = 1e6;
constexpr double Rate = 5e6; // the flood, bytes a second
constexpr double Before = 5; // s of flood before the freeze
constexpr double After = 10; // s of flood after the thaw
constexpr double SendAfter = 3; // s into the freeze (at most a quarter of it), a Send
constexpr double ChildBefore = 4; // s the program in its own process takes the flood before the freeze
constexpr double ChildSignalAfter = 2; // s into the freeze (at most half of it), SIGTERM
constexpr double ChildGrace = 10; // s past the freeze the program is given to end
constexpr quint64 Seed = 29;
constexpr quint64 ChildSeed = 31;

void SleepFor(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// What the signal handler and the guardian need, set before either exists.
int guardedDirectory = -1; // the mount's root, for FITHAW
char guardedMountPoint[4096] = {};
char guardedImage[4096] = {}; // removed with its folder once unmounted
char guardedFolder[4096] = {};
std::atomic<pid_t> guardedChild{0}; // a program run on the image, killed once thawed
constexpr int GuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// Async-signal-safe: only system calls.
void ThawAndDetach()
{
    if (guardedDirectory >= 0)
        ::ioctl(guardedDirectory, FITHAW, 0);
    if (const pid_t child = guardedChild.load(); child > 0)
        ::kill(child, SIGKILL);
    if (guardedMountPoint[0]) {
        ::umount2(guardedMountPoint, MNT_DETACH);
        ::unlink(guardedImage);
        ::rmdir(guardedMountPoint);
        ::rmdir(guardedFolder);
    }
}

void OnSignal(int signalNumber)
{
    ThawAndDetach();
    static const char said[] = "frozen-disk: the image thawed and unmounted on a signal\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
    // SA_RESETHAND has put the default back: the signal ends the process as it would have.
    ::raise(signalNumber);
}

// A small ext4 file system on a loop device, which can be frozen and thawed; thawed and
// unmounted however the benchmark ends.
class FrozenMount
{
public:
    explicit FrozenMount(qint64 size);
    ~FrozenMount();
    FrozenMount(const FrozenMount &) = delete;
    FrozenMount &operator=(const FrozenMount &) = delete;

    // Empty when mounted; else what failed.
    const QString &problem() const { return problem_; }
    QString path(const QString &name) const { return mountPoint_ + QLatin1Char('/') + name; }
    // Empty, or the system's reason.
    QString freeze();
    QString thaw();
    bool frozen() const { return frozen_.load(); }
    // The program run on the image: killed, once thawed, should this process end early.
    void guardChild(pid_t child);

private:
    QString run(const QString &program, const QStringList &arguments);
    void startGuardian();

    QTemporaryDir folder_;
    QString mountPoint_;
    QString problem_;
    bool mounted_ = false;
    std::atomic<bool> frozen_{false};
    int directory_ = -1;
    int guardian_ = -1; // the pipe's write end; its end tells the guardian to act
    pid_t guardianPid_ = -1;
    struct sigaction previous_[std::size(GuardedSignals)] = {};
};

QString FrozenMount::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return program + QStringLiteral(": ") + process.errorString();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return program + QStringLiteral(": no answer in a minute");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

FrozenMount::FrozenMount(qint64 size) : folder_(QDir::tempPath() + QStringLiteral("/quendal-frozen-XXXXXX"))
{
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder: ") + folder_.errorString();
        return;
    }
    const QString image = folder_.filePath(QStringLiteral("disk.img"));
    mountPoint_ = folder_.filePath(QStringLiteral("mnt"));
    QFile imageFile(image);
    if (!imageFile.open(QIODevice::WriteOnly) || !imageFile.resize(size)) {
        problem_ = image + QStringLiteral(": ") + imageFile.errorString();
        return;
    }
    imageFile.close();
    if (!QDir().mkpath(mountPoint_)) {
        problem_ = QStringLiteral("cannot make ") + mountPoint_;
        return;
    }
    problem_ = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image});
    if (!problem_.isEmpty())
        return;
    // A loop device of its own, let go of (autoclear) once the file system is unmounted
    // and its last file closed.
    problem_ = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint_});
    if (!problem_.isEmpty())
        return;
    mounted_ = true;
    const QByteArray native = QFile::encodeName(mountPoint_);
    directory_ = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
        problem_ = mountPoint_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    qstrncpy(guardedMountPoint, native.constData(), sizeof guardedMountPoint);
    qstrncpy(guardedImage, QFile::encodeName(image).constData(), sizeof guardedImage);
    qstrncpy(guardedFolder, QFile::encodeName(folder_.path()).constData(), sizeof guardedFolder);
    guardedDirectory = directory_;
    startGuardian();
    for (std::size_t k = 0; k < std::size(GuardedSignals); ++k) {
        struct sigaction action
        {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(GuardedSignals[k], &action, &previous_[k]);
    }
}

// A process that waits for the end of a pipe this one holds: when this process is gone,
// however, or when it lets go at the end, the guardian thaws the file system, kills the
// program run on it, and unmounts it. Forked from a process with threads, so it makes
// only system calls.
void FrozenMount::startGuardian()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        ::close(ends[1]);
        pid_t child = 0;
        for (;;) {
            pid_t told = 0;
            const ssize_t n = ::read(ends[0], &told, sizeof told);
            if (n == sizeof told)
                child = told;
            else if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        guardedChild = child;
        ThawAndDetach();
        ::_exit(0);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return;
    }
    guardian_ = ends[1];
    guardianPid_ = pid;
}

void FrozenMount::guardChild(pid_t child)
{
    guardedChild = child;
    if (guardian_ >= 0) [[maybe_unused]]
        const ssize_t written = ::write(guardian_, &child, sizeof child);
}

QString FrozenMount::freeze()
{
    if (::ioctl(directory_, FIFREEZE, 0) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    frozen_ = true;
    return {};
}

QString FrozenMount::thaw()
{
    if (!frozen_.exchange(false))
        return {};
    if (::ioctl(directory_, FITHAW, 0) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

FrozenMount::~FrozenMount()
{
    if (directory_ >= 0)
        ::ioctl(directory_, FITHAW, 0);
    if (mounted_ && ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH) != 0)
        std::fprintf(stderr, "frozen-disk: %s not unmounted: %s\n", qPrintable(mountPoint_), std::strerror(errno));
    guardedMountPoint[0] = 0;
    guardedChild = 0;
    if (guardian_ >= 0) {
        ::close(guardian_);
        ::waitpid(guardianPid_, nullptr, 0);
    }
    if (mounted_) {
        for (std::size_t k = 0; k < std::size(GuardedSignals); ++k)
            ::sigaction(GuardedSignals[k], &previous_[k], nullptr);
    }
    guardedDirectory = -1;
    if (directory_ >= 0)
        ::close(directory_);
}

// Gaps of the event loop: the intervals between a 10 ms timer's shots, each counted in
// the phase where it began.
struct Gaps
{
    std::vector<double> before, during, after; // ms
    double worstDuringStart = 0, worstDuringEnd = 0; // the worst gap of the freeze
};

Gaps GapsOf(const std::vector<double> &shots, double freezeCalled, double thawed, double end)
{
    Gaps gaps;
    double worst = -1;
    for (std::size_t k = 1; k < shots.size(); ++k) {
        const double begun = shots[k - 1];
        const double gap = (shots[k] - begun) * 1000;
        if (begun >= end)
            break;
        if (begun < freezeCalled) {
            gaps.before.push_back(gap);
        } else if (begun < thawed) {
            gaps.during.push_back(gap);
            if (gap > worst) {
                worst = gap;
                gaps.worstDuringStart = begun;
                gaps.worstDuringEnd = shots[k];
            }
        } else {
            gaps.after.push_back(gap);
        }
    }
    return gaps;
}

void PrintGaps(const char *phase, const std::vector<double> &gaps)
{
    const auto over = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 100; });
    std::printf("  %-14s worst %9.1f ms   p99 %8.1f ms   intervals %6zu   over 100 ms %4lld\n", phase,
                gaps.empty() ? 0.0 : Largest(gaps), gaps.empty() ? 0.0 : Percentile(gaps, 0.99), gaps.size(),
                static_cast<long long>(over));
    std::fflush(stdout);
}

// Whether one of the descriptors of process `pid` is a file under `folder`.
bool HasFileUnder(const QString &pid, const QString &folder)
{
    const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd).startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

// How many threads of process `pid` wait uninterruptibly (state D: on the disk).
int ThreadsInDiskWait(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    int waiting = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line[close + 2] == 'D')
            ++waiting;
    }
    return waiting;
}

qsizetype InputWaiting(const Pty &pty)
{
    int waiting = 0;
    return ::ioctl(pty.portFd(), FIONREAD, &waiting) == 0 ? qsizetype(waiting) : 0;
}

// The window in this process, through a freeze of `seconds` in the middle of the flood.
void RunWindow(FrozenMount &disk, double seconds)
{
    Line(QStringLiteral("frozen-disk: the window, %1 MB/s through a pty, the cache directory on the image; "
                        "%2 s of flood, %3 s frozen, %4 s after")
             .arg(Rate / MB)
             .arg(Before)
             .arg(seconds)
             .arg(After));
    const QString cache = disk.path(QStringLiteral("cache"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    ProgramStorage storage;
    Figure("pool's budget (as the program has it)", double(storage.pool().budget()) / MB, "MB", 1);

    Pty pty;
    RecordingAttention attention;
    MainWindow window(storage.pool(), PostTo(storage.writer()), PortOneAt(pty.path()), &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    window.resize(window.sizeHint().expandedTo(QSize(600, 700)));
    if (!Connect(window))
        return;
    window.controls().Txt_TX->setText(QStringLiteral("65 "));
    TextField &log = *window.controls().Text_debug;
    const qsizetype logFrom = log.length();

    std::vector<double> shots;
    shots.reserve(100000);
    QTimer loopTimer;
    loopTimer.setTimerType(Qt::PreciseTimer);
    loopTimer.setInterval(10);
    QObject::connect(&loopTimer, &QTimer::timeout, &loopTimer, [&] { shots.push_back(Now()); });

    // The Send, clicked on the window's thread a while into the freeze, when the writer has
    // been stuck on the disk for some time: as soon as the event loop turns after it is due.
    double sendDue = -1, sendStart = -1, sendEnd = -1;
    qsizetype sendLogAt = -1, sendLogEnd = -1;
    const auto send = [&] {
        sendLogAt = log.length();
        sendStart = Now();
        QTest::mouseClick(window.controls().Cmd_Send, Qt::LeftButton);
        sendEnd = Now();
        sendLogEnd = log.length();
    };

    // The freeze and the thaw on a thread of their own, which touches nothing of the
    // window and nothing on the image: whatever the window's thread waits for, the thaw
    // comes on time. It samples the memory meanwhile.
    double freezeCalled = 0, frozenAt = 0, thawCalled = 0, thawed = 0;
    QString freezeProblem, thawProblem;
    qint64 residentDuringPeak = 0, residentAtThaw = 0;
    std::atomic<bool> controlled{false};
    DeviceWriter writer(pty.deviceFd(), Seed, Rate);
    const ProcessMemory atStart = ReadProcessMemory();
    const double start = Now();
    loopTimer.start();
    writer.start(Before + seconds + After);
    std::thread control([&] {
        SleepFor(start + Before - Now());
        freezeCalled = Now();
        freezeProblem = disk.freeze();
        frozenAt = Now();
        if (freezeProblem.isEmpty()) {
            const double sendAt = frozenAt + std::min(SendAfter, seconds / 4);
            while (Now() < frozenAt + seconds) {
                if (sendDue < 0 && Now() >= sendAt) {
                    sendDue = Now();
                    QMetaObject::invokeMethod(&window, send, Qt::QueuedConnection);
                }
                residentAtThaw = ReadProcessMemory().resident;
                residentDuringPeak = std::max(residentDuringPeak, residentAtThaw);
                const double next = sendDue < 0 ? sendAt : frozenAt + seconds;
                SleepFor(std::min(0.25, std::min(next, frozenAt + seconds) - Now()));
            }
            thawCalled = Now();
            thawProblem = disk.thaw();
            thawed = Now();
        }
        controlled = true;
    });
    // Every wait bounded: the thaw comes from the thread above whatever happens here.
    RunUntil([&] { return controlled.load() && writer.done(); }, Before + seconds + After + 120, 10);
    const double floodEnd = Now();
    writer.stop();
    control.join();
    // What is still on its way: the line's queue empty and the field still for 300 ms.
    qsizetype lastLength = -1;
    double stillSince = Now();
    const bool settled = RunUntil(
        [&] {
            const qsizetype length = window.controls().Txt_RX_A->length();
            if (length != lastLength || InputWaiting(pty) > 0) {
                lastLength = length;
                stillSince = Now();
            }
            return Now() - stillSince >= 0.3;
        },
        120, 10);
    loopTimer.stop();
    RunFor(0.2);
    storage.pool().settle();
    const ProcessMemory atEnd = ReadProcessMemory();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const ProcessMemory atEndTrimmed = ReadProcessMemory();

    if (!freezeProblem.isEmpty()) {
        Fail(QStringLiteral("FIFREEZE refused: ") + freezeProblem);
        return;
    }
    if (!thawProblem.isEmpty())
        Fail(QStringLiteral("FITHAW refused: ") + thawProblem);
    if (!HasFileUnder(QStringLiteral("self"), cache))
        Fail(QStringLiteral("the fields' file is not on the image (under %1)").arg(cache));
    Figure("freeze took hold (FIFREEZE returned) after", (frozenAt - freezeCalled) * 1000, "ms", 1);
    Figure("thaw (FITHAW returned) after", (thawed - thawCalled) * 1000, "ms", 1);
    Line(QStringLiteral("  event loop, intervals of a 10 ms timer (each in the phase where it began):"));
    const Gaps gaps = GapsOf(shots, freezeCalled, thawed, floodEnd);
    PrintGaps("before", gaps.before);
    PrintGaps("during", gaps.during);
    PrintGaps("after", gaps.after);
    if (!gaps.during.empty()) {
        Figure("the freeze's worst gap began, after it took hold", gaps.worstDuringStart - frozenAt, "s", 2);
        Figure("the freeze's worst gap ended, after the thaw", gaps.worstDuringEnd - thawed, "s", 2);
    }
    if (sendStart < 0) {
        Fail(QStringLiteral("the Send never ran"));
    } else {
        Figure("Send: due, after the freeze took hold", sendDue - frozenAt, "s", 2);
        Figure("Send: from due to done (the wait for the window and the click)", sendEnd - sendDue, "s", 3);
        Figure("Send: window's thread held by the click itself", (sendEnd - sendStart) * 1000, "ms", 1);
        if (sendEnd < thawed)
            Figure("Send: returned, before the thaw", thawed - sendEnd, "s", 2);
        else
            Figure("Send: returned, after the thaw", sendEnd - thawed, "s", 2);
        if (sendStart >= thawed)
            Line(QStringLiteral(
                "  (the Send could not run during the freeze: the window's thread was held until the thaw)"));
    }
    Figure("VmRSS at the start of the flood", double(atStart.resident) / MB, "MB", 1);
    Figure("VmRSS during the freeze, at most (4 samples a second)", double(residentDuringPeak) / MB, "MB", 1);
    Figure("VmRSS at the thaw", double(residentAtThaw) / MB, "MB", 1);
    Figure("VmRSS after, all shown and written", double(atEnd.resident) / MB, "MB", 1);
    Figure("  the same once the allocator gives back what it keeps", double(atEndTrimmed.resident) / MB, "MB", 1);
    Figure("VmHWM (peak)", double(atEnd.peak) / MB, "MB", 1);
    const SpillStats stats = storage.pool().stats();
    Figure("pool: in the file at the end", double(stats.inFile) / MB, "MB", 1);
    Figure("pool: blocks written to the file", double(stats.writes), "", 0);
    for (const AttentionMessage &message : attention.shown)
        Line(QStringLiteral("  the window told: ") + message.lines.join(QStringLiteral(" / ")));

    // Every byte: the receive entries before the Send are the stream's first bytes; the
    // Send's entry names the byte sent; the received fields, and the entries after it,
    // hold the stream from where the Send left it (what was waiting when it came, it
    // discarded, as a Send does) to its last byte.
    const quint64 written = writer.written();
    Figure("bytes the device wrote", double(written), "", 0);
    Figure("  behind the flood's pace (the pty full, the window held)",
           double(std::max(0.0, Rate * (Before + seconds + After) - double(written))) / MB, "MB", 1);
    if (!settled)
        Fail(QStringLiteral("the window was still taking bytes in two minutes after the flood"));
    if (sendLogAt < 0)
        return;
    const Stream stream = [](quint64 offset, char *out, qsizetype count) { StreamBytes(Seed, offset, out, count); };
    const qint64 shownBefore = CheckReceiveEntries(log, stream, logFrom, sendLogAt, written);
    const TraceTally sent = ReadTrace(log.mid(sendLogAt, sendLogEnd - sendLogAt));
    if (!sent.wellFormed || sent.sendEntries != 1 || sent.receiveEntries != 0 || sent.sent != "A")
        Fail(QStringLiteral("the Send's trace entry is not one send entry of \"A\": %1")
                 .arg(QString::fromLatin1(log.mid(sendLogAt, std::min<qsizetype>(200, sendLogEnd - sendLogAt)))));
    const QByteArray device = pty.readQuiet(100, 2000);
    if (device != "A")
        Fail(QStringLiteral("the device read %1 bytes, not the one byte sent").arg(device.size()));
    const quint64 since = quint64(window.controls().Txt_RX_A->length());
    if (shownBefore >= 0 && since + quint64(shownBefore) <= written) {
        const quint64 from = written - since;
        Figure("bytes shown before the Send", double(shownBefore), "", 0);
        Figure("bytes waiting when the Send came, discarded by it", double(from - quint64(shownBefore)), "", 0);
        Figure("bytes shown since the Send", double(since), "", 0);
        const double checkStart = Now();
        CheckReceivedFields(
            window,
            [from](quint64 offset, char *out, qsizetype count) { StreamBytes(Seed, from + offset, out, count); }, since,
            sendLogEnd);
        Figure("check of every byte (read back)", Now() - checkStart, "s", 1);
    } else if (shownBefore >= 0) {
        Fail(QStringLiteral("the fields hold %1 bytes since the Send and %2 before it, more than the %3 sent")
                 .arg(since)
                 .arg(shownBefore)
                 .arg(written));
    }
    window.endSession();
}

// The program in a process of its own, flooded, recording its session on the image, sent
// SIGTERM while the image is frozen.
void RunOwnProcess(FrozenMount &disk, double seconds)
{
    Line(QStringLiteral("frozen-disk: the program in a process of its own (quendal_on_pty --log on the image), "
                        "%1 MB/s; SIGTERM %2 s into a %3 s freeze; given until %4 s after the freeze's end")
             .arg(Rate / MB)
             .arg(std::min(ChildSignalAfter, seconds / 2))
             .arg(seconds)
             .arg(ChildGrace));
    Pty pty;
    const QString cache = disk.path(QStringLiteral("cache-program"));
    const QString recording = disk.path(QStringLiteral("session.log"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUENDAL_ON_PTY), {pty.path(), QStringLiteral("--log"), recording});
    if (!program.waitForStarted(10000)) {
        Fail(QStringLiteral("quendal_on_pty did not start: ") + program.errorString());
        return;
    }
    const auto pid = pid_t(program.processId());
    disk.guardChild(pid);
    const double started = Now();
    while (!program.canReadLine() && program.state() == QProcess::Running && Now() - started < 20)
        program.waitForReadyRead(50);
    const QByteArray first = program.readLine().trimmed();
    if (first != "running") {
        Fail(QStringLiteral("quendal_on_pty said \"%1\", not \"running\"").arg(QString::fromLocal8Bit(first)));
        program.kill();
        program.waitForFinished(5000);
        disk.guardChild(0);
        return;
    }

    DeviceWriter writer(pty.deviceFd(), ChildSeed, Rate);
    writer.start(ChildBefore + seconds + ChildGrace + 10);
    SleepFor(ChildBefore);
    const bool spilled = HasFileUnder(QString::number(pid), cache);
    const QString freezeProblem = disk.freeze();
    const double frozenAt = Now();
    if (!freezeProblem.isEmpty()) {
        Fail(QStringLiteral("FIFREEZE refused: ") + freezeProblem);
    } else {
        SleepFor(frozenAt + std::min(ChildSignalAfter, seconds / 2) - Now());
    }
    const double signalled = Now();
    ::kill(pid, SIGTERM);
    int inDiskWait = -1;
    double thawed = -1;
    // When the program said it ends without the disk: its own end, whatever the kernel
    // does with a thread inside a write to a frozen file system.
    QByteArray errors;
    double saidItEnds = -1;
    // Bounded: the thaw at the freeze's end, at most the grace after it, then SIGKILL.
    while (program.state() != QProcess::NotRunning) {
        const double now = Now();
        if (inDiskWait < 0 && now >= signalled + 1)
            inDiskWait = ThreadsInDiskWait(pid);
        if (thawed < 0 && disk.frozen() && now >= frozenAt + seconds) {
            if (const QString problem = disk.thaw(); !problem.isEmpty())
                Fail(QStringLiteral("FITHAW refused: ") + problem);
            thawed = Now();
        }
        if (now >= frozenAt + seconds + ChildGrace)
            break;
        program.waitForFinished(10);
        errors += program.readAllStandardError();
        if (saidItEnds < 0 && errors.contains("senza aspettarlo"))
            saidItEnds = Now();
    }
    const double ended = Now();
    const bool endedAlone = program.state() == QProcess::NotRunning;
    // Thawed before anything is killed, so that no thread is left waiting on the disk.
    if (disk.frozen()) {
        disk.thaw();
        thawed = Now();
    }
    if (!endedAlone) {
        program.kill();
        program.waitForFinished(10000);
        RemoveLockFiles(pty.path()); // a killed program leaves its lock
    }
    disk.guardChild(0);
    writer.stop();

    Figure("flood before the freeze", ChildBefore, "s", 1);
    Line(spilled ? QStringLiteral("  its fields' file is on the image")
                 : QStringLiteral("  its fields' file was not on the image yet at the freeze"));
    if (saidItEnds >= 0)
        Figure("SIGTERM to its last word (the end without the disk)", saidItEnds - signalled, "s", 2);
    if (inDiskWait >= 0)
        Figure("its threads in disk wait (D) 1 s after SIGTERM", inDiskWait, "", 0);
    if (endedAlone) {
        Figure("SIGTERM to exit", ended - signalled, "s", 2);
        if (thawed >= 0)
            Figure("  exit after the thaw", ended - thawed, "s", 2);
        else
            Line(QStringLiteral("  (it ended while the image was still frozen)"));
        Figure("exit status", program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1, "", 0);
    } else {
        Line(QStringLiteral("  SIGTERM did not end it within %1 s (thawed at %2 s): killed")
                 .arg(ended - signalled, 0, 'f', 1)
                 .arg(thawed - signalled, 0, 'f', 1));
        Fail(QStringLiteral("SIGTERM did not end the program"));
    }
    Figure("the recording's size", double(QFileInfo(recording).size()) / MB, "MB", 1);
    errors += program.readAllStandardError();
    for (const QString &line : QString::fromLocal8Bit(errors).trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        Line(QStringLiteral("  its standard error: ") + line);
}

} // namespace

int FrozenDisk(const Options &options)
{
    if (::geteuid() != 0) {
        Line(QStringLiteral("frozen-disk: runs only as root (a loop mount, fsfreeze); skipped"));
        return 0;
    }
    const double seconds = options.seconds;
    // Room for the fields' text of both runs (some 7 B a received byte) and the recording.
    const auto size = qint64(8 * Rate * (Before + seconds + After + ChildBefore + ChildGrace)) + (qint64(256) << 20);
    FrozenMount disk(size);
    if (!disk.problem().isEmpty()) {
        Fail(QStringLiteral("the image was not mounted: ") + disk.problem());
        return ExitStatus();
    }
    Figure("image (ext4 on a loop device), size", double(size) / MB, "MB", 0);
    RunWindow(disk, seconds);
    std::printf("\n");
    RunOwnProcess(disk, seconds);
    return ExitStatus();
}

#else

int FrozenDisk(const Options &)
{
    Line(QStringLiteral("frozen-disk: needs Linux (a loop mount, FIFREEZE); skipped"));
    return 0;
}

#endif

} // namespace bench
