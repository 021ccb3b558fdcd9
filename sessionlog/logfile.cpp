/*
 * Opens an ordinary file for appending and gives back either its descriptor or an Italian text
 * saying why not. The path is checked twice, by name before the open and through the descriptor
 * after it, so a name that changes in between is still caught. The caller owns the descriptor and
 * has to close it.
 */
#include "sessionlog/logfile.h"

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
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
    if (S_ISDIR(mode))
        what = QStringLiteral("è una cartella");
    else if (S_ISFIFO(mode))
        what = QStringLiteral("è una fifo");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        what = QStringLiteral("è un dispositivo");
    else if (S_ISSOCK(mode))
        what = QStringLiteral("è un socket");
    return QStringLiteral("%1: %2; la sessione si registra solo in un file ordinario.").arg(path, what);
}
#endif

} // namespace

LogFileOpened OpenLogFile(const QString &path)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = path.toLocal8Bit();
    struct stat existing
    {};
    // stat() follows links, so a link to an ordinary file passes. When it fails, as for a new
    // name, the open below creates the file or gives the reason.
    if (::stat(name.constData(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return {-1, NotAFileProblem(path, existing.st_mode)};
    // Non-blocking, so that a fifo put in its place meanwhile does not hold the open.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return {-1, QStringLiteral("%1: %2").arg(path, SystemReason(errno))};
    struct stat opened
    {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const mode_t mode = opened.st_mode;
        ::close(fd);
        return {-1, NotAFileProblem(path, mode)};
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    // F_SETFL replaced the status flags: O_NONBLOCK is gone, and O_APPEND had to be named again to
    // stay.
    return {fd, {}};
#else
    return {-1, QStringLiteral("%1: la registrazione su file non è disponibile su questo sistema.").arg(path)};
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
