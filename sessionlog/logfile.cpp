#include "sessionlog/logfile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <optional>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(Q_OS_UNIX)
QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString NotAFileProblem(const QString &path, mode_t mode)
{
    QString what = QStringLiteral("non è un file ordinario");
    if (S_ISLNK(mode))
        what = QStringLiteral("è un collegamento simbolico");
    else if (S_ISDIR(mode))
        what = QStringLiteral("è una cartella");
    else if (S_ISFIFO(mode))
        what = QStringLiteral("è una fifo");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        what = QStringLiteral("è un dispositivo");
    else if (S_ISSOCK(mode))
        what = QStringLiteral("è un socket");
    return QStringLiteral("%1: %2; la sessione si registra solo in un file ordinario.").arg(path, what);
}

QString UserName(uid_t uid)
{
    if (const passwd *user = ::getpwuid(uid))
        return QString::fromLocal8Bit(user->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString OtherOwnerProblem(const QString &path, uid_t owner)
{
    return QStringLiteral("%1: appartiene a un altro utente (%2); la sessione si registra solo in un file "
                          "proprio.")
        .arg(path, UserName(owner));
}

// What the name is, told when it is no ordinary file, without following a link: asked
// before the open so that a device is not opened, and after a refused open to say why.
std::optional<mode_t> NotAFile(const QByteArray &name)
{
    struct stat status
    {};
    if (::lstat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return status.st_mode;
    return std::nullopt;
}
#endif

} // namespace

QString AbsoluteLogPath(const QString &path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QDir::currentPath() + u'/' + path;
}

LogFileOpened OpenLogFile(const QString &given)
{
    const QString path = AbsoluteLogPath(given);
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    if (const std::optional<mode_t> mode = NotAFile(name))
        return {-1, path, NotAFileProblem(path, *mode)};
    // No link followed, non-blocking so that a fifo put in the file's place does not hold
    // the open; a new file is made here and now, private, and an existing one is opened
    // as it is. A name that comes or goes between the two opens is tried again.
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST)
            fd = ::open(name.constData(), flags);
        error = errno;
        if (fd < 0 && error != ENOENT && error != EINTR)
            break;
    }
    if (fd < 0) {
        // O_NOFOLLOW refuses a link with ELOOP; a fifo without a reader gives ENXIO.
        if (const std::optional<mode_t> mode = NotAFile(name); mode && (error == ELOOP || error == ENXIO))
            return {-1, path, NotAFileProblem(path, *mode)};
        return {-1, path, QStringLiteral("%1: %2").arg(path, SystemReason(error))};
    }
    struct stat opened
    {};
    if (::fstat(fd, &opened) != 0) {
        error = errno;
        ::close(fd);
        return {-1, path, QStringLiteral("%1: %2").arg(path, SystemReason(error))};
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return {-1, path, NotAFileProblem(path, opened.st_mode)};
    }
    if (opened.st_uid != ::geteuid()) {
        ::close(fd);
        return {-1, path, OtherOwnerProblem(path, opened.st_uid)};
    }
    // The writes wait for the disk as writes to a file do.
    ::fcntl(fd, F_SETFL, O_APPEND);
    return {fd, path, {}};
#else
    return {-1, path, QStringLiteral("%1: la registrazione su file non è disponibile su questo sistema.").arg(path)};
#endif
}

void CloseLogFile(int fd)
{
#if defined(Q_OS_UNIX)
    if (fd >= 0)
        ::close(fd);
#else
    Q_UNUSED(fd);
#endif
}
