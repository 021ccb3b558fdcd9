#pragma once
// Opening the file a session is recorded to: one open, by a way no other user controls
// (logpath.h), never through a symbolic link at the end, of an ordinary file on a disk
// that belongs to the user who runs the program and has no other name; made private
// (0600) when it is new, opened to append: what it holds already is never cut. The
// descriptor that was checked is the one that records, so nothing can be put in the
// file's place between the check and the writes.

#include <QByteArray>
#include <QString>

// Which file a descriptor is, whatever name reached it.
struct LogFileId
{
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const LogFileId &, const LogFileId &) = default;
};

struct LogFileOpened
{
    int fd = -1; // open for appending, or -1
    QString path; // the file's absolute name, as it is told
    QString problem; // why not, in Italian, naming the file by its absolute name
    LogFileId id; // of the file opened
};

// A fifo, a device (the serial port among them), a socket, a folder or a file of the
// system's own (/proc, /sys) is refused before it is opened, since opening some of them
// acts on them; what the open finds is checked again on its descriptor, which alone
// decides. The name as bytes is the name as the system has it; a QString is encoded as
// QFile does.
LogFileOpened OpenLogFile(const QByteArray &name);
LogFileOpened OpenLogFile(const QString &name);
void CloseLogFile(int fd);
// "/home/anna/sessione.log": `name` made absolute, links and ".." left as written.
QByteArray AbsoluteLogName(const QByteArray &name);

// Why a file already recorded to (as `recordedPath`) cannot be recorded to again, as
// another kind: one file would hold two kinds mixed, the device's bytes among the lines.
QString RecordedTwiceProblem(const QString &path, const QString &recordedPath);
