#pragma once
// A pseudo-terminal for tests: the program opens the port end (path()), the test holds
// the device end and reads or writes the exact bytes.

#include <QByteArray>
#include <QString>
#include <termios.h>

class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // The port end's device path, for the program to open.
    QString path() const;
    // Writes all of it to the device end.
    void write(const QByteArray &bytes);
    // Reads what the program sent, waiting up to timeoutMs for `count` bytes
    // (or, with count < 0, whatever arrives until the line is quiet for quietMs).
    QByteArray read(qsizetype count, int timeoutMs = 2000);
    QByteArray readQuiet(int quietMs = 100, int timeoutMs = 2000);
    // The line settings as the port end sees them.
    termios attributes() const;
    // Closes the device end, as an unplugged device.
    void closeDevice();
    int deviceFd() const { return master_; }
    // The port end as the test holds it, for ioctl calls on the line (TIOCGEXCL).
    int portFd() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1; // kept open so that the port end survives the program's close
    QString path_;
};
