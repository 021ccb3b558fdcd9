// Opens the device given as its argument with a SerialPort as an ordinary user would:
// run as root, it first becomes "nobody" (no supplementary groups). Prints "open", or
// "refused: <reason>" with the reason the port gave.
#include "serial/serialport.h"

#include <QCoreApplication>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_unprivileged DEVICE\n");
        return 2;
    }
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            std::perror("open_unprivileged: cannot become nobody");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    const QString device = QString::fromLocal8Bit(argv[1]);
    SerialPort port([device](int) { return QString(device); });
    const PortResult opened = port.setPortOpen(true);
    if (opened)
        std::printf("open\n");
    else
        std::printf("refused: %s\n", opened.reason.toLocal8Bit().constData());
    return 0;
}
