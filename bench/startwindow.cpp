// The program's start-up as its main() does it, telling the benchmark on stdout the
// moment the window is first painted.
#include "app/mainwindow.h"
#include "app/program.h"
#include "bench/firstpaint.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quendal.Quendal"));
    ProgramStorage storage;
    MainWindow window(storage.pool(), PostTo(storage.writer()));
    FirstPaint firstPaint(window);
    window.show();
    return application.exec();
}
