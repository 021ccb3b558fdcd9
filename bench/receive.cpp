// The main window taking in random bytes from a pseudo-terminal: flat out (how fast,
// how much memory, how much CPU, how late the event loop runs) and paced at a 4 Mbaud
// line's 400,000 bytes/s (how much of a core it takes).
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/markedinput.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {

// The writers and CheckReceivedFields are given this one seed, so what the fields are checked
// against is the stream that was sent. Change it in one place only.
constexpr quint64 Seed = 5;
// Decimal megabytes, for rates, sizes and resident memory alike: 150 MB here is 150,000,000 bytes,
// not 150 times 1,048,576.
constexpr double MB = 1e6;

// The pty's own rate: a plain reader thread on the port end, raw mode, the same writer;
// `marked`: with the line discipline marking breaks as the port has a line that can carry
// them (PARMRK; never on a pty, which the port leaves unmarked), which takes the kernel off
// its path for raw input.
double RawRate(Pty &pty, double seconds, bool marked = false)
{
    const QByteArray path = pty.path().toLocal8Bit();
    // O_NOCTTY keeps the pty from becoming the benchmark's controlling terminal.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Fail(QStringLiteral("cannot open the pty's port end"));
        return 0;
    }
    // Raw mode comes before the first byte is written: with the usual terminal settings the line
    // discipline would act on some of the random bytes, translating carriage returns or taking
    // control characters as signals.
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    if (marked) {
        // cfmakeraw has just cleared PARMRK, so it has to be set after that call. IGNBRK must stay
        // clear with it, as ignored breaks would leave nothing to mark.
        tio.c_iflag |= PARMRK;
        tio.c_iflag &= ~tcflag_t(IGNBRK | INPCK);
    }
    ::tcsetattr(fd, TCSANOW, &tio);

    // The reader runs before the writer starts, so the pty is being drained from the first byte
    // and the writer is not held up by a full buffer at the start.
    Reader reader(fd, false);
    reader.start();
    DeviceWriter writer(pty.deviceFd(), Seed, 0);
    const double start = Now();
    writer.start(seconds);
    while (!writer.done())
        ::usleep(10000);
    // What is still in the pty goes to the reader, so the program starts on an empty line.
    while (reader.count() < writer.written())
        ::usleep(1000);
    // The clock stops after the wait for the reader, so the time covers reading as well as
    // writing, to match the window's figure, which also runs until the last byte is shown.
    const double elapsed = Now() - start;
    // The reader is stopped before the descriptor is closed, since its thread reads from that
    // descriptor.
    reader.stop();
    ::close(fd);
    return double(reader.count()) / elapsed;
}

struct RunFigures
{
    // Counts what the writer wrote. It stays 0 when Run gave up before writing, and callers test
    // for that before they divide by it.
    quint64 bytes = 0;
    double seconds = 0; // from the first byte written to the last shown
    double cpuProgram = 0; // the process, less the benchmark's own threads
    double cpuUiThread = 0;
    qint64 residentBefore = 0;
    qint64 residentAt100MB = -1; // -1: never got there
    // The count at the moment of the sample, which is seldom exactly 100,000,000; growth per byte
    // is divided by this and not by the round number.
    quint64 bytesAt100MB = 0;
    qint64 residentAfter = 0;
    qint64 residentAfterTrim = 0; // after the allocator gave back what it keeps free
    double sendSeconds = -1; // a Send once all was shown, which empties the fields
    std::vector<double> lateness;
};

