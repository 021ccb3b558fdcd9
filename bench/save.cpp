// "Salva con nome…" on a field holding 100 MB (every byte value, as received): how long
// the window's thread is held when the save starts (holding the field's blocks and the
// first turn of reading them), how late
// the event loop runs meanwhile, and how long until the file is on the disk (QSaveFile's
// commit includes the flush to the disk); the writer alone for comparison. The file is
// checked byte for byte.
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "textfield/textfield.h"
#include "textstore/backgroundwriter.h"
#include "textstore/textsave.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

namespace {

constexpr quint64 Seed = 5;
constexpr qsizetype Piece = 4 * 1024 * 1024;
constexpr int Runs = 3;

bool SameAsField(const QString &path, const TextField &field)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == field.bytes();
}

} // namespace

int Save(const Options &options)
{
    const qsizetype size = qsizetype(std::min(options.maxMB, 100.0) * 1e6);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        Fail(QStringLiteral("no temporary folder"));
        return ExitStatus();
    }
    // The program's writer, as RunProgram hands it to the window; the save as the window
    // starts one once the dialog has its file.
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()));
    window.show();
    QCoreApplication::processEvents();
    TextField &field = *window.controls().Txt_RX_A;
    for (qsizetype at = 0; at < size; at += Piece)
        field.appendBytes(StreamBytes(Seed, quint64(at), std::min(Piece, size - at)));
    RunFor(0.2);
    Line(QStringLiteral("save: %1 MB from Txt_RX_A to %2, %3 runs")
             .arg(double(size) / 1e6)
             .arg(folder.path())
             .arg(Runs));

    std::vector<double> writer, held, total, late;
    for (int run = 0; run < Runs; ++run) {
        const QString direct = folder.filePath(QStringLiteral("direct-%1.bin").arg(run));
        const double start = Now();
        const std::optional<QString> failure = SaveBytesToFile(field.bytes(), direct);
        writer.push_back((Now() - start) * 1000);
        if (failure || !SameAsField(direct, field))
            Fail(QStringLiteral("the writer's file differs: %1").arg(failure.value_or(QString())));
        QFile::remove(direct);

        const QString path = folder.filePath(QStringLiteral("menu-%1.bin").arg(run));
        LoopProbe probe;
        bool finished = false;
        std::optional<QString> outcome;
        const double begun = Now();
        new TextSave(field.snapshot(), path, PostTo(storage.writer()), [&](const std::optional<QString> &told) {
            outcome = told;
            finished = true;
        });
        held.push_back((Now() - begun) * 1000);
        probe.start();
        RunUntil([&] { return finished; }, 120, 1);
        total.push_back((Now() - begun) * 1000);
        probe.stop();
        late.push_back(Largest(probe.lateness()));
        if (outcome || !SameAsField(path, field))
            Fail(QStringLiteral("the saved file differs: %1").arg(outcome.value_or(QString())));
        QFile::remove(path);
    }
    Figure("window's thread held at the start, median", Median(held), "ms", 1);
    Figure("window's thread held at the start, worst", Largest(held), "ms", 1);
    Figure("event loop lateness while writing, worst", Largest(late), "ms", 1);
    Figure("until the file is on the disk, median", Median(total), "ms", 1);
    Figure("the writer alone, same thread, median", Median(writer), "ms", 1);
    return ExitStatus();
}

} // namespace bench
