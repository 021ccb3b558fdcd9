#include "app/mainwindow.h"
#include "app/program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quendal.Quendal"));
    LoadQtItalianTranslations();
    MainWindow window;
    return RunProgram(window);
}