// One run of the window against a writer at `rate` (0: flat out) for `seconds`, the
// session recorded to `recording` when one is given.
RunFigures Run(double rate, double seconds, quint64 limit, bool probe, bool check,
               const std::optional<RecordingChoice> &recording = std::nullopt)
{
    // The early returns below hand this back with its defaults, so a run that could not connect or
    // start its recording has bytes == 0.
    RunFigures figures;
    Pty pty;
    // The raw rate is taken on the same pty before the window opens it, for three seconds at most
    // even when the run itself is far longer. A paced run has no use for it and skips it.
    const double raw = rate == 0 ? RawRate(pty, std::min(seconds, 3.0)) : 0;
    if (rate == 0) {
        Figure("raw pty rate to a plain reader thread", raw / MB, "MB/s");
        const double marked = RawRate(pty, std::min(seconds, 3.0), true);
        Figure("the same, marked (PARMRK) as a UART's or a USB line is, not a pty", marked / MB, "MB/s");
    }

    // The window gets pointers and references to the objects declared around it. Locals go in
    // reverse order, so attention and storage outlive the window, and backgroundWriter goes before
    // both the window and the storage it refers to.
    FailingAttention attention(FailOnMessage);
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()), PortOneAt(pty.path()), &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    window.resize(window.sizeHint().expandedTo(QSize(600, 700)));
    if (!Connect(window))
        return figures;
    if (recording) {
        // Started after the connection but before the baselines below, so opening the recording
        // counts in neither the time nor the CPU figures.
        if (const std::optional<QString> problem = window.recording().start(*recording)) {
            Fail(*problem);
            return figures;
        }
    }
    // The log's length before the first byte, kept so that the check after the run can tell what
    // the run added from what connecting had already logged.
    const qsizetype logFrom = window.controls().Text_debug->length();

    LoopProbe loopProbe;
    DeviceWriter writer(pty.deviceFd(), Seed, rate);
    // Baselines are read once the window is up and connected, right before the writer starts, so
    // the differences taken later leave the set-up out.
    figures.residentBefore = ResidentBytes();
    const double cpuBefore = ProcessCpuSeconds();
    const double uiBefore = ThreadCpuSeconds();
    const double start = Now();
    if (probe)
        loopProbe.start();
    writer.start(seconds, limit);
    // Turns the event loop until the writer has finished and the field holds as many characters as
    // bytes were written. Both are needed: while the writer still runs, the field may catch up
    // with it for a moment. The time limit is the run's length plus 120 seconds.
    const bool all = RunUntil(
        [&] {
            const quint64 shown = quint64(window.controls().Txt_RX_A->length());
            // The -1 makes this fire once, at the first poll that finds 100,000,000 or more. If
            // one poll sees 98,000,000 and the next 103,000,000, the sample is taken at
            // 103,000,000.
            if (figures.residentAt100MB < 0 && shown >= 100'000'000) {
                figures.residentAt100MB = ResidentBytes();
                figures.bytesAt100MB = shown;
            }
            return writer.done() && shown == writer.written();
        },
        seconds + 120, 20);
    loopProbe.stop();
    // Time and CPU are read before the trim and the checks below, whose work would otherwise count
    // as receiving.
    figures.seconds = Now() - start;
    figures.cpuUiThread = ThreadCpuSeconds() - uiBefore;
    // The writer's thread is part of this process, so its CPU time is taken off the process's
    // total.
    figures.cpuProgram = ProcessCpuSeconds() - cpuBefore - writer.cpuSeconds();
    // Must be read before malloc_trim, which can return free heap pages to the system; the second
    // reading after it shows how much of the figure was only kept by the allocator.
    figures.residentAfter = ResidentBytes();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    figures.residentAfterTrim = ResidentBytes();
    figures.bytes = writer.written();
    figures.lateness = loopProbe.lateness();
    if (!all)
        Fail(QStringLiteral("the window showed %1 of %2 bytes written two minutes after the writer stopped")
                 .arg(window.controls().Txt_RX_A->length())
                 .arg(writer.written()));
    if (rate == 0) {
        // For example, 300,000,000 bytes in 6 s is 50 MB/s; against a raw rate of 200 MB/s that
        // prints as 25.0 %.
        const double rateShown = double(figures.bytes) / figures.seconds;
        Figure("received rate (window)", rateShown / MB, "MB/s");
        Figure("received rate / raw rate", 100.0 * rateShown / raw, "%", 1);
    }
    // Skipped when bytes are missing, which has been reported already. The fields are compared
    // before the click, because the Send empties them. sendSeconds stays -1 when this is skipped.
    if (check && all) {
        CheckReceivedFields(window, Seed, figures.bytes, logFrom);
        const double clicked = Now();
        QTest::mouseClick(window.controls().Cmd_Send, Qt::LeftButton);
        figures.sendSeconds = Now() - clicked;
    }
    // Catches a recording that ended by itself midway: the rates would then be partly those of a
    // run without one.
    if (recording && !window.recording().recording())
        Fail(QStringLiteral("the recording stopped during the run"));
    return figures;
}

