// A second reference for start-up: the smallest Qt window that draws text, so that it
// pays for loading the fonts as the program does.
#include "bench/firstpaint.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Quendal"));
    window.resize(400, 300);
    FirstPaint firstPaint(window);
    window.show();
    return application.exec();
}
