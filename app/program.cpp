// The program's run: the window's event loop, its background writer, and the signals that
// end it cleanly.
//
// A signal handler may do almost nothing, so it only writes the signal's number to a
// socket pair; the event loop reads it there and ends the session as the close box does.
#include "app/program.h"

#include "app/mainwindow.h"
#include "serial/serialportitalian.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#if defined(Q_OS_UNIX)
#include <csignal>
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

void onEndSignal(int signalNumber)
{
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

} // namespace

WindowWriter::WindowWriter(MainWindow &window) : window_(window)
{
    window_.setBackgroundWriter(&writer_);
}

WindowWriter::~WindowWriter()
{
    // A field being saved is written to its end, so that no half-written file stays.
    window_.finishSaves();
    window_.setBackgroundWriter(nullptr);
    writer_.stop();
}

int RunProgram(MainWindow &window, const std::function<void()> &started)
{
#if defined(Q_OS_UNIX)
    IgnoreFileSizeSignal();
    // Every event loop ends, a box's too, so a signal that comes while a box is up still
    // ends the program.
    EndSignals endSignals([&window] {
        window.endSession();
        QCoreApplication::exit(0);
    });
#endif
    const WindowWriter writer(window);
    if (started)
        started();
    window.show();
    const int status = QApplication::exec();
    window.endSession();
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