// The port's decoder of the line's marks alone, on what the line discipline hands over for
// random bytes (each 0xFF doubled), beside a plain copy of the same bytes.
void DecoderCost()
{
    // 64 << 20 is 67,108,864 bytes. The loop below tests the size after doubling, so a 0xFF at the
    // very end can take it one byte over.
    constexpr qsizetype Size = 64 << 20;
    QByteArray marked;
    marked.reserve(Size + Size / 128);
    quint64 state = Seed;
    while (marked.size() < Size) {
        // A linear congruential step modulo 2^64. The byte is taken from the top eight bits
        // because the low bits of such a generator repeat after short periods.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const char byte = char(state >> 56);
        if (byte == '\xFF')
            marked.append(byte);
        marked.append(byte);
    }
    QByteArray copied;
    QByteArray decoded;
    const double copyStart = Now();
    // Four rounds for the copy and four for the decoder, so their times can be divided directly.
    for (int round = 0; round < 4; ++round) {
        copied.resize(marked.size());
        std::memcpy(copied.data(), marked.constData(), size_t(marked.size()));
    }
    const double copySeconds = Now() - copyStart;
    const double decodeStart = Now();
    for (int round = 0; round < 4; ++round) {
        // Emptied each round, so the size checked afterwards is that of one round; the decoder is
        // new each time too and carries nothing over from the round before.
        decoded.resize(0);
        MarkedInput decoder;
        decoder.decode(marked, decoded);
    }
    const double decodeSeconds = Now() - decodeStart;
    // Each doubled 0xFF comes out as one byte, so the decoded text must be shorter than the input.
    // An equal size would mean that no pair was folded.
    if (decoded.size() >= marked.size() || copied.size() != marked.size())
        Fail(QStringLiteral("the decoder gave %1 bytes of %2").arg(decoded.size()).arg(marked.size()));
    // Counts marked bytes going in, over all four rounds: 4 times 67.1 MB in 0.25 s gives about
    // 1,074 MB/s.
    Figure("decoding the line's marks, random bytes", 4 * double(marked.size()) / decodeSeconds / MB, "MB/s", 0);
    Figure("decoding / a plain copy of the same bytes", decodeSeconds / copySeconds, "", 2);
}

// The number of shots is printed last because it tells how much the p95 and the worst are worth:
// with few samples they rest on one or two delays.
void PrintLateness(const std::vector<double> &lateness)
{
    Figure("event loop delay (5 ms probe), median", Median(lateness), "ms");
    Figure("event loop delay (5 ms probe), p95", Percentile(lateness, 0.95), "ms");
    Figure("event loop delay (5 ms probe), worst", Largest(lateness), "ms");
    Figure("probe shots", double(lateness.size()), "", 0);
}

} // namespace

