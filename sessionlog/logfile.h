#pragma once
// Opening the file a session is recorded to: one open, never through a symbolic link, of
// an ordinary file that belongs to the user who runs the program; made private (0600)
// when it is new, opened to append: what it holds already is never cut. The descriptor
// that was checked is the one that records, so nothing can be put in the file's place
// between the check and the writes.

#include <QString>

struct LogFileOpened
{
    int fd = -1; // open for appending, or -1
    QString path; // the file's absolute name, as it is told
    QString problem; // why not, in Italian, naming the file by its absolute name
};

// A fifo, a device (the serial port among them), a socket or a folder is refused before it
// is opened, since opening some of them acts on them; what the open finds is checked
// again on its descriptor, which alone decides.
LogFileOpened OpenLogFile(const QString &path);
void CloseLogFile(int fd);
// "/home/anna/sessione.log": `path` made absolute, links and ".." left as written.
QString AbsoluteLogPath(const QString &path);
