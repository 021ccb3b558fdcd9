// Memory against what has been received, for streams of four shapes: how much each
// received byte costs until the fields' share of memory is used up, and how much memory
// the process holds after a gigabyte received flat out (after millions of chunks of one
// byte), with every byte still in the fields. Then a select all and copy of a field of
// the most a field copies (TextField::CopyLimit), which needs its text in memory for that
// moment.
//
// Each shape runs in a process of its own (this program again, with --shape), so that
// what one leaves in the allocator does not count against the next. The chunks go to
// the window as the port's received-data notification gives them (ShowReceivedChunk
// inside the event gate), with the event loop turning every 16 ms so that the fields
// are laid out and painted as they are while receiving.
//
// The bounds are checked on all the process holds: the stores, the pool, each field's
// layout (a checkpoint about every 64 KB of text) and the rest of the window.
#include "bench/benches.h"
#include "bench/checks.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "app/program.h"
#include "codetext/codepage.h"
#include "textfield/textfield.h"
#include "textstore/spillpool.h"
#include "traffic/reception.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <array>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr double MB = 1e6;
constexpr quint64 Seed = 17;
constexpr double ResidentTarget = 300; // MB, after any amount received
constexpr double GrowthTarget = 0.05; // MB of memory per MB received, once bounded

void Repeat(QByteArrayView pattern, quint64 offset, char *out, qsizetype count)
{
    for (qsizetype k = 0; k < count; ++k)
        out[k] = pattern[qsizetype((offset + quint64(k)) % quint64(pattern.size()))];
}

struct Shape
{
    const char *key;
    const char *name;
    qsizetype chunk;
    Stream stream;
};

const std::array<Shape, 4> &Shapes()
{
    static const std::array<Shape, 4> shapes = {{
        {"random", "random bytes, 4 KB chunks", 4096,
         [](quint64 offset, char *out, qsizetype count) { StreamBytes(Seed, offset, out, count); }},
        {"lines", "text lines \"OK\" CR LF, 4 KB chunks", 4096,
         [](quint64 offset, char *out, qsizetype count) { Repeat("OK\r\n", offset, out, count); }},
        {"breaks", "CR LF only, 4 KB chunks", 4096,
         [](quint64 offset, char *out, qsizetype count) { Repeat("\r\n", offset, out, count); }},
        {"bytes", "random bytes, 1-byte chunks", 1,
         [](quint64 offset, char *out, qsizetype count) { StreamBytes(Seed, offset, out, count); }},
    }};
    return shapes;
}

class QuietAttention : public Attention
{
public:
    void show(const AttentionMessage &message) override
    {
        Fail(QStringLiteral("the window showed a message: ") + message.lines.join(QLatin1Char(' ')));
    }
};

// The pages of the pool's file that the system holds in its cache (they count against no
// process's resident memory): found through /proc/self/fd, counted with mincore on a
// mapping that touches none of them.
qint64 FileCachedBytes(const SpillPool &pool)
{
#if !defined(Q_OS_LINUX)
    return -1;
#else
    const QString fds = QStringLiteral("/proc/self/fd");
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        if (!target.contains(QStringLiteral("quendal")) || !target.endsWith(QStringLiteral(" (deleted)")))
            continue;
        const qint64 size = pool.stats().fileSize;
        if (size <= 0)
            return 0;
        void *mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd.toInt(), 0);
        if (mapped == MAP_FAILED)
            return -1;
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(std::size_t((size + page - 1) / page));
        qint64 cached = -1;
        if (::mincore(mapped, std::size_t(size), resident.data()) == 0) {
            cached = 0;
            for (unsigned char flag : resident)
                cached += (flag & 1) ? page : 0;
        }
        ::munmap(mapped, std::size_t(size));
        return cached;
    }
    return 0;
#endif
}

// Memory the allocator keeps for reuse: blocks that were on their way to the file while
// the disk made the writer wait come back to it, and stay resident. -1 where unknown.
qint64 AllocatorFreeBytes()
{
#if defined(__GLIBC__)
    return qint64(::mallinfo2().fordblks);
#else
    return -1;
#endif
}

