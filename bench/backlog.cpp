// A backlog after a message box: while a box holds its handler, the device sends a large
// burst; once the box closes, how soon the window answers again, how much memory the
// waiting bytes cost, and whether every byte is shown once, in order.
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
#include <QTest>

namespace bench {

namespace {

constexpr quint64 Seed = 11;
constexpr double MB = 1e6;

// A box up while the device sends `total` bytes at `rate` bytes/s (0: flat out).
int BoxOverBurst(quint64 total, double rate)
{
    Pty pty;
    // The one box of this run: it stays up while the device sends the burst.
    RecordingAttention box;
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()), PortOneAt(pty.path()), &box);
    const WindowWriter backgroundWriter(window, storage.writer());
    window.show();
    if (!Connect(window))
        return ExitStatus();

    qint64 residentBeforeBurst = 0;
    qint64 residentWhileWaiting = 0;
    double boxClosed = 0;
    box.whileShown = [&] {
        residentBeforeBurst = ResidentBytes();
        DeviceWriter writer(pty.deviceFd(), Seed, rate);
        writer.start(600, total);
        // The box's own event loop turns meanwhile: the port takes the bytes in.
        RunUntil([&] { return writer.done(); }, 600, 5);
        RunFor(0.3);
        residentWhileWaiting = ResidentBytes();
        boxClosed = Now();
    };
    // A message that is refused shows the box, which holds the click's handler.
    window.controls().Txt_TX->setText(QStringLiteral("300 "));
    QTest::mouseClick(window.controls().Cmd_Send, Qt::LeftButton);
    const double clickReturned = Now();
    box.whileShown = nullptr;

    // The window's answer to the next click: a zero-time timer posted now runs as soon as
    // the event loop turns, as the click would.
    double answered = 0;
    QTimer::singleShot(0, &window, [&] { answered = Now(); });
    RunUntil([&] { return answered > 0; }, 60, 0);
    LoopProbe probe;
    probe.start();
    const bool allShown = RunUntil([&] { return quint64(window.controls().Txt_RX_A->length()) >= total; }, 600, 5);
    probe.stop();
    const double allIn = Now();

    Line(rate > 0
             ? QStringLiteral("flood under a message box: %1 MB at %2 MB/s while the box was up")
                   .arg(double(total) / MB)
                   .arg(rate / MB)
             : QStringLiteral("backlog after a message box: %1 MB sent while the box was up").arg(double(total) / MB));
    Figure("click that closed the box returns, after the box", (clickReturned - boxClosed) * 1000, "ms");
    Figure("next event answered, after the box closed", (answered - boxClosed) * 1000, "ms");
    Figure("event loop delay while the backlog is shown, p95", Percentile(probe.lateness(), 0.95), "ms");
    Figure("event loop delay while the backlog is shown, worst", Largest(probe.lateness()), "ms");
    Figure("whole backlog shown, after the box closed", allIn - boxClosed, "s");
    Figure("memory of the waiting bytes, per byte", double(residentWhileWaiting - residentBeforeBurst) / double(total),
           "B");
    Figure("resident memory while the box was up (VmRSS)", double(residentWhileWaiting) / MB, "MB", 1);
    Figure("resident memory once all was shown (VmRSS)", double(ResidentBytes()) / MB, "MB", 1);
    if (!allShown)
        Fail(QStringLiteral("the backlog was not shown whole"));
    else
        CheckReceivedFields(window, Seed, total, 0);
    window.endSession();
    return ExitStatus();
}

} // namespace

int Backlog(const Options &options)
{
    return BoxOverBurst(quint64(options.maxMB > 0 ? std::min(options.maxMB, 200.0) : 200.0) * quint64(MB), 0);
}

int Flood(const Options &options)
{
    // 20 MB/s for the time asked (30 s: 600 MB).
    constexpr double Rate = 20e6;
    return BoxOverBurst(quint64(Rate * options.seconds), Rate);
}

} // namespace bench
