// Holds a serial port for another process: opens the device given as its argument,
// prints "open" (or "failed: <reason>"), echoes every received byte back to the line,
// and ends when its standard input closes.
#include "serial/serialport.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: serial_port_holder DEVICE\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    SerialPort port([device](int) { return QString(device); });
    const PortResult opened = port.setPortOpen(true);
    if (!opened) {
        std::printf("failed: %s\n", qPrintable(opened.reason));
        std::fflush(stdout);
        return 1;
    }
    QObject::connect(&port, &SerialPort::onComm, &port, [&port] { port.output(port.input()); });
    QSocketNotifier stdinClosed(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinClosed, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            app.quit();
    });
    std::printf("open\n");
    std::fflush(stdout);
    return app.exec();
}
