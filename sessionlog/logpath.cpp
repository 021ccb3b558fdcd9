/*
 * Walks an absolute name folder by folder and gives back a descriptor of the last folder with the
 * final name still unopened, so that the caller can open the file relative to a folder already
 * checked. FindLogPlace keeps a queue of the names left; a link's target goes to its front, and
 * each step is opened from the descriptor of the folder before, not from the whole path again.
 * Each folder entered is tested for its owner and its other writers, each link followed for its
 * owner. The remaining functions word the refusals and make names readable.
 */
#include "sessionlog/logpath.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#if defined(Q_OS_LINUX)
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Decodes one character at a time, so that a bad byte spoils only itself: the bytes 61 FF 62 are
// shown as a\xFFb.
QString ReadableFileName(const QByteArray &name)
{
    QString readable;
    qsizetype at = 0;
    while (at < name.size()) {
        const auto lead = uchar(name[at]);
        // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. 0 marks a
        // byte that cannot start a character.
        const qsizetype length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6             ? 2
            : (lead >> 4) == 0xE             ? 3
            : (lead >> 3) == 0x1E            ? 4
                                             : 0;
        if (length > 0 && at + length <= name.size()) {
            const QByteArray piece = name.mid(at, length);
            const QString decoded = QString::fromUtf8(piece);
            // What does not decode comes back as U+FFFD; U+FFFD itself is EF BF BD.
            if (!decoded.contains(QChar::ReplacementCharacter) || piece == "\xEF\xBF\xBD") {
                readable += decoded;
                at += length;
                continue;
            }
        }
        readable += QStringLiteral("\\x") + QStringLiteral("%1").arg(lead, 2, 16, QLatin1Char('0')).toUpper();
        // One byte only, whatever length the lead announced: the bytes after it are tried afresh.
        ++at;
    }
    return readable;
}

#if defined(Q_OS_LINUX)

