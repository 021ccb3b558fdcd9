#include "sessionlog/logfile.h"

#include "sessionlog/logpath.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <optional>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#endif

namespace {

#if defined(Q_OS_LINUX)
// The system's own files, which a write acts on (a process's name, a setting of the
// kernel's) or which hold nothing: the file systems that are no disk's nor memory's
// (tmpfs is memory's, and a file there is a file), by their magic numbers.
struct SystemFileSystem
{
    unsigned long magic;
    const char *name;
};
constexpr SystemFileSystem SystemFileSystems[] = {
    {0x9fa0, "proc"},          {0x62656572, "sysfs"},   {0x27e0eb, "cgroup"},       {0x63677270, "cgroup2"},
    {0x64626720, "debugfs"},   {0x74726163, "tracefs"}, {0x73636673, "securityfs"}, {0x1cd1, "devpts"},
    {0xf97cff8c, "selinuxfs"}, {0x43415d53, "smackfs"}, {0xcafe4a11, "bpf"},        {0x62656570, "configfs"},
    {0xde5e81e4, "efivarfs"},  {0x6165676c, "pstore"},  {0x65735543, "fusectl"},    {0x42494e4d, "binfmt_misc"},
    {0x19800202, "mqueue"},    {0x07655821, "resctrl"}, {0x6e736673, "nsfs"},
};

QString OtherOwnerProblem(const QString &path, uid_t owner)
{
    return QStringLiteral("%1: appartiene a un altro utente (%2); la sessione si registra solo in un file "
                          "proprio.")
        .arg(path, LogUserName(owner));
}

// Why the file or folder `fd` is, on a file system of the system's own, is refused.
std::optional<QString> SystemFileProblem(int fd, const QString &path)
{
    struct statfs where
    {};
    if (::fstatfs(fd, &where) != 0)
        return QStringLiteral("%1: %2").arg(path, LogSystemReason(errno));
    for (const SystemFileSystem &system : SystemFileSystems)
        if (static_cast<unsigned long>(where.f_type) == system.magic)
            return QStringLiteral("%1: è un file del sistema (%2), non di un disco; la sessione si registra solo in "
                                  "un file su disco.")
                .arg(path, QLatin1String(system.name));
    return std::nullopt;
}

// What refuses the file `fd` is (opened or only found), if anything.
std::optional<QString> FileProblem(int fd, const QString &path, struct stat &status)
{
    if (::fstat(fd, &status) != 0)
        return QStringLiteral("%1: %2").arg(path, LogSystemReason(errno));
    if (!S_ISREG(status.st_mode))
        return NotAFileProblem(path, status.st_mode);
    if (std::optional<QString> problem = SystemFileProblem(fd, path))
        return problem;
    if (status.st_uid != ::geteuid())
        return OtherOwnerProblem(path, status.st_uid);
    if (status.st_nlink > 1)
        return QStringLiteral("%1: ha altri nomi (%2 collegamenti fisici); la sessione si registra solo in un file "
                              "con un nome solo.")
            .arg(path)
            .arg(status.st_nlink);
    return std::nullopt;
}
#endif

} // namespace

QByteArray AbsoluteLogName(const QByteArray &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(QFile::decodeName(name)))
        return name;
#if defined(Q_OS_UNIX)
    // The working folder's name as bytes; none (it was removed): the name stays relative,
    // and is refused.
    QByteArray folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), size_t(folder.size())) == nullptr)
        return name;
    folder.truncate(qstrlen(folder.constData()));
    return (folder.endsWith('/') ? folder : folder + '/') + name;
#else
    return QFile::encodeName(QDir::currentPath()) + '/' + name;
#endif
}

QString RecordedTwiceProblem(const QString &path, const QString &recordedPath)
{
    const QString same = path == recordedPath ? QString() : QStringLiteral(" (%1)").arg(recordedPath);
    return QStringLiteral("%1: è già il file di un'altra registrazione%2; ogni tipo di registrazione vuole un file "
                          "suo.")
        .arg(path, same);
}

LogFileOpened OpenLogFile(const QString &name)
{
    return OpenLogFile(QFile::encodeName(name));
}

LogFileOpened OpenLogFile(const QByteArray &given)
{
    const QByteArray absolute = AbsoluteLogName(given);
    const QString path = ReadableFileName(absolute);
#if defined(Q_OS_LINUX)
    const LogPlace place = FindLogPlace(absolute, path);
    if (place.folder < 0)
        return {-1, path, place.problem, {}};
    const int folder = place.folder;
    const char *name = place.name.constData();
    struct stat status
    {};
    // What the name is now, looked at without opening it: a device, a fifo or a file of
    // the system's is not opened at all.
    const auto found = [&]() -> std::optional<QString> {
        const int entry = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0)
            return std::nullopt;
        std::optional<QString> problem = FileProblem(entry, path, status);
        ::close(entry);
        return problem;
    };
    // Nothing is made in a folder of the system's either.
    std::optional<QString> problem = found();
    if (!problem)
        problem = SystemFileProblem(folder, path);
    if (problem) {
        ::close(folder);
        return {-1, path, *problem, {}};
    }
    // No link followed, non-blocking so that a fifo put in the file's place does not hold
    // the open; a new file is made here and now, private, and an existing one is opened
    // as it is. A name that comes or goes between the two opens is tried again.
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::openat(folder, name, flags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST)
            fd = ::openat(folder, name, flags);
        error = errno;
        if (fd < 0 && error != ENOENT && error != EINTR)
            break;
    }
    if (fd < 0) {
        // Something else took the name meanwhile (O_NOFOLLOW refuses a link with ELOOP; a
        // fifo without a reader gives ENXIO): said as what it is.
        problem = found();
        ::close(folder);
        return {-1, path, problem.value_or(QStringLiteral("%1: %2").arg(path, LogSystemReason(error))), {}};
    }
    ::close(folder);
    if ((problem = FileProblem(fd, path, status))) {
        ::close(fd);
        return {-1, path, *problem, {}};
    }
    // The writes wait for the disk as writes to a file do.
    ::fcntl(fd, F_SETFL, O_APPEND);
    return {fd, path, {}, {quint64(status.st_dev), quint64(status.st_ino)}};
#else
    return {
        -1, path, QStringLiteral("%1: la registrazione su file non è disponibile su questo sistema.").arg(path), {}};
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