int Receive(const Options &options)
{
    Line(QStringLiteral("receive: random bytes flat out from a pty into the main window for %1 s (at most %2 MB)")
             .arg(options.seconds)
             .arg(options.maxMB));
    DecoderCost();
    const RunFigures f = Run(0, options.seconds, quint64(options.maxMB * MB), true, true);
    // Nothing was received, so the per-byte figures below would divide by zero; the exit status
    // carries the failure.
    if (f.bytes == 0)
        return ExitStatus();
    Figure("bytes received", double(f.bytes), "", 0);
    Figure("seconds", f.seconds, "s", 3);
    // Growth and not the total, so the window's own memory stays out: from 60 MB to 360 MB over
    // 300 MB received is 1.0 B/B.
    Figure("resident memory growth per received byte (end)",
           double(f.residentAfter - f.residentBefore) / double(f.bytes), "B/B");
    if (f.residentAt100MB >= 0)
        Figure("resident memory growth per received byte (at 100 MB)",
               double(f.residentAt100MB - f.residentBefore) / double(f.bytesAt100MB), "B/B");
    else
        Line(QStringLiteral("  (fewer than 100 MB received: run longer for the figure after 100 MB)"));
    Figure("resident memory growth, total", double(f.residentAfter - f.residentBefore) / MB, "MB", 1);
    Figure("resident memory after (VmRSS)", double(f.residentAfter) / MB, "MB", 1);
    if (f.sendSeconds >= 0)
        Figure("a Send after all of it, window's thread held", f.sendSeconds * 1000, "ms");
    Figure("CPU seconds per MB (process less the writer)", f.cpuProgram / (double(f.bytes) / MB), "s/MB", 4);
    Figure("CPU seconds per MB (user-interface thread)", f.cpuUiThread / (double(f.bytes) / MB), "s/MB", 4);
    PrintLateness(f.lateness);
    return ExitStatus();
}

namespace {

// One run of the memory rows, in this process: `kind` none, timed or raw, `total` bytes
// flat out; the summary line goes to the parent.
int RecordMemoryRun(const std::string &kind, quint64 total)
{
    // Removed with its contents when the function returns, so a recording of the whole run does
    // not stay on the disk.
    QTemporaryDir folder;
    std::optional<RecordingChoice> choice;
    if (kind == "timed")
        choice = RecordingChoice{folder.filePath(QStringLiteral("session.log")), LogKind::Timed};
    else if (kind == "raw")
        choice = RecordingChoice{folder.filePath(QStringLiteral("session.bin")), LogKind::Raw};
    else if (kind != "none")
        Fail(QStringLiteral("no such kind"));
    // Stops before the run on an unknown kind, which would otherwise be measured as if it were
    // "none".
    if (ExitStatus() != 0)
        return ExitStatus();
    ResetPeakResident();
    // A million seconds is over eleven days, so it is the byte limit that ends the run. The checks
    // are off, so neither the field comparison nor the Send can raise the peak read next.
    const RunFigures f = Run(0, 1e6, total, false, false, choice);
    const ProcessMemory memory = ReadProcessMemory();
    if (f.bytes < total)
        Fail(QStringLiteral("the run ended after %1 of %2 bytes").arg(f.bytes).arg(total));
    // RecordMemory picks these fields by position after splitting at the tabs: 1 is the kind, 4
    // the resident memory after the run, 5 the peak, 6 the figure after the trim. Change the order
    // in both places.
    std::printf("summary\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", kind.c_str(), double(f.bytes) / MB,
                double(f.bytes) / f.seconds / MB, double(f.residentAfter) / MB, double(memory.peak) / MB,
                double(f.residentAfterTrim) / MB);
    std::fflush(stdout);
    return ExitStatus();
}

// The memory rows: each kind in a process of its own, so that what one run leaves in the
// allocator does not count against the next.
void RecordMemory(double totalMB)
{
    Line(QStringLiteral("record: %1 MB flat out, each of: without a recording, with a timed log, with the raw file, "
                        "in a process of its own (target: VmRSS at most 150 MB with either)")
             .arg(totalMB));
    std::vector<QStringList> rows;
    for (const char *kind : {"none", "timed", "raw"}) {
        QProcess child;
        // Errors go straight to the parent's error stream, while standard output stays captured so
        // that the summary line can be picked out of it.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program starts itself with --shape, which sends the child through Record to
        // RecordMemoryRun. Each child is waited for before the next starts, so the runs do not
        // compete for the machine.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("record"), QStringLiteral("--shape"), QLatin1String(kind),
                     QStringLiteral("--max-mb"), QString::number(totalMB)});
        child.waitForStarted(-1);
        child.waitForFinished(-1);
        // The summary becomes a table row; other lines the child printed, such as its raw pty
        // rates, are passed on.
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("summary\t"))
                rows.push_back(QString::fromLocal8Bit(line).split(u'\t'));
            else if (!line.isEmpty())
                std::printf("%s\n", line.constData());
        }
        // A failure in the child is known here only by its exit, so it is turned into one of this
        // process's own.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            Fail(QStringLiteral("the run with %1 failed a check or ended early").arg(QLatin1String(kind)));
    }
    std::printf("  %-8s %12s %12s %16s %16s %16s\n", "kind", "received MB", "rate MB/s", "VmRSS after MB",
                "VmHWM (peak) MB", "after trim MB");
    for (const QStringList &row : rows)
        std::printf("  %-8s %12s %12s %16s %16s %16s\n", qPrintable(row.value(1)), qPrintable(row.value(2)),
                    qPrintable(row.value(3)), qPrintable(row.value(4)), qPrintable(row.value(5)),
                    qPrintable(row.value(6)));
    // The limit applies to the two recordings; the run without one is in the table for comparison.
    for (const QStringList &row : rows)
        if (row.value(1) != QStringLiteral("none") && row.value(4).toDouble() > 150)
            Fail(QStringLiteral("VmRSS %1 MB after the run with %2").arg(row.value(4), row.value(1)));
    std::fflush(stdout);
}

} // namespace