// The process's memory as it is, and once the allocator has given back what it keeps
// for reuse. What it keeps rises and falls with the blocks that wait for the disk (at
// most the pool's quarter of its budget, reused by the blocks that come next), so the
// growth with what is received is measured on the second.
struct MemoryNow
{
    ProcessMemory asItIs;
    ProcessMemory trimmed;
    qint64 allocatorFree = 0;
};

MemoryNow ReadMemoryNow()
{
    MemoryNow memory;
    memory.asItIs = ReadProcessMemory();
    memory.allocatorFree = AllocatorFreeBytes();
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    memory.trimmed = ReadProcessMemory();
    return memory;
}

struct Sample
{
    quint64 received = 0;
    ProcessMemory memory;
    MemoryNow settledMemory; // with nothing on its way to the file
    qint64 text = 0; // the characters the three received fields hold
};

qint64 TextHeld(const MainWindow &window)
{
    return window.controls().Txt_RX_A->length() + window.controls().Txt_RX->length()
        + window.controls().Text_debug->length();
}

// One shape, in this process: the summary line goes to the parent.
int RunShape(const Shape &shape, quint64 total)
{
    Line(QStringLiteral("memory: %1, %2 MB received").arg(QLatin1String(shape.name)).arg(double(total) / MB));
    QuietAttention attention;
    ProgramStorage storage;
    MainWindow window(
        storage.pool(), PostTo(storage.writer()), [](int) { return QString(); }, &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    window.resize(window.sizeHint().expandedTo(QSize(600, 700)));
    window.show();
    QCoreApplication::processEvents();
    const qsizetype logFrom = window.controls().Text_debug->length();
    Sample before{0, ReadProcessMemory(), {}, TextHeld(window)};
    Sample atBound;
    Sample settled;
    Sample now = before;
    bool bounded = false;
    QByteArray chunk(shape.chunk, Qt::Uninitialized);
    double turned = Now();
    const double start = turned;
    while (now.received < total) {
        const qsizetype n = qsizetype(std::min<quint64>(quint64(shape.chunk), total - now.received));
        chunk.resize(n);
        shape.stream(now.received, chunk.data(), n);
        window.showReceived(ReceivedChunkOf(chunk));
        now.received += quint64(n);
        if (Now() - turned >= 0.016) {
            QCoreApplication::processEvents();
            turned = Now();
            if (!bounded && storage.pool().stats().writes > 0) {
                bounded = true;
                atBound = now;
                atBound.memory = ReadProcessMemory();
                atBound.text = TextHeld(window);
            }
            // Well past the bound, where the growth from there on is measured.
            if (bounded && settled.received == 0
                && now.received >= std::max(2 * atBound.received, atBound.received + total / 10)) {
                // Measured as at the end: the frames have come, and no block is on its
                // way to the file.
                RunFor(0.05);
                storage.pool().settle();
                settled = now;
                settled.settledMemory = ReadMemoryNow();
                settled.memory = settled.settledMemory.asItIs;
            }
        }
    }
    RunFor(0.2); // the last frames
    const double seconds = Now() - start;
    const qint64 onTheWay = storage.pool().stats().writing;
    const ProcessMemory receiving = ReadProcessMemory();
    storage.pool().settle();
    now.settledMemory = ReadMemoryNow();
    now.memory = now.settledMemory.asItIs;
    const SpillStats stats = storage.pool().stats();

    Figure("received", double(now.received) / MB, "MB", 1);
    Figure("rate", double(now.received) / MB / seconds, "MB/s", 1);
    Figure("text in the three fields", double(TextHeld(window)) / MB, "MB", 1);
    Figure("VmRSS before", double(before.memory.resident) / MB, "MB", 1);
    double perByte = 0;
    if (bounded) {
        perByte = double(atBound.memory.resident - before.memory.resident) / double(atBound.received);
        Figure("memory per received byte before the bound", perByte, "B/B");
        Figure("  per character the fields hold",
               double(atBound.memory.resident - before.memory.resident) / double(atBound.text - before.text), "B");
        Figure("received when the bound was reached", double(atBound.received) / MB, "MB", 1);
    } else {
        Fail(QStringLiteral("nothing went to the file: receive more than the pool's budget"));
    }
    Figure("VmRSS at the end of the reception", double(receiving.resident) / MB, "MB", 1);
    Figure("  of which blocks on their way to the file", double(onTheWay) / MB, "MB", 1);
    Figure("VmRSS once they are there", double(now.memory.resident) / MB, "MB", 1);
    Figure("  RssFile (mapped files)", double(now.memory.file) / MB, "MB", 1);
    Figure("VmHWM (peak)", double(now.memory.peak) / MB, "MB", 1);
    Figure("  of which free memory the allocator keeps", double(now.settledMemory.allocatorFree) / MB, "MB", 1);
    Figure("VmRSS once the allocator gives that back", double(now.settledMemory.trimmed.resident) / MB, "MB", 1);
    double growth = -1;
    if (settled.received > 0) {
        const double receivedMB = double(now.received - settled.received) / MB;
        growth = (double(now.settledMemory.trimmed.anonymous - settled.settledMemory.trimmed.anonymous) / MB)
            / receivedMB;
        Figure("anonymous memory growth once bounded", growth, "MB/MB", 4);
        Figure("  the same, with what the allocator keeps",
               (double(now.settledMemory.asItIs.anonymous - settled.settledMemory.asItIs.anonymous) / MB) / receivedMB,
               "MB/MB", 4);
    }
    Figure("pool: in memory", double(stats.resident) / MB, "MB", 1);
    Figure("pool: in the file", double(stats.inFile) / MB, "MB", 1);
    Figure("pool: blocks", double(stats.blocks), "", 0);
    Figure("pool: blocks written to the file", double(stats.writes), "", 0);
    Figure("pool: blocks read back", double(stats.reads), "", 0);
    Figure("the file's pages in the system's cache", double(FileCachedBytes(storage.pool())) / MB, "MB", 1);

    const double resident = double(std::max(now.memory.resident, receiving.resident)) / MB;
    if (resident > ResidentTarget)
        Fail(QStringLiteral("VmRSS is %1 MB, more than %2 MB").arg(resident).arg(ResidentTarget));
    if (growth > GrowthTarget)
        Fail(QStringLiteral("memory grows %1 MB per MB received once bounded, more than %2")
                 .arg(growth)
                 .arg(GrowthTarget));
    if (settled.received == 0 && bounded)
        Fail(QStringLiteral("too little received past the bound to measure the growth"));

    const double checkStart = Now();
    CheckReceivedFields(window, shape.stream, now.received, logFrom);
    Figure("check of every byte (read back)", Now() - checkStart, "s", 1);
    std::printf("summary\t%s\t%.2f\t%.1f\t%.1f\t%.1f\t%.4f\n", shape.key, perByte, double(now.received) / MB,
                double(receiving.resident) / MB, double(now.memory.resident) / MB, growth);
    std::fflush(stdout);
    return ExitStatus();
}

// A field of `total` bytes (the most a field copies) selected whole and copied to the
// clipboard.
int RunCopy(quint64 total)
{
    const Shape &shape = Shapes()[0];
    Line(QStringLiteral("memory: select all and copy of Txt_RX_A holding %1 MB").arg(double(total) / MB));
    QuietAttention attention;
    ProgramStorage storage;
    MainWindow window(
        storage.pool(), PostTo(storage.writer()), [](int) { return QString(); }, &attention);
    const WindowWriter backgroundWriter(window, storage.writer());
    window.show();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (quint64 at = 0; at < total; at += quint64(chunk.size())) {
        chunk.resize(qsizetype(std::min<quint64>(1 << 20, total - at)));
        shape.stream(at, chunk.data(), chunk.size());
        window.controls().Txt_RX_A->appendBytes(chunk);
        QCoreApplication::processEvents();
    }
    RunFor(0.1);
    const ProcessMemory before = ReadProcessMemory();
    const double start = Now();
    window.controls().Txt_RX_A->selectAll();
    window.controls().Txt_RX_A->copy();
    const double seconds = Now() - start;
    const ProcessMemory after = ReadProcessMemory();
    Figure("select all + copy", seconds, "s", 2);
    Figure("VmRSS before", double(before.resident) / MB, "MB", 1);
    Figure("VmRSS after (the clipboard holds the text)", double(after.resident) / MB, "MB", 1);
    Figure("VmHWM (peak)", double(after.peak) / MB, "MB", 1);
    const QString copied = QGuiApplication::clipboard()->text();
    if (quint64(copied.size()) != total) {
        Fail(QStringLiteral("the clipboard holds %1 characters, the field %2").arg(copied.size()).arg(total));
    } else {
        constexpr qsizetype Step = 1 << 20;
        for (quint64 at = 0; at < total; at += Step) {
            const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
            if (QStringView(copied).sliced(qsizetype(at), n) != TextFromBytes(StreamPiece(shape.stream, at, n))) {
                Fail(QStringLiteral("the clipboard differs from the field within [%1, %2)").arg(at).arg(at + n));
                break;
            }
        }
    }
    QGuiApplication::clipboard()->clear();
    std::printf("summary\tcopy\t%.2f\t%.1f\t%.1f\t%.1f\t0\n", seconds, double(total) / MB, double(after.resident) / MB,
                double(after.peak) / MB);
    std::fflush(stdout);
    return ExitStatus();
}

} // namespace

