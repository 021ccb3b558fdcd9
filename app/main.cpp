#include "app/commandline.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "sessionlog/logfile.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

// While the application object connects to the display, Qt's messages wait here: when
// no display can be had, Qt ends the program with a fatal message after lines in
// English; the user gets one line in Italian and status 1 instead.
QtMessageHandler QtDefaultHandler = nullptr;
QList<QPair<QtMsgType, QString>> WaitingMessages;

void HoldWhileConnecting(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg) {
        WaitingMessages.append({type, message});
        return;
    }
    std::fputs("quendal: impossibile aprire la finestra: nessuno schermo raggiungibile "
               "(DISPLAY o WAYLAND_DISPLAY non impostati, o il server grafico non risponde).\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before the application object, which needs a display: --help and --version
    // answer without one.
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    const CommandLineAnswer answer = ReadCommandLine(arguments);
    if (!answer.run) {
#if defined(Q_OS_WIN)
        // A window program has no console of its own: answer in the one it was started from.
        if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::freopen("CONOUT$", "w", stdout);
            std::freopen("CONOUT$", "w", stderr);
        }
#endif
        std::fputs(answer.out.toLocal8Bit().constData(), stdout);
        std::fputs(answer.err.toLocal8Bit().constData(), stderr);
        return answer.status;
    }

    // A file that cannot be recorded to ends an unattended run at once, before any window;
    // the descriptor opened and checked here is the one that records. Two kinds into one
    // file, by whatever names, are refused.
    std::vector<std::pair<LogFileOpened, LogKind>> recordings;
    for (const auto &[file, kind] :
         {std::pair{answer.logTo, LogKind::Timed}, {answer.csvTo, LogKind::Csv}, {answer.rawTo, LogKind::Raw}}) {
        if (file.isEmpty())
            continue;
        LogFileOpened opened = OpenLogFile(file);
        for (const auto &[earlier, earlierKind] : recordings)
            if (opened.fd >= 0 && opened.id == earlier.id) {
                CloseLogFile(opened.fd);
                opened = {-1, opened.path, RecordedTwiceProblem(opened.path, earlier.path), {}};
            }
        if (opened.fd < 0) {
            std::fputs((QStringLiteral("quendal: ") + opened.problem + u'\n').toLocal8Bit().constData(), stderr);
            for (const auto &[earlier, earlierKind] : recordings)
                CloseLogFile(earlier.fd);
            return 2;
        }
        recordings.emplace_back(std::move(opened), kind);
    }

    QtDefaultHandler = qInstallMessageHandler(HoldWhileConnecting);
    QApplication application(argc, argv);
    qInstallMessageHandler(QtDefaultHandler);
    // Connected: what Qt said meanwhile is told as it would have been.
    for (const auto &[type, message] : std::as_const(WaitingMessages))
        qt_message_output(type, QMessageLogContext(), message);
    WaitingMessages.clear();
    // The name is the window's class on X11 (WM_CLASS), which the desktop entry's
    // StartupWMClass names: fixed, whatever the executable is called.
    QCoreApplication::setApplicationName(QStringLiteral("quendal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENDAL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quendal.Quendal"));
    LoadQtItalianTranslations();
    return RunProgram([&recordings](MainWindow &window, BackgroundWriter &) {
        for (auto &[opened, kind] : recordings)
            if (const std::optional<QString> problem = window.recording().start(std::move(opened), kind))
                std::fputs((QStringLiteral("quendal: ") + *problem + u'\n').toLocal8Bit().constData(), stderr);
        recordings.clear();
        return true;
    });
}
