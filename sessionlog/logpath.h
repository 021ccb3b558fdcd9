#pragma once
// The way to the file a session is recorded to, walked one name at a time from the root
// folder, so that no other user can choose where the writes go. Each folder looked into
// belongs to root or to the user who runs the program, and no other user can change its
// entries: it is writable by no one else (a group only when its members are root and the
// user alone), or it is sticky (/tmp), where only an entry's owner changes it. Each
// folder and each symbolic link on the way belongs to root or to the user: a link of
// one's own, or of root's, is followed (a home folder behind one), and nothing another
// user made is. The file's own name is never a link (logfile.h); ".." is the folder's
// real parent, as the system has it.

#include <QByteArray>
#include <QString>

#if defined(Q_OS_UNIX)
#include <sys/types.h>
#endif

// A file's name as bytes, readable: UTF-8 as it is, each byte that is not UTF-8 as "\xFF".
QString ReadableFileName(const QByteArray &name);

#if defined(Q_OS_LINUX)
struct LogPlace
{
    int folder = -1; // the folder that holds the file, opened to walk from (O_PATH), or -1
    QByteArray name; // the file's name in it
    QString problem; // why not, in Italian, naming the file as `told`
};

// `absolute` as the system names files (bytes); `told` is how a message names it.
LogPlace FindLogPlace(const QByteArray &absolute, const QString &told);

// Shared with the file's own checks.
QString LogSystemReason(int error);
QString LogUserName(uid_t uid);
QString NotAFileProblem(const QString &told, mode_t mode);
#endif
