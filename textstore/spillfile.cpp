// The spill file's directory policy, slots, holes, reads and writes (POSIX); elsewhere
// the file is never made.
#include "textstore/spillfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How many blocks go to the file between two requests that the system drop its pages.
[[maybe_unused]] constexpr qint64 DropEvery = 256;

// The cache directory of the XDG rules: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache; empty without a home.
[[maybe_unused]] QString CacheDirectory()
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache))
        return QDir::cleanPath(cache + QStringLiteral("/quendal"));
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QStringLiteral("/.cache/quendal"));
    return {};
}

#if defined(Q_OS_UNIX)

// Makes the directory and any missing parent, each private to the user; gives 0 or the
// errno of the failure.
int MakeDirectories(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {};
    if (::stat(native.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(path).path();
    if (parent != path) {
        if (const int error = MakeDirectories(parent))
            return error;
    }
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// A new file in `directory` that no name leads to; gives the descriptor, or -errno.
int OpenUnnamed(const QString &directory, bool unnamedFile)
{
    const QByteArray native = QFile::encodeName(directory);
#if defined(O_TMPFILE)
    if (unnamedFile) {
        const int fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // Refused by the file system (or the kernel): a name that goes at once instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -errno;
    }
#else
    Q_UNUSED(unnamedFile);
#endif
    QByteArray name = native + "/quendal-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (::unlink(name.constData()) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

#endif

} // namespace

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

SpillFile::SpillFile(QString directory, bool unnamedFile) : directory_(std::move(directory)), unnamedFile_(unnamedFile)
{}

SpillFile::~SpillFile()
{
#if defined(Q_OS_UNIX)
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

std::optional<SpillFile::OpenFailure> SpillFile::open()
{
#if defined(Q_OS_UNIX)
    // The cache directory is made if need be; the temporary directory must be there.
    std::vector<std::pair<QString, bool>> directories;
    if (!directory_.isEmpty()) {
        directories.emplace_back(directory_, true);
    } else {
        const QString cache = CacheDirectory();
        if (!cache.isEmpty())
            directories.emplace_back(cache, true);
        // Qt gives no temporary directory when $TMPDIR names none that exists.
        QString temporary = QDir::tempPath();
        if (temporary.isEmpty())
            temporary = qEnvironmentVariable("TMPDIR");
        directories.emplace_back(QDir::cleanPath(temporary), false);
    }
    QStringList reasons;
    int error = 0;
    for (const auto &[directory, make] : directories) {
        int fd = make ? -MakeDirectories(directory) : 0;
        if (fd == 0)
            fd = OpenUnnamed(directory, unnamedFile_);
        // Only the user reads the received text, whatever the umask.
        if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
            const int refused = errno;
            ::close(fd);
            fd = -refused;
        }
        if (fd < 0) {
            error = -fd;
            reasons.append(directory + QStringLiteral(": ") + SystemReason(error));
            continue;
        }
        fd_ = fd;
        directory_ = directory;
        return std::nullopt;
    }
    return OpenFailure{error, reasons.join(u'\n')};
#else
    return OpenFailure{ENOSYS, directory_ + QStringLiteral(": ") + SystemReason(ENOSYS)};
#endif
}

qint64 SpillFile::takeSlot()
{
    ++held_;
    if (freeSlots_.empty())
        return slots_++;
    const qint64 slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
}

SpillFile::SlotRelease SpillFile::releaseSlot(qint64 slot)
{
    if (--held_ == 0) {
        // Nothing in the file any more: the next block starts it again.
        slots_ = 0;
        freeSlots_.clear();
        return {slot, true};
    }
    freeSlots_.push_back(slot);
    return {slot, false};
}

void SpillFile::giveBack(const SlotRelease &release)
{
#if defined(Q_OS_UNIX)
    if (fd_ < 0)
        return;
    if (release.wholeFile) {
        if (::ftruncate(fd_, 0) != 0)
            qWarning("quendal: il file di appoggio del testo non si è potuto svuotare: %s", std::strerror(errno));
        return;
    }
#if defined(FALLOC_FL_PUNCH_HOLE)
    if (punchHoles_
        && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(release.slot) * SlotSize, SlotSize)
            != 0) {
        // A file system without holes keeps the space until the slot is used again.
        if (errno != EOPNOTSUPP)
            qWarning("quendal: lo spazio di un blocco del file di appoggio non si è potuto liberare: %s",
                     std::strerror(errno));
        punchHoles_ = false;
    }
#endif
#else
    Q_UNUSED(release);
#endif
}

int SpillFile::read(qint64 slot, qsizetype offset, qsizetype count, char *out) const
{
#if defined(Q_OS_UNIX)
    const off_t at = off_t(slot) * SlotSize + off_t(offset);
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, std::size_t(count - done), at + off_t(done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 ? errno : EIO; // shorter than what was written to it
    }
    return 0;
#else
    Q_UNUSED(slot);
    Q_UNUSED(offset);
    Q_UNUSED(count);
    Q_UNUSED(out);
    return ENOSYS;
#endif
}

int SpillFile::write(qint64 slot, const char *data, qsizetype count)
{
#if defined(Q_OS_UNIX)
    const off_t at = off_t(slot) * SlotSize;
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, data + done, std::size_t(count - done), at + off_t(done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 ? errno : ENOSPC; // a write that takes nothing and says nothing: a full disk
    }
#if defined(POSIX_FADV_DONTNEED)
    if (++sinceDrop_ >= DropEvery) {
        sinceDrop_ = 0;
        // Only a hint: the pages it cannot drop yet go with the next one. A refusal leaves
        // them to the system, which is told once.
        const int refused = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
        if (refused != 0 && !adviceRefused_) {
            adviceRefused_ = true;
            qWarning("quendal: il sistema non libera la cache del file di appoggio: %s", std::strerror(refused));
        }
    }
#endif
    return 0;
#else
    Q_UNUSED(slot);
    Q_UNUSED(data);
    Q_UNUSED(count);
    return ENOSYS;
#endif
}
