// The reference for start-up: the smallest Qt widget window, told apart from the
// program's only by what it shows.
#include "bench/firstpaint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(400, 300);
    FirstPaint firstPaint(window);
    window.show();
    return application.exec();
}
