// The lock files Qt's serial port keeps (UUCP style: LCK..name, the owner's process id,
// program name and host on the first lines), and the device's openers from /proc.
#include "serial/portholder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace {

#if defined(Q_OS_LINUX)
// Where QSerialPort looks for and makes its lock files, in its order.
QStringList LockDirectories()
{
    // The order carries meaning for both callers: LockFileDescription reports the first directory
    // whose lock file opens, and PortLockPath takes the first one that is writable.
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM counts as running,
// since the process is there but belongs to another user. The check for pid > 0 matters because
// kill treats zero and negative numbers as process groups.
bool ProcessRunning(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString ProcessName(qint64 pid)
{
    // A process that ended since its number was read has no such file, so its name comes back
    // empty.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readLine(256)).trimmed();
}

// A slash left in the name would point into a subdirectory of the lock directory: "/dev/ttyUSB0"
// gives "ttyUSB0", "/dev/pts/3" gives "pts_3".
QString LockName(const QString &device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(u'/', u'_');
    return name;
}

// Stops at the first lock file it can open, so one in a later directory goes unreported; a file
// that is missing or unreadable is passed over.
QString LockFileDescription(const QString &device)
{
    const QString name = LockName(device);
    for (const QString &directory : LockDirectories()) {
        const QString path = directory + QStringLiteral("/LCK..") + name;
        QFile lock(path);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // The read is bounded, and value() yields an empty line where the file has too few: an
        // empty file ends up as "not numeric" rather than out of range.
        const QList<QByteArray> lines = lock.read(4096).split('\n');
        bool numeric = false;
        const qint64 pid = lines.value(0).trimmed().toLongLong(&numeric);
        const QString program = QString::fromLocal8Bit(lines.value(1)).trimmed();
        const QString owner = QFileInfo(path).owner();
        QString text = QStringLiteral("bloccato dal file %1").arg(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        if (!numeric)
            return text + QStringLiteral(" (di %1; non indica alcun processo)").arg(owner);
        text += QStringLiteral(" del processo %1").arg(pid);
        if (!program.isEmpty())
            text += QStringLiteral(" (%1)").arg(program);
        if (ProcessRunning(pid))
            return text + QStringLiteral(", ancora in esecuzione");
        // arg() applies to this literal alone, before the joining, so a percent sign in the path
        // or program name already in `text` is never taken for a placeholder.
        return text
            + QStringLiteral(", non più in esecuzione: il blocco è rimasto; il suo proprietario (%1) o "
                             "un amministratore può cancellare il file")
                  .arg(owner);
    }
    return {};
}

QString OpenersDescription(const QString &device)
{
    // The links under /proc/<pid>/fd show the resolved node, so a device given through a link has
    // to be resolved before comparing.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    QStringList openers;
    const qint64 self = ::getpid();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : processes) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // QDir::System is needed for descriptors that lead to device nodes, which QDir::Files
        // alone leaves out. A process whose fd directory this user may not read gives an empty
        // list and is not named.
        const QStringList descriptors = fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : descriptors) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == target) {
                openers.append(QStringLiteral("%1 (%2)").arg(pid).arg(ProcessName(pid)));
                // A process with several descriptors on the device is listed once.
                break;
            }
        }
    }
    if (openers.isEmpty())
        return {};
    return QStringLiteral("aperto nel processo %1").arg(openers.join(QStringLiteral(", ")));
}

bool InGroup(gid_t group)
{
    // The effective group is tested apart because getgroups need not include it.
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A failed second call returns -1, which becomes an empty list and so "not in the group".
    groups.resize(static_cast<size_t>(std::max(::getgroups(count, groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}
#endif

} // namespace

QString PortHolderDescription(const QString &device)
{
#if defined(Q_OS_LINUX)
    QStringList parts;
    const QString lock = LockFileDescription(device);
    if (!lock.isEmpty())
        parts.append(lock);
    const QString openers = OpenersDescription(device);
    if (!openers.isEmpty())
        parts.append(openers);
    if (parts.isEmpty())
        return {};
    return device + QStringLiteral(" è ") + parts.join(QStringLiteral("; "));
#else
    Q_UNUSED(device);
    return {};
#endif
}

QString PermissionHint(const QString &device)
{
#if defined(Q_OS_LINUX)
    const QByteArray path = QFile::encodeName(device);
    // AT_EACCESS checks with the effective ids, as an open does, instead of the real ones. Any
    // error but EACCES, such as a missing node, gives no hint.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0 || errno != EACCES)
        return {};
    // Debian gives serial devices to the dialout group; a user just added to it has the
    // group only from the next login.
    if (const group *dialout = ::getgrnam("dialout"); dialout && !InGroup(dialout->gr_gid))
        return QStringLiteral("il tuo utente non è nel gruppo dialout: sudo adduser $USER dialout, "
                              "poi accedi di nuovo");
    const QFileInfo info(device);
    struct stat status
    {};
    // The mask drops the file type bits: a character device with mode 020660 is shown as "0660". A
    // failed stat shows "0000".
    const unsigned mode = ::stat(path.constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    return QStringLiteral("%1 non è accessibile a questo utente (proprietario %2, gruppo %3, permessi %4)")
        .arg(device, info.owner(), info.group(), QString::number(mode, 8).rightJustified(4, u'0'));
#else
    Q_UNUSED(device);
    return {};
#endif
}

QString PortLockPath(const QString &device)
{
#if defined(Q_OS_LINUX)
    // Only works out the path and creates nothing. It shares LockDirectories and LockName with
    // LockFileDescription, so both agree on where a device's lock lies.
    for (const QString &directory : LockDirectories()) {
        const QFileInfo where(directory);
        if (where.isDir() && where.isWritable())
            return directory + QStringLiteral("/LCK..") + LockName(device);
    }
#else
    Q_UNUSED(device);
#endif
    return {};
}