int Record(const Options &options)
{
    // The child's way in, and it has to come first: going on to RecordMemory below, a child would
    // start children of its own.
    if (!options.shape.empty())
        return RecordMemoryRun(options.shape, quint64(options.maxMB * MB));
    constexpr int Rounds = 3;
    Line(QStringLiteral("record: random bytes flat out from a pty into the main window, %1 s a run (at most %2 MB), "
                        "%3 rounds of: without a recording, with a timed log, with the raw file; medians")
             .arg(options.seconds)
             .arg(options.maxMB)
             .arg(Rounds));
    const quint64 limit = quint64(options.maxMB * MB);
    std::vector<double> without, timed, raw;
    // The window's thread's CPU per MB: what the recording costs the thread that limits
    // the rate, less sensitive than the rate to the machine's other load.
    std::vector<double> withoutCpu, timedCpu, rawCpu;
    RunFigures lastWithout, lastTimed, lastRaw;
    double timedSize = 0;
    // The three kinds take turns within each round instead of running in blocks, so a machine that
    // slows down over time weighs on all of them alike.
    for (int round = 0; round < Rounds; ++round) {
        QTemporaryDir folder;
        const RecordingChoice timedChoice{folder.filePath(QStringLiteral("session.log")), LogKind::Timed};
        const RecordingChoice rawChoice{folder.filePath(QStringLiteral("session.bin")), LogKind::Raw};
        lastWithout = Run(0, options.seconds, limit, false, true);
        lastTimed = Run(0, options.seconds, limit, false, true, timedChoice);
        lastRaw = Run(0, options.seconds, limit, false, true, rawChoice);
        // A run that received nothing ends the benchmark here, as the divisions below need bytes
        // and seconds.
        if (lastWithout.bytes == 0 || lastTimed.bytes == 0 || lastRaw.bytes == 0)
            return ExitStatus();
        without.push_back(double(lastWithout.bytes) / lastWithout.seconds);
        timed.push_back(double(lastTimed.bytes) / lastTimed.seconds);
        raw.push_back(double(lastRaw.bytes) / lastRaw.seconds);
        withoutCpu.push_back(lastWithout.cpuUiThread / (double(lastWithout.bytes) / MB));
        timedCpu.push_back(lastTimed.cpuUiThread / (double(lastTimed.bytes) / MB));
        rawCpu.push_back(lastRaw.cpuUiThread / (double(lastRaw.bytes) / MB));
        // The file is measured after Run has returned, when its window and storage are gone, and
        // before the folder is removed at the end of the round. Only the last round's figure is
        // printed: 420 MB of log for 300 MB received is 1.4.
        timedSize = double(QFileInfo(timedChoice.path).size()) / double(lastTimed.bytes);
        if (QFileInfo(rawChoice.path).size() != qint64(lastRaw.bytes))
            Fail(QStringLiteral("the raw file holds %1 bytes of %2 received")
                     .arg(QFileInfo(rawChoice.path).size())
                     .arg(lastRaw.bytes));
    }
    Figure("received rate without a recording, median", Median(without) / MB, "MB/s");
    Figure("received rate with the timed log, median", Median(timed) / MB, "MB/s");
    Figure("received rate with the raw file, median", Median(raw) / MB, "MB/s");
    // Above 1 the recording cost nothing measurable; 45 MB/s against 50 MB/s is 0.900. The target
    // is only printed: missing it does not fail the run.
    Figure("timed log / without (target at least 0.8)", Median(timed) / Median(without), "", 3);
    Figure("raw file / without (target at least 0.9)", Median(raw) / Median(without), "", 3);
    Figure("window's thread CPU per MB, without, median", Median(withoutCpu) * 1000, "ms/MB", 3);
    Figure("window's thread CPU per MB, timed log / without", Median(timedCpu) / Median(withoutCpu), "", 3);
    Figure("window's thread CPU per MB, raw file / without", Median(rawCpu) / Median(withoutCpu), "", 3);
    Figure("timed log's size per received byte", timedSize, "B/B");
    Figure("resident memory after the last run, without (VmRSS)", double(lastWithout.residentAfter) / MB, "MB", 1);
    Figure("resident memory after the last run, timed log (VmRSS)", double(lastTimed.residentAfter) / MB, "MB", 1);
    Figure("resident memory after the last run, raw file (VmRSS)", double(lastRaw.residentAfter) / MB, "MB", 1);
    Figure("the same after malloc_trim, without", double(lastWithout.residentAfterTrim) / MB, "MB", 1);
    Figure("the same after malloc_trim, timed log", double(lastTimed.residentAfterTrim) / MB, "MB", 1);
    Figure("the same after malloc_trim, raw file", double(lastRaw.residentAfterTrim) / MB, "MB", 1);
    std::printf("\n");
    RecordMemory(options.memoryMB);
    return ExitStatus();
}

