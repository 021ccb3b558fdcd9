// The timed sequence against a pseudo-terminal: when each send reaches the device,
// against its nominal instant (its tick times 10 ms after "Start Send"), with the line
// idle and while the device sends 1 MB/s.
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace bench {

namespace {

struct SequenceRun
{
    const char *name;
    int betweenMessages; // Txt_tmp_12
    int betweenPairs; // Txt_tmp_rep
    int repetitions; // Txt_repetitive
    bool loaded;
};

// The ticks after "Start Send" on which the sends come, for delays of 1 or more and
// Txt_Timer not showing 1 when the run starts.
std::vector<int> NominalTicks(const SequenceRun &run)
{
    std::vector<int> ticks;
    int tick = 1;
    for (int pair = 0; pair <= run.repetitions; ++pair) {
        ticks.push_back(tick);
        tick += run.betweenMessages + 1;
        ticks.push_back(tick);
        tick += run.betweenPairs + 1;
    }
    return ticks;
}

// Each send's arrival minus its nominal instant, in ms.
std::vector<double> Measure(MainWindow &window, Pty &pty, const SequenceRun &run)
{
    window.controls().Txt_tmp_12->setText(QString::number(run.betweenMessages));
    window.controls().Txt_tmp_rep->setText(QString::number(run.betweenPairs));
    window.controls().Txt_repetitive->setText(QString::number(run.repetitions));
    const std::vector<int> ticks = NominalTicks(run);
    const double length = ticks.back() * 0.010;

    Reader reader(pty.deviceFd(), true);
    reader.start();
    DeviceWriter load(pty.deviceFd(), 9, 1e6);
    if (run.loaded) {
        load.start(length + 5);
        RunFor(0.5); // the reception is under way before the run starts
    }
    const double start = Now();
    window.controls().Cmd_start_send->click();
    const bool finished = RunUntil(
        [&] { return !window.controls().Timer1->isActive() && reader.count() >= ticks.size(); }, length + 10);
    RunFor(0.05);
    load.stop();
    reader.stop();

    std::vector<double> offsets;
    if (!finished) {
        Fail(QStringLiteral("%1: the device got %2 of %3 sends")
                 .arg(QLatin1String(run.name))
                 .arg(reader.count())
                 .arg(ticks.size()));
        return offsets;
    }
    if (reader.bytes().size() != qsizetype(ticks.size())) {
        Fail(QStringLiteral("%1: the device got %2 bytes for %3 one-byte sends")
                 .arg(QLatin1String(run.name))
                 .arg(reader.bytes().size())
                 .arg(ticks.size()));
        return offsets;
    }
    qsizetype index = 0;
    for (const Reader::Arrival &arrival : reader.arrivals()) {
        for (qsizetype i = 0; i < arrival.size; ++i, ++index) {
            const char expected = index % 2 == 0 ? '1' : '2';
            if (reader.bytes()[index] != expected)
                Fail(QStringLiteral("%1: send %2 brought the wrong byte").arg(QLatin1String(run.name)).arg(index + 1));
            offsets.push_back((arrival.time - start) * 1e3 - ticks[std::size_t(index)] * 10.0);
        }
    }
    return offsets;
}

} // namespace

int Sequence(const Options &)
{
    Line(QStringLiteral("sequence: each send's arrival at the device minus its nominal instant"
                        " (tick x 10 ms after Start Send)"));
    Pty pty;
    FailingAttention attention(FailOnMessage);
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()), PortOneAt(pty.path()), &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    if (!Connect(window))
        return ExitStatus();
    // One byte each, so the device tells the sends apart by their order.
    window.controls().Txt_TX->setText(QStringLiteral("49 "));
    window.controls().Txt_TX_1->setText(QStringLiteral("50 "));

    const SequenceRun runs[] = {
        {"default 200/200/1, idle", 200, 200, 1, false},
        {"default 200/200/1, receiving 1 MB/s", 200, 200, 1, true},
        {"delays 10/10, 9 repetitions, idle", 10, 10, 9, false},
        {"delays 10/10, 9 repetitions, receiving 1 MB/s", 10, 10, 9, true},
    };
    for (const SequenceRun &run : runs) {
        const std::vector<double> offsets = Measure(window, pty, run);
        std::printf("  %s (target worst %s):\n    sends, ms late:", run.name, run.loaded ? "<= 10 ms" : "<= 2 ms");
        std::vector<double> magnitudes;
        for (double offset : offsets) {
            std::printf(" %.2f", offset);
            magnitudes.push_back(std::fabs(offset));
        }
        std::printf("\n");
        Figure("median", Median(offsets), "ms");
        Figure("worst", Largest(magnitudes), "ms");
    }
    return ExitStatus();
}

} // namespace bench
