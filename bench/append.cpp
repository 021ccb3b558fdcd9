// One received 4 KB chunk appended to the received views and the trace log of a shown
// main window while they already hold 10 KB, 1 MB, 10 MB and 100 MB, repaint included:
// the cost must not grow with what the field holds. Also the trace entry of a chunk of
// one byte, whose short rows (a line break every few characters) the layout must not pay
// for with a longer look back.
#include "bench/benches.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "codetext/conversions.h"
#include "textfield/textfield.h"
#include "traffic/reception.h"
#include "traffic/traceentry.h"

#include <QCoreApplication>

#include <array>
#include <cstdio>

namespace bench {

namespace {

constexpr qsizetype Chunk = 4096;
constexpr std::array<qsizetype, 4> Sizes = {10'000, 1'000'000, 10'000'000, 100'000'000};

// What each field gets from a chunk of received bytes, as the reception gives it.
enum Field { ReceivedCode, ReceivedCharacters, TraceLog, WholeChunk, OneByteEntry, FieldCount };
constexpr std::array<const char *, FieldCount> FieldNames = {"Txt_RX (code text)", "Txt_RX_A (bytes)",
                                                             "Text_debug (trace entry)", "whole chunk (showReceived)",
                                                             "Text_debug (entry of 1 byte)"};

// The field a piece goes to.
int FieldOf(Field field)
{
    return field == OneByteEntry ? TraceLog : int(field);
}

QByteArray PieceFor(Field field, QByteArrayView chunk)
{
    QByteArray piece;
    if (field == ReceivedCode)
        AppendCodeTextOfBytes(chunk, piece);
    else if (field == ReceivedCharacters)
        piece = chunk.toByteArray();
    else if (field == OneByteEntry)
        AppendTraceEntry(LogEntryNow(LogDirection::Received, chunk.first(1).toByteArray()), piece);
    else
        AppendTraceEntry(LogEntryNow(LogDirection::Received, chunk.toByteArray()), piece);
    return piece;
}

struct Sample
{
    std::vector<double> append; // ms, the append alone
    std::vector<double> total; // ms, the append and the repaint that follows
};

class Bench
{
public:
    explicit Bench(bool longRun)
        : fields_{window_.controls().Txt_RX, window_.controls().Txt_RX_A, window_.controls().Text_debug},
          longRun_(longRun)
    {
        window_.resize(window_.sizeHint().expandedTo(QSize(600, 700)));
        window_.show();
        QCoreApplication::processEvents();
    }

    // Fills every field with its own kind of text up to `size` characters.
    void growTo(qsizetype size)
    {
        for (int f = 0; f < 3; ++f) {
            TextField &field = *fields_[f];
            while (field.length() < size) {
                const qsizetype bytes = std::min<qsizetype>(256 * 1024, size - field.length());
                QByteArray piece;
                // Trace entries of 4 KB chunks, as a long reception leaves them.
                for (qsizetype at = 0; at < bytes; at += Chunk)
                    piece += PieceFor(Field(f), StreamBytes(1, offset_ += Chunk, Chunk));
                field.appendBytes(QByteArrayView(piece).first(std::min(piece.size(), size - field.length())));
            }
        }
        paint(WholeChunk);
    }

    Sample measure(Field which)
    {
        Sample sample;
        const int most = longRun_ ? 1000 : 200;
        const double budget = longRun_ ? 10.0 : 2.0;
        const double end = Now() + budget;
        for (int i = 0; i < most && (i < 15 || Now() < end); ++i) {
            const QByteArray chunk = StreamBytes(2, offset_ += Chunk, Chunk);
            QByteArray piece;
            if (which != WholeChunk)
                piece = PieceFor(which, chunk);
            const double start = Now();
            if (which == WholeChunk) {
                // What the reception does with one chunk.
                window_.showReceived(ReceivedChunkOf(chunk));
            } else {
                fields_[FieldOf(which)]->appendBytes(piece);
            }
            const double appended = Now();
            paint(which);
            const double painted = Now();
            sample.append.push_back((appended - start) * 1e3);
            sample.total.push_back((painted - start) * 1e3);
        }
        return sample;
    }

private:
    // What the event loop does after an append, then the field (or, for a whole chunk,
    // every field) painted now, so a repaint that a field postpones is counted as well.
    void paint(Field which)
    {
        QCoreApplication::processEvents();
        for (int f = 0; f < 3; ++f)
            if (which == WholeChunk || FieldOf(which) == f)
                fields_[f]->viewport()->repaint();
    }

    ProgramStorage storage_;
    MainWindow window_{storage_.pool(), PostTo(storage_.writer())};
    WindowWriter writer_{window_, storage_.writer()};
    std::array<TextField *, 3> fields_;
    bool longRun_;
    quint64 offset_ = 0;
};

} // namespace

int Append(const Options &options)
{
    Line(QStringLiteral("append: one 4 KB received chunk appended to a field already holding S characters,"
                        " median of many, repaint of the shown window included"));
    Bench bench(options.longRun);
    std::array<std::array<double, Sizes.size()>, FieldCount> total{}, alone{}, worst{};
    std::array<int, Sizes.size()> samples{};
    for (std::size_t s = 0; s < Sizes.size(); ++s) {
        const double fillStart = Now();
        bench.growTo(Sizes[s]);
        std::printf("  filled to %lld characters in %.1f s\n", (long long)Sizes[s], Now() - fillStart);
        for (int f = 0; f < FieldCount; ++f) {
            const Sample sample = bench.measure(Field(f));
            total[f][s] = Median(sample.total);
            alone[f][s] = Median(sample.append);
            worst[f][s] = Percentile(sample.total, 0.95);
            samples[s] = int(sample.total.size());
        }
    }
    std::printf("\n  %-38s %14s %14s %14s %14s  %s\n", "median ms (append + repaint)", "10 KB", "1 MB", "10 MB",
                "100 MB", "ratio 100 MB / 10 KB (target <= 1.5)");
    for (int f = 0; f < FieldCount; ++f) {
        std::printf("  %-38s", FieldNames[f]);
        for (std::size_t s = 0; s < Sizes.size(); ++s)
            std::printf(" %14.4f", total[f][s]);
        std::printf("  %.2f\n", total[f][Sizes.size() - 1] / total[f][0]);
    }
    std::printf("\n  %-38s %14s %14s %14s %14s  %s\n", "median ms (append alone)", "10 KB", "1 MB", "10 MB", "100 MB",
                "ratio");
    for (int f = 0; f < FieldCount; ++f) {
        std::printf("  %-38s", FieldNames[f]);
        for (std::size_t s = 0; s < Sizes.size(); ++s)
            std::printf(" %14.4f", alone[f][s]);
        std::printf("  %.2f\n", alone[f][Sizes.size() - 1] / alone[f][0]);
    }
    std::printf("\n  %-38s", "p95 ms (append + repaint)");
    std::printf("\n");
    for (int f = 0; f < FieldCount; ++f) {
        std::printf("  %-38s", FieldNames[f]);
        for (std::size_t s = 0; s < Sizes.size(); ++s)
            std::printf(" %14.4f", worst[f][s]);
        std::printf("\n");
    }
    std::printf("  samples per size (last field): %d %d %d %d\n", samples[0], samples[1], samples[2], samples[3]);
    std::fflush(stdout);
    return ExitStatus();
}

} // namespace bench