QString LogSystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString LogUserName(uid_t uid)
{
    // A user the system has no entry for is told by number.
    if (const passwd *user = ::getpwuid(uid))
        return QString::fromLocal8Bit(user->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString NotAFileProblem(const QString &told, mode_t mode)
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
    return QStringLiteral("%1: %2; la sessione si registra solo in un file ordinario.").arg(told, what);
}

namespace {

// As many links as the system itself follows in one name.
constexpr int MostLinks = 40;

// A descriptor closed when it goes, unless released.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    // Two owners of one descriptor would close it twice, and the second close could hit another
    // file opened since under the same number.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(-1); }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor closes nothing and the caller has to.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool OursOrRoot(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// No user but root and the user who runs the program is in the group, as a member or by
// their own group (a private group, one's files made with umask 002).
bool GroupOfOursAlone(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    // A group that cannot be looked up counts as shared, and so does a member's name without a
    // user.
    if (!entry)
        return false;
    for (char **member = entry->gr_mem; *member; ++member) {
        const passwd *user = ::getpwnam(*member);
        if (!user || !OursOrRoot(user->pw_uid))
            return false;
    }
    // gr_mem does not list those who have the group as their own in the user database, so all the
    // users are gone through as well. The loop runs to its end even after a stranger is found.
    bool alone = true;
    ::setpwent();
    while (const passwd *user = ::getpwent())
        if (user->pw_gid == gid && !OursOrRoot(user->pw_uid))
            alone = false;
    ::endpwent();
    return alone;
}

QString Tail()
{
    return QStringLiteral("; la sessione si registra solo in un file a cui si arriva per cartelle e collegamenti "
                          "propri o di root.");
}

// Whether the names in `folder` are ours to trust: who else could change them.
QString FolderProblem(const QString &told, const QByteArray &reached, const struct stat &folder)
{
    const QString shown = ReadableFileName(reached);
    if (!OursOrRoot(folder.st_uid))
        return QStringLiteral("%1: passa per la cartella %2, che appartiene a un altro utente (%3)")
                   .arg(told, shown, LogUserName(folder.st_uid))
            + Tail();
    // In a sticky folder only an entry's owner, the folder's owner or root can rename or remove
    // it, so /tmp passes though all may write there. The folder's owner is exempt from the bit,
    // which is why the owner is tested first.
    if ((folder.st_mode & S_ISVTX) != 0)
        return {};
    // The group is looked up only if it may write: 0775 passes with a private group, 0777 is
    // refused at once.
    if ((folder.st_mode & S_IWOTH) != 0 || ((folder.st_mode & S_IWGRP) != 0 && !GroupOfOursAlone(folder.st_gid)))
        return QStringLiteral("%1: passa per la cartella %2, in cui possono scrivere altri utenti").arg(told, shown)
            + Tail();
    return {};
}

// The names of `path` before those left to walk; "name/" names a folder, as "name/." does.
void PutFirst(std::deque<QByteArray> &names, const QByteArray &path)
{
    // Pushed from the last to the first, so they come out in order: "a//b/" put before "c" gives
    // a, b, ., c.
    const QList<QByteArray> parts = (path.endsWith('/') ? path + '.' : path).split('/');
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        if (!part->isEmpty())
            names.push_front(*part);
}

QByteArray Joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray Parent(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a"; "/a" and "/" both give "/", so ".." at the root stays there.
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

// On success the caller owns the folder's descriptor and must close it; otherwise the folder is -1
// and the problem says why.
LogPlace FindLogPlace(const QByteArray &absolute, const QString &told)
{
    const auto failed = [&told](int error) {
        return LogPlace{-1, {}, QStringLiteral("%1: %2").arg(told, LogSystemReason(error))};
    };
    // A relative name here means that the working folder has no name any more.
    if (!absolute.startsWith('/'))
        return failed(ENOENT);
    std::deque<QByteArray> names;
    PutFirst(names, absolute);
    QByteArray reached = "/";
    Descriptor folder;
    struct stat status
    {};
    const auto enterRoot = [&]() -> QString {
        // O_PATH gives a handle to walk from without needing leave to read the folder.
        folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        reached = "/";
        if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0)
            return failed(errno).problem;
        return FolderProblem(told, reached, status);
    };
    if (const QString problem = enterRoot(); !problem.isEmpty())
        return {-1, {}, problem};
    // Counted over the whole walk, not for each name, so links that lead to one another end in
    // ELOOP at the 41st.
    int links = 0;
    while (!names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        const bool dots = name == "." || name == "..";
        // The last name is left to the caller, even if it is a link. A final "." or ".." is walked
        // instead, and ends in the refusal of a folder below.
        if (names.empty() && !dots)
            return {folder.release(), name, {}};
        if (name == ".")
            continue;
        // The system resolves ".." from the folder really reached, which after a link may not be
        // the one the text suggests. For other names O_PATH with O_NOFOLLOW opens a link itself,
        // so that fstat sees the link and not its target.
        Descriptor next(dots ? ::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : ::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 || ::fstat(next.get(), &status) != 0)
            return failed(errno);
        const QByteArray link = Joined(reached, name);
        if (S_ISLNK(status.st_mode)) {
            if (!OursOrRoot(status.st_uid))
                return {-1,
                        {},
                        QStringLiteral("%1: passa per %2, un collegamento simbolico di un altro utente (%3)")
                                .arg(told, ReadableFileName(link), LogUserName(status.st_uid))
                            + Tail()};
            if (++links > MostLinks)
                return failed(ELOOP);
            QByteArray target(PATH_MAX, '\0');
            // The empty name reads the very link the descriptor holds, the one whose owner was
            // just checked, even if its name has been given to something else meanwhile.
            const ssize_t length = ::readlinkat(next.get(), "", target.data(), size_t(target.size()));
            if (length < 0)
                return failed(errno);
            // readlinkat does not tell when it cuts a target, so a full buffer is taken as too
            // long.
            if (length == 0 || length == target.size())
                return failed(length == 0 ? ENOENT : ENAMETOOLONG);
            target.truncate(length);
            // A relative target goes on from the folder that holds the link, still open in
            // `folder`: with "f.csv" left, a link to "data/s" makes the queue data, s, f.csv. An
            // absolute one starts again from the root.
            PutFirst(names, target);
            if (target.startsWith('/')) {
                if (const QString problem = enterRoot(); !problem.isEmpty())
                    return {-1, {}, problem};
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            return failed(ENOTDIR);
        // This text serves only the messages; the walk itself goes by descriptors.
        reached = name == ".." ? Parent(reached) : link;
        folder.reset(next.release());
        if (const QString problem = FolderProblem(told, reached, status); !problem.isEmpty())
            return {-1, {}, problem};
    }
    // Every name was a folder's.
    return {-1, {}, NotAFileProblem(told, S_IFDIR)};
}

#endif
