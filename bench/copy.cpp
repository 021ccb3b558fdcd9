// A copy of a field too large to copy: the trace log filled through the window's
// reception past TextField::CopyLimit, selected whole and copied with the keys (Ctrl+A,
// Ctrl+C). The copy is refused and the window says so; what that costs the window's
// thread and the memory, and that the clipboard is left as it was. For comparison, a
// selection of the same field just within the limit, copied with the same key.
//
// The chunks go to the window as the port's received-data notification gives them
// (ShowReceivedChunk inside the event gate), 64 KB each, with the event loop turning
// every 16 ms, so that the field is laid out and its text beyond the pool's budget is in
// the file, as after a long reception.
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "codetext/codepage.h"
#include "tests/support/attentiondoubles.h"
#include "textfield/textfield.h"
#include "textstore/spillpool.h"
#include "traffic/reception.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>

namespace bench {

namespace {

constexpr double MB = 1e6;
constexpr quint64 Seed = 23;
constexpr qsizetype Chunk = 64 * 1024;
const QString TooLarge = QStringLiteral("Testo troppo grande da copiare!");

void GiveBackFreeMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// The memory around one step on the window's thread: VmRSS before, the peak while it ran
// (VmHWM started again just before) and after; the time the step held the thread.
struct Step
{
    ProcessMemory before;
    ProcessMemory after;
    double seconds = 0;
    bool peakOfTheStep = false; // false: VmHWM is the whole run's
};

template<typename Run> Step Measure(Run &&run)
{
    Step step;
    step.before = ReadProcessMemory();
    step.peakOfTheStep = ResetPeakResident();
    const double start = Now();
    run();
    step.seconds = Now() - start;
    step.after = ReadProcessMemory();
    return step;
}

void PrintMemory(const Step &step)
{
    Figure("VmRSS before", double(step.before.resident) / MB, "MB", 1);
    Figure(step.peakOfTheStep ? "VmHWM (peak during the copy)" : "VmHWM (peak of the whole run)",
           double(step.after.peak) / MB, "MB", 1);
    Figure("VmRSS after", double(step.after.resident) / MB, "MB", 1);
}

// The clipboard against the field's characters [0, count).
bool ClipboardHolds(const TextField &field, qsizetype count)
{
    const QString copied = QGuiApplication::clipboard()->text();
    if (copied.size() != count) {
        Fail(QStringLiteral("the clipboard holds %1 characters, %2 were copied").arg(copied.size()).arg(count));
        return false;
    }
    constexpr qsizetype Piece = 1 << 20;
    for (qsizetype at = 0; at < count; at += Piece) {
        const qsizetype n = std::min(Piece, count - at);
        if (QStringView(copied).sliced(at, n) != TextFromBytes(field.mid(at, n))) {
            Fail(QStringLiteral("the clipboard differs from the field within [%1, %2)").arg(at).arg(at + n));
            return false;
        }
    }
    return true;
}

} // namespace

int Copy(const Options &options)
{
    // The field must be past the limit whatever was asked.
    const qsizetype target = std::max(qsizetype(options.maxMB * MB), TextField::CopyLimit + Chunk);
    Line(QStringLiteral("copy: select all and Ctrl+C in the trace log (Text_debug) of %1 MB, past the %2 MB "
                        "(%3 MiB) a field copies; then Ctrl+C of a selection just within it")
             .arg(double(target) / MB, 0, 'f', 0)
             .arg(double(TextField::CopyLimit) / MB, 0, 'f', 1)
             .arg(TextField::CopyLimit >> 20));
    RecordingAttention attention;
    ProgramStorage storage;
    MainWindow window(
        storage.pool(), PostTo(storage.writer()), [](int) { return QString(); }, &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    window.resize(window.sizeHint().expandedTo(QSize(600, 700)));
    window.show();
    QCoreApplication::processEvents();
    TextField &field = *window.controls().Text_debug;
    const qsizetype logFrom = field.length();

    // The reception that fills the trace log.
    quint64 received = 0;
    QByteArray chunk(Chunk, Qt::Uninitialized);
    const double fillStart = Now();
    double turned = fillStart;
    while (field.length() < target) {
        StreamBytes(Seed, received, chunk.data(), Chunk);
        window.showReceived(ReceivedChunkOf(chunk));
        received += quint64(Chunk);
        if (Now() - turned >= 0.016) {
            QCoreApplication::processEvents();
            turned = Now();
        }
    }
    RunFor(0.2);
    storage.pool().settle();
    GiveBackFreeMemory();
    const qsizetype length = field.length();
    Figure("received", double(received) / MB, "MB", 1);
    Figure("filled in", Now() - fillStart, "s", 1);
    Figure("Text_debug holds", double(length) / MB, "MB", 1);
    Figure("Txt_RX holds", double(window.controls().Txt_RX->length()) / MB, "MB", 1);
    Figure("pool: in the file", double(storage.pool().stats().inFile) / MB, "MB", 1);

    // Select all and copy, past the limit: refused and told.
    const QString before = QStringLiteral("before the copy");
    QGuiApplication::clipboard()->setText(before);
    field.setFocus();
    RunFor(0.05);
    double selectSeconds = 0;
    const Step refused = Measure([&] {
        const double start = Now();
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        selectSeconds = Now() - start;
        QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    });
    const double refusedSeconds = refused.seconds - selectSeconds;
    double frameSeconds = 0;
    {
        const double start = Now();
        RunFor(0.05); // the frame that shows the selection
        frameSeconds = Now() - start - 0.05;
    }
    Line(QStringLiteral("copy: Ctrl+A, Ctrl+C in Text_debug, %1 MB (past the limit)")
             .arg(double(length) / MB, 0, 'f', 1));
    Figure("Ctrl+A (select all), window's thread held", selectSeconds * 1000, "ms", 3);
    Figure("Ctrl+C refused and told, window's thread held", refusedSeconds * 1000, "ms", 3);
    Figure("  the frame after, beyond its 50 ms wait", frameSeconds * 1000, "ms", 3);
    PrintMemory(refused);
    if (field.selectionLength() != length)
        Fail(QStringLiteral("Ctrl+A selected %1 of %2 characters").arg(field.selectionLength()).arg(length));
    if (attention.shown.size() != 1 || attention.shown.first().lines.value(0) != TooLarge) {
        Fail(QStringLiteral("the window told %1 messages, not once \"%2\"").arg(attention.shown.size()).arg(TooLarge));
    } else {
        Line(QStringLiteral("  told: ") + attention.shown.first().lines.join(QStringLiteral(" / ")));
    }
    if (QGuiApplication::clipboard()->text() != before)
        Fail(QStringLiteral("the refused copy changed the clipboard"));
    else
        Line(QStringLiteral("  the clipboard holds what it held before"));
    if (field.length() != length)
        Fail(QStringLiteral("the refused copy changed the field"));

    // A selection just within the limit, copied.
    field.setSelection(0, TextField::CopyLimit);
    RunFor(0.05);
    const Step copied = Measure([&] { QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier); });
    Line(QStringLiteral("copy: Ctrl+C of the first %1 characters of Text_debug (the limit itself)")
             .arg(TextField::CopyLimit));
    Figure("Ctrl+C copied, window's thread held", copied.seconds * 1000, "ms", 1);
    PrintMemory(copied);
    if (attention.shown.size() != 1)
        Fail(QStringLiteral("the copy within the limit was told too"));
    ClipboardHolds(field, TextField::CopyLimit);
    QGuiApplication::clipboard()->clear();
    RunFor(0.1);
    GiveBackFreeMemory();
    Figure("VmRSS once the clipboard is cleared", double(ReadProcessMemory().resident) / MB, "MB", 1);
    Figure("refused ÷ within the limit, time", refusedSeconds / copied.seconds, "", 5);
    Figure("peak over VmRSS before, refused ÷ within the limit",
           double(std::max<qint64>(0, refused.after.peak - refused.before.resident))
               / double(std::max<qint64>(1, copied.after.peak - copied.before.resident)),
           "", 5);

    const double checkStart = Now();
    CheckReceivedFields(window, Seed, received, logFrom);
    Figure("check of every byte (read back)", Now() - checkStart, "s", 1);
    window.endSession();
    return ExitStatus();
}

} // namespace bench