int Memory(const Options &options)
{
    const quint64 flatOut = quint64(options.maxMB * MB);
    // A long run of one-byte chunks: each is a receive entry of some 40 characters.
    const quint64 single = std::min<quint64>(flatOut, quint64(options.singleMB * MB));
    if (!options.shape.empty()) {
        if (options.shape == "copy")
            return RunCopy(std::min<quint64>(flatOut, quint64(TextField::CopyLimit)));
        for (const Shape &shape : Shapes()) {
            if (options.shape == shape.key)
                return RunShape(shape, shape.chunk == 1 ? single : flatOut);
        }
        Fail(QStringLiteral("no such shape"));
        return ExitStatus();
    }

    // Each shape in a process of its own; their summaries make the table at the end.
    std::vector<QStringList> summaries;
    int status = 0;
    std::vector<std::string> keys;
    for (const Shape &shape : Shapes())
        keys.emplace_back(shape.key);
    keys.emplace_back("copy");
    for (const std::string &key : keys) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("memory"), QStringLiteral("--shape"), QString::fromStdString(key),
                     QStringLiteral("--max-mb"), QString::number(options.maxMB), QStringLiteral("--single-mb"),
                     QString::number(options.singleMB)});
        child.waitForStarted(-1);
        while (child.state() != QProcess::NotRunning || child.canReadLine()) {
            if (!child.canReadLine() && !child.waitForReadyRead(1000))
                continue;
            while (child.canReadLine()) {
                QString line = QString::fromLocal8Bit(child.readLine());
                if (line.endsWith(QLatin1Char('\n')))
                    line.chop(1);
                if (line.startsWith(QStringLiteral("summary\t")))
                    summaries.push_back(line.split(QLatin1Char('\t')));
                else
                    std::printf("%s\n", line.toLocal8Bit().constData());
            }
            std::fflush(stdout);
        }
        child.waitForFinished(-1);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::printf("  (%s: a check failed or the run ended early)\n", key.c_str());
            status = 1;
        }
        std::printf("\n");
    }
    std::printf("memory: summary (targets: VmRSS <= %.0f MB, growth once bounded <= %.2f MB/MB)\n", ResidentTarget,
                GrowthTarget);
    std::printf("  %-10s %14s %14s %14s %16s %16s\n", "shape", "B/B to bound", "received MB", "VmRSS at end",
                "VmRSS settled", "growth MB/MB");
    for (const QStringList &row : summaries) {
        if (row.value(1) == QStringLiteral("copy"))
            std::printf("  copy of %s MB: %s s, VmRSS after %s MB, peak %s MB\n", qPrintable(row.value(3)),
                        qPrintable(row.value(2)), qPrintable(row.value(4)), qPrintable(row.value(5)));
        else
            std::printf("  %-10s %14s %14s %14s %16s %16s\n", qPrintable(row.value(1)), qPrintable(row.value(2)),
                        qPrintable(row.value(3)), qPrintable(row.value(4)), qPrintable(row.value(5)),
                        qPrintable(row.value(6)));
    }
    return status;
}

} // namespace bench
