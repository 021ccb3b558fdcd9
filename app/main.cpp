#include "app/commandline.h"
#include "app/mainwindow.h"
#include "app/program.h"

#include <QApplication>
#include <cstdio>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

int main(int argc, char *argv[])
{
    // Read before the application object, which needs a display: --help and --version
    // answer without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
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

    QApplication application(argc, argv);
    // The name is the window's class on X11 (WM_CLASS), which the desktop entry's
    // StartupWMClass names: fixed, whatever the executable is called.
    QCoreApplication::setApplicationName(QStringLiteral("quendal"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENDAL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quendal.Quendal"));
    LoadQtItalianTranslations();
    MainWindow window;
    return RunProgram(window);
}