int Paced(const Options &options)
{
    constexpr double Rate = 400'000;
    Line(QStringLiteral("paced: 400,000 bytes/s from a pty (1 ms slices) into the main window, %1 s, no probe")
             .arg(options.seconds));
    // The largest quint64 as the limit means that time alone ends the run. A rate other than 0
    // also skips the raw pty measurements.
    const RunFigures quiet = Run(Rate, options.seconds, ~quint64(0), false, true);
    if (quiet.bytes == 0)
        return ExitStatus();
    Figure("bytes received", double(quiet.bytes), "", 0);
    Figure("achieved rate", double(quiet.bytes) / quiet.seconds / MB, "MB/s", 3);
    // CPU time over elapsed time: 0.6 s of CPU in a 10 s run is 6.0 % of a core. With several
    // threads busy the process's figure can pass 100.
    Figure("CPU utilisation, process less the writer", 100.0 * quiet.cpuProgram / quiet.seconds, "% of a core", 1);
    Figure("CPU utilisation, user-interface thread", 100.0 * quiet.cpuUiThread / quiet.seconds, "% of a core", 1);
    // The probe wakes the event loop and so costs CPU itself. It gets a separate run of at most 5
    // s, which leaves the figures above without its share.
    const double probeSeconds = std::min(options.seconds, 5.0);
    Line(QStringLiteral("paced: the same with the 5 ms event loop probe, %1 s").arg(probeSeconds));
    const RunFigures probed = Run(Rate, probeSeconds, ~quint64(0), true, false);
    Figure("CPU utilisation with the probe running", 100.0 * probed.cpuProgram / probed.seconds, "% of a core", 1);
    PrintLateness(probed.lateness);
    return ExitStatus();
}

} // namespace bench
