// The program's run: the window's event loop, its background writer, and the signals that
// end it cleanly.
//
// A signal handler may do almost nothing, so it only notes when the first signal came
// and writes the signal's number to a socket pair; the event loop reads it there and
// ends the session as the close box does. The end then waits for the disk within the
// bounds program.h gives, and when the disk does not answer, names what is lost and
// ends the process without it.
#include "app/program.h"

#include "app/mainwindow.h"
#include "serial/serialportitalian.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
// Past the file size limit a write to the fields' file or a save fails with EFBIG, which
// the program tells, rather than ending the process; unless someone handles the signal
// already.
void IgnoreFileSizeSignal()
{
    struct sigaction current
    {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
        && std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        qWarning("quendal: SIGXFSZ non si può ignorare: il limite di dimensione dei file chiuderebbe il programma");
}

int signalWriteEnd = -1; // written only by the signal handler, set before it is installed
// When the first ending signal came, in nanoseconds of CLOCK_MONOTONIC (the clock of
// std::chrono::steady_clock); 0: none came. Lock-free, so the handler may set it.
std::atomic<std::int64_t> signalledAt{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

void onEndSignal(int signalNumber)
{
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        std::int64_t none = 0;
        signalledAt.compare_exchange_strong(none, std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
    }
    const char number = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &number, 1);
}

// Turns SIGTERM, SIGINT and SIGHUP into a call of `end` on the event loop.
class EndSignals
{
public:
    template<typename End> explicit EndSignals(End end)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends_) != 0)
            return;
        signalWriteEnd = ends_[0];
        notifier_ = new QSocketNotifier(ends_[1], QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this, end] {
            char number;
            while (::read(ends_[1], &number, 1) > 0) {}
            end();
        });
        struct sigaction action
        {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signalNumber, &action, nullptr);
    }
    ~EndSignals()
    {
        if (!notifier_)
            return;
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signalNumber, SIG_DFL);
        delete notifier_;
        signalWriteEnd = -1;
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    EndSignals(const EndSignals &) = delete;
    EndSignals &operator=(const EndSignals &) = delete;

private:
    int ends_[2] = {-1, -1};
    QSocketNotifier *notifier_ = nullptr;
};
#endif

// The time of the ending signal, if one came.
std::optional<WindowWriter::Clock::time_point> EndSignalTime()
{
#if defined(Q_OS_UNIX)
    if (const std::int64_t at = signalledAt.load(); at != 0)
        return WindowWriter::Clock::time_point(std::chrono::nanoseconds(at));
#endif
    return std::nullopt;
}

// How often the close box's end looks whether the writer still goes and whether a
// signal came; the writer's end itself wakes the wait at once.
constexpr std::chrono::milliseconds Glance{100};

} // namespace

ProgramStorage::ProgramStorage(SpillPool::Options options)
    : pool_([&] {
          options.writer = &writer_;
          return std::move(options);
      }())
{}

WindowWriter::WindowWriter(MainWindow &window, BackgroundWriter &writer) : window_(window), writer_(writer)
{}

WindowWriter::~WindowWriter()
{
    if (finished_)
        return;
    window_.recording().handOver();
    // A field being saved is written to its end, so that no half-written file stays.
    window_.finishSaves(Clock::time_point::max());
    writer_.stop();
}

std::optional<WindowWriter::Lost> WindowWriter::finishWithin(
    const std::function<std::optional<Clock::time_point>()> &signalled)
{
    // What the recording holds back for its next hand-over goes now: the event loop
    // that would have handed it over has ended.
    window_.recording().handOver();
    std::uint64_t tasksSeen = writer_.tasksRun();
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        const std::optional<Clock::time_point> signal = signalled();
        const Clock::time_point giveUp = signal ? *signal + SignalEndLimit : lastProgress + StallLimit;
        const Clock::time_point until = signal ? giveUp : std::min(giveUp, Clock::now() + Glance);
        // The writer is told to stop only once the saves have handed it all: a task posted
        // after that would run on this thread, and wait for the disk here.
        const QStringList saves = window_.finishSaves(until);
        if (saves.isEmpty() && writer_.finishBy(until)) {
            finished_ = true;
            return std::nullopt;
        }
        if (Clock::now() >= giveUp)
            return Lost{saves, window_.recording().unwritten()};
        if (const std::uint64_t run = writer_.tasksRun(); run != tasksSeen) {
            tasksSeen = run;
            lastProgress = Clock::now();
        }
    }
}

QStringList LostAtEndLines(const WindowWriter::Lost &lost)
{
    QStringList lines;
    for (const QString &path : lost.saves)
        lines.append(QStringLiteral("quendal: salvataggio di %1 non finito: il file resta com'era prima.")
                         .arg(QDir::toNativeSeparators(path)));
    for (const SessionLog::Unwritten &tail : lost.recordings) {
        const QString what = tail.entries == 1
            ? QStringLiteral("l'ultima voce (%2 byte della sessione) non è stata scritta e va persa")
            : QStringLiteral("le ultime %1 voci (%2 byte della sessione) non sono state scritte "
                             "e vanno perse")
                  .arg(tail.entries);
        lines.append(QStringLiteral("quendal: registrazione in %1: %2.")
                         .arg(QDir::toNativeSeparators(tail.path), what.arg(tail.bytes)));
    }
    lines.append(QStringLiteral("quendal: il disco non risponde: il programma termina senza aspettarlo."));
    return lines;
}

int RunProgram(const ProgramStarted &started, PortDeviceTable devices, Attention *attention)
{
#if defined(Q_OS_UNIX)
    IgnoreFileSizeSignal();
#endif
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()), std::move(devices), attention);
    WindowWriter writer(window, storage.writer());
    const bool startedWell = !started || started(window, storage.writer());
#if defined(Q_OS_UNIX)
    // Once the window is made and set up as the command line asks (a port it opened
    // there is watched first). Every event loop ends, a box's too, so a signal that
    // comes while a box is up still ends the program.
    EndSignals endSignals([&window] {
        window.endSession();
        QCoreApplication::exit(0);
    });
#endif
    if (startedWell)
        window.show();
    const int status = startedWell ? QApplication::exec() : 1;
    window.endSession();
    // Gone from the screen at once, as after the close box: what follows may wait for the
    // disk, and a process whose writer is inside a write to a frozen file system stays
    // until it thaws, whatever ends it.
    window.hide();
    QGuiApplication::sync();
    // The signals stay handled meanwhile: one that comes while the close box's end
    // waits for a slow disk cuts that wait to its own second.
    if (const std::optional<WindowWriter::Lost> lost = writer.finishWithin(EndSignalTime)) {
        for (const QString &line : LostAtEndLines(*lost))
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(nullptr);
        // The writer's thread is inside a write that may never return: nothing it uses
        // may be destroyed under it, so the process ends here, as after SIGKILL.
        std::_Exit(status);
    }
    return status;
}

bool LoadQtItalianTranslations()
{
    // Qt has no Italian of its serial port module: the program brings its own.
    QCoreApplication::installTranslator(new SerialPortItalian(QCoreApplication::instance()));
    // Qt's folder where Qt is installed (Debian's), the one beside the program where the
    // program comes with its Qt (the Windows zip).
    return LoadQtItalianTranslationsFrom(
        {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
         QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))});
}

bool LoadQtItalianTranslationsFrom(const QStringList &folders)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    for (const QString &folder : folders) {
        if (translator->load(italian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator))
            return true;
    }
    delete translator;
    return false;
}
