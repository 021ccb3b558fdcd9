#pragma once
// Opening the file a session is recorded to: an ordinary file only, made private (0600)
// when it is new, opened to append; what it holds already is never cut.

#include <QString>

struct LogFileOpened
{
    int fd = -1; // open for appending, or -1
    QString problem; // why not, in Italian, naming the file
};

// A name that is a fifo, a device (the serial port among them), a socket or a folder is
// refused before it is opened, since opening some of them acts on them.
LogFileOpened OpenLogFile(const QString &path);
void CloseLogFile(int fd);
