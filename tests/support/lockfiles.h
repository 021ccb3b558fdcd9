#pragma once
// The lock files a serial port's open leaves beside it, for the tests that end the
// program with SIGKILL, which leaves its lock behind. A test that does must remove it:
// a lock owned by root, in the sticky lock directory, is one an ordinary user's later
// run cannot take over, so it would keep that user's tests from the same pty number.
// Header-only.

#include <QFile>
#include <QString>
#include <QStringList>

// Where the lock file of `device` would be: UUCP style, LCK.. and the device path
// without /dev/, slashes made underscores. /var/lock is where QSerialPort makes it;
// /run/lock is the same directory on most systems, and checked in its own right.
inline QStringList LockFilePaths(const QString &device)
{
    QString name = device.mid(int(qstrlen("/dev/")));
    name.replace(u'/', u'_');
    return {QStringLiteral("/var/lock/LCK..") + name, QStringLiteral("/run/lock/LCK..") + name};
}

inline QStringList ExistingLockFiles(const QString &device)
{
    QStringList existing;
    for (const QString &path : LockFilePaths(device))
        if (QFile::exists(path))
            existing.append(path);
    return existing;
}

inline void RemoveLockFiles(const QString &device)
{
    for (const QString &path : LockFilePaths(device)) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".rmlock"));
    }
}
