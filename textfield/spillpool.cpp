// The blocks of the text stores, in memory up to a budget and in one unnamed file beyond
// it: fixed slots of SlotSize bytes, reused, and given back to the file system (a hole
// punched) when the block in one goes.
#include "textfield/spillpool.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How many blocks go to the file between two requests that the system drop the file's
// pages from its cache (they are written by then): the file's cache stays small.
constexpr qint64 DropEvery = 256;

#if defined(Q_OS_UNIX)
// Writes `count` bytes at `at`; gives 0 or the errno of the failure.
int WriteAll(int fd, const char *data, qsizetype count, off_t at)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, data + done, std::size_t(count - done), at + off_t(done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 ? errno : ENOSPC; // a write that takes nothing and says nothing: a full disk
    }
    return 0;
}
#endif

QString Reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

const QString &StaysInMemory()
{
    static const QString line = QStringLiteral(
        "Il testo resta tutto in memoria: non si perde nulla, ma una ricezione molto lunga "
        "può esaurire la memoria del computer.");
    return line;
}

QString WriteFailure(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("Il disco è pieno: il testo ricevuto non può più andare nel file di appoggio.");
#if defined(EDQUOT)
    case EDQUOT:
        return QStringLiteral("La quota del disco è esaurita: il testo ricevuto non può più andare nel file di appoggio.");
#endif
    case EFBIG:
        return QStringLiteral("Il file di appoggio del testo ricevuto ha raggiunto la dimensione massima consentita.");
    case EROFS:
        return QStringLiteral("Il disco del file di appoggio del testo ricevuto è diventato di sola lettura.");
    default:
        return QStringLiteral("Errore di scrittura nel file di appoggio del testo ricevuto.");
    }
}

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
    struct stat info{};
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

// Writes the blocks it is given, in turn, and hands back what became of each. A write
// may wait on the disk for a second at times; the thread that uses the stores does not.
// Every DropEvery writes it asks the system to drop the file's pages from its cache,
// which starts the writing back of those not yet written and may wait too.
class SpillPool::Writer
{
public:
    // The bytes go to the writer and come back with the answer: no two threads share them.
    struct Job
    {
        Id id;
        quint64 ticket;
        qint64 slot;
        QByteArray data;
    };
    struct Done
    {
        Id id;
        quint64 ticket;
        qint64 slot;
        int error; // 0: written
        QByteArray data;
    };

    explicit Writer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Writer()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void submit(Job job)
    {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        work_.notify_one();
    }

    // What is done so far; with `wait`, once something is.
    std::vector<Done> take(bool wait)
    {
        std::unique_lock lock(mutex_);
        if (wait)
            finished_.wait(lock, [this] { return !done_.empty(); });
        return std::exchange(done_, {});
    }

private:
    void run()
    {
        [[maybe_unused]] qint64 sinceDrop = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            if (stopping_)
                return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
#if defined(Q_OS_UNIX)
            const int error = WriteAll(fd_, job.data.constData(), job.data.size(), off_t(job.slot) * SlotSize);
#if defined(POSIX_FADV_DONTNEED)
            if (error == 0 && ++sinceDrop >= DropEvery) {
                sinceDrop = 0;
                // Only a hint: the pages it cannot drop yet go with the next one. A refusal
                // leaves them to the system, which is told once.
                const int refused = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
                if (refused != 0 && !adviceRefused_) {
                    adviceRefused_ = true;
                    qWarning("quendal: il sistema non libera la cache del file di appoggio: %s",
                             std::strerror(refused));
                }
            }
#endif
#else
            Q_UNUSED(sinceDrop);
            const int error = ENOSYS;
#endif
            lock.lock();
            done_.push_back({job.id, job.ticket, job.slot, error, std::move(job.data)});
            finished_.notify_one();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Job> jobs_;
    std::vector<Done> done_;
    bool stopping_ = false;
    bool adviceRefused_ = false; // the writer's own
    std::thread thread_;
};

SpillPool &SpillPool::shared()
{
    // Never destroyed: a store that a static object owns may outlive any static here.
    static SpillPool *const pool = new SpillPool;
    return *pool;
}

SpillPool::SpillPool() : SpillPool(Options{})
{
}

SpillPool::SpillPool(Options options)
    : budget_(std::max<qint64>(0, options.budget))
    , directory_(std::move(options.directory))
    , unnamedFile_(options.unnamedFile)
{
#if !defined(Q_OS_UNIX)
    // No file here: every block stays in memory, as it would without a pool.
    writable_ = false;
#endif
}

SpillPool::~SpillPool()
{
    writer_.reset();
#if defined(Q_OS_UNIX)
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

SpillPool::Id SpillPool::add(QByteArray bytes)
{
    Q_ASSERT(bytes.size() <= SlotSize);
    Id id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = chunks_.grow();
    }
    Chunk &chunk = chunks_[id];
    chunk.size = quint32(bytes.size());
    chunk.slot = -1;
    chunk.data = std::move(bytes);
    chunk.setState(State::Cached);
    resident_ += chunk.data.capacity();
    ++blocks_;
    link(id);
    shrink(id);
    return id;
}

void SpillPool::retain(Id id)
{
    Q_ASSERT(chunks_[id].state() != State::Free);
    ++shares_[id];
}

SpillPool::Id SpillPool::unshare(Id id)
{
    // Every append asks: with no snapshot about, the answer costs no lookup.
    if (shares_.empty())
        return id;
    const auto held = shares_.find(id);
    if (held == shares_.end())
        return id;
    QByteArray data;
    data.reserve(SlotSize);
    data.resize(size(id));
    read(id, 0, data.size(), data.data());
    const bool pinned = chunks_[id].state() == State::Pinned;
    remove(id);
    // The other holder reads the block and changes nothing: it may go to the file.
    if (pinned)
        setPinned(id, false);
    const Id copy = add(std::move(data));
    if (pinned)
        setPinned(copy, true);
    return copy;
}

void SpillPool::remove(Id id)
{
    if (const auto held = shares_.find(id); held != shares_.end()) {
        if (--held->second == 0)
            shares_.erase(held);
        return;
    }
    Chunk &chunk = chunks_[id];
    switch (chunk.state()) {
    case State::Cached:
        unlink(id);
        resident_ -= chunk.data.capacity();
        break;
    case State::Pinned:
        resident_ -= chunk.data.capacity();
        break;
    case State::Writing: {
        // Its bytes come back with the answer and go then; the answer counts for nothing.
        const auto it = pending_.find(id);
        resident_ -= it->second.capacity;
        writing_ -= it->second.capacity;
        pending_.erase(it);
        break;
    }
    case State::Unwritable:
        resident_ -= chunk.data.capacity();
        unwritable_ -= chunk.data.capacity();
        break;
    case State::InFile:
        inFile_ -= chunk.size;
        break;
    case State::Free:
        Q_ASSERT(false);
        return;
    }
    if (chunk.slot >= 0)
        releaseSlot(chunk.slot, true);
    chunk = Chunk{};
    --blocks_;
    freeIds_.push_back(id);
}

const QByteArray &SpillPool::fetch(Id id)
{
    waitForWrite(id);
    Chunk &chunk = chunks_[id];
    if (chunk.state() == State::Cached)
        touch(id);
    else if (chunk.state() == State::InFile)
        makeResident(id);
    return chunks_[id].data;
}

void SpillPool::read(Id id, qsizetype offset, qsizetype count, char *out)
{
    Q_ASSERT(offset >= 0 && count >= 0 && offset + count <= size(id));
    waitForWrite(id);
    Chunk &chunk = chunks_[id];
    if (chunk.state() == State::InFile) {
        readSlot(chunk.slot, offset, count, out);
        return;
    }
    if (chunk.state() == State::Cached)
        touch(id);
    std::memcpy(out, chunk.data.constData() + offset, std::size_t(count));
}

QByteArray &SpillPool::loadForChange(Id id)
{
    waitForWrite(id);
    Chunk &chunk = chunks_[id];
    if (chunk.state() == State::InFile)
        makeResident(id);
    else if (chunk.state() == State::Cached)
        touch(id);
    return chunks_[id].data;
}

void SpillPool::changed(Id id, qsizetype oldCapacity)
{
    Chunk &chunk = chunks_[id];
    Q_ASSERT(chunk.data.size() <= SlotSize);
    // An insert may leave more room than a block can use.
    if (chunk.data.capacity() > SlotSize)
        chunk.data.squeeze();
    chunk.size = quint32(chunk.data.size());
    const qsizetype grown = chunk.data.capacity() - oldCapacity;
    resident_ += grown;
    if (chunk.state() == State::Unwritable)
        unwritable_ += grown;
    // The copy in the file no longer holds these bytes.
    if (chunk.slot >= 0) {
        releaseSlot(chunk.slot, true);
        chunk.slot = -1;
    }
    if (chunk.state() == State::Cached)
        shrink(id);
}

void SpillPool::setPinned(Id id, bool pinned)
{
    if (pinned) {
        waitForWrite(id);
        Chunk &chunk = chunks_[id];
        if (chunk.state() == State::Pinned)
            return;
        if (chunk.state() == State::InFile)
            makeResident(id);
        if (chunk.state() == State::Cached)
            unlink(id);
        else if (chunk.state() == State::Unwritable)
            unwritable_ -= chunk.data.capacity();
        chunk.setState(State::Pinned);
        return;
    }
    Chunk &chunk = chunks_[id];
    if (chunk.state() != State::Pinned)
        return;
    if (!writable_ && chunk.slot < 0) {
        chunk.setState(State::Unwritable);
        unwritable_ += chunk.data.capacity();
        return;
    }
    chunk.setState(State::Cached);
    link(id);
    shrink(id);
}

void SpillPool::setBudget(qint64 budget)
{
    budget_ = std::max<qint64>(0, budget);
    shrink(None);
}

void SpillPool::setNoticeHandler(std::function<void(const SpillNotice &)> handler)
{
    handler_ = std::move(handler);
    if (handler_ && notice_ && !delivered_) {
        delivered_ = true;
        handler_(*notice_);
    }
}

SpillStats SpillPool::stats() const
{
    SpillStats stats;
    stats.budget = budget_;
    stats.resident = resident_;
    stats.unwritable = unwritable_;
    stats.writing = writing_;
    stats.inFile = inFile_;
    stats.fileSize = slots_ * SlotSize;
    stats.blocks = blocks_;
    stats.writes = writes_;
    stats.reads = reads_;
    stats.fileOpen = fd_ >= 0;
    stats.writable = writable_;
    return stats;
}

void SpillPool::settle()
{
    for (;;) {
        shrink(None);
        if (unanswered_ == 0)
            return;
        collect(true);
    }
}

void SpillPool::makeResident(Id id)
{
    Chunk &chunk = chunks_[id];
    Q_ASSERT(chunk.state() == State::InFile);
    // Room first, so that what comes in is not what goes out.
    resident_ += chunk.size;
    shrink(None);
    resident_ -= chunk.size;
    Chunk &loaded = chunks_[id];
    QByteArray data(qsizetype(loaded.size), Qt::Uninitialized);
    readSlot(loaded.slot, 0, data.size(), data.data());
    loaded.data = std::move(data);
    loaded.setState(State::Cached);
    resident_ += loaded.data.capacity();
    inFile_ -= loaded.size;
    link(id);
}

void SpillPool::link(Id id)
{
    Chunk &chunk = chunks_[id];
    chunk.older = newest_;
    chunk.newer = None;
    if (newest_ != None)
        chunks_[newest_].newer = id;
    else
        oldest_ = id;
    newest_ = id;
}

void SpillPool::linkOldest(Id id)
{
    Chunk &chunk = chunks_[id];
    chunk.newer = oldest_;
    chunk.older = None;
    if (oldest_ != None)
        chunks_[oldest_].older = id;
    else
        newest_ = id;
    oldest_ = id;
}

void SpillPool::unlink(Id id)
{
    Chunk &chunk = chunks_[id];
    if (chunk.older != None)
        chunks_[chunk.older].newer = chunk.newer;
    else
        oldest_ = chunk.newer;
    if (chunk.newer != None)
        chunks_[chunk.newer].older = chunk.older;
    else
        newest_ = chunk.older;
    chunk.older = chunk.newer = None;
}

void SpillPool::touch(Id id)
{
    if (newest_ == id)
        return;
    unlink(id);
    link(id);
}

void SpillPool::shrink(Id keep)
{
    for (;;) {
        collect(false);
        while (resident_ - unwritable_ - writing_ > budget_ && oldest_ != None && oldest_ != keep) {
            const Id victim = oldest_;
            Chunk &chunk = chunks_[victim];
            unlink(victim);
            if (chunk.slot >= 0) {
                // Its copy in the file is whole: the memory can go now.
                resident_ -= chunk.data.capacity();
                inFile_ += chunk.size;
                chunk.data = QByteArray();
                chunk.setState(State::InFile);
            } else if (!startWrite(victim)) {
                // The disk said no: this block stays in memory, outside the budget.
                chunk.setState(State::Unwritable);
                unwritable_ += chunk.data.capacity();
            }
        }
        // The disk is behind: what is on its way may take no more than a quarter of the
        // budget more (16 MB: seconds of a serial line's text, a fraction of one of a
        // pty's flat out). Once freed, that memory stays with the allocator for the
        // blocks that come next.
        if (writing_ <= std::max<qint64>(budget_ / 4, 4 * SlotSize))
            return;
        collect(true);
    }
}

bool SpillPool::startWrite(Id id)
{
    if (!writable_ || (fd_ < 0 && !openFile()))
        return false;
    if (!writer_)
        writer_ = std::make_unique<Writer>(fd_);
    qint64 slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = slots_++;
    }
    Chunk &chunk = chunks_[id];
    const quint64 ticket = ++tickets_;
    const qsizetype capacity = chunk.data.capacity();
    pending_[id] = {ticket, capacity};
    ++unanswered_;
    writer_->submit({id, ticket, slot, std::move(chunk.data)});
    chunk.data = QByteArray();
    chunk.setState(State::Writing);
    writing_ += capacity;
    return true;
}

void SpillPool::collect(bool wait)
{
    if (!writer_ || unanswered_ == 0)
        return;
    for (Writer::Done &done : writer_->take(wait)) {
        --unanswered_;
        const auto it = pending_.find(done.id);
        if (it == pending_.end() || it->second.ticket != done.ticket) {
            // The block went while it was written: its bytes go now, and its slot.
            releaseSlot(done.slot, false);
            if (done.error != 0)
                refused(done.error);
            continue;
        }
        pending_.erase(it);
        Chunk &chunk = chunks_[done.id];
        const qsizetype capacity = done.data.capacity();
        chunk.data = std::move(done.data);
        writing_ -= capacity;
        if (done.error != 0) {
            releaseSlot(done.slot, false);
            refused(done.error);
            unwritable_ += capacity;
            chunk.setState(State::Unwritable);
            continue;
        }
        chunk.slot = qint32(done.slot);
        ++usedSlots_;
        ++writes_;
        // Back with the least recently used, whose memory goes first.
        chunk.setState(State::Cached);
        linkOldest(done.id);
    }
}

void SpillPool::waitForWrite(Id id)
{
    while (chunks_[id].state() == State::Writing)
        collect(true);
}

void SpillPool::refused(int error)
{
    writable_ = false;
    raise({SpillNotice::Kind::CannotWrite, error, {WriteFailure(error), StaysInMemory()},
           directory_ + QStringLiteral(": ") + Reason(error)});
}

void SpillPool::readSlot(qint64 slot, qsizetype offset, qsizetype count, char *out)
{
#if defined(Q_OS_UNIX)
    const off_t at = off_t(slot) * SlotSize + off_t(offset);
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, std::size_t(count - done), at + off_t(done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The only copy of these bytes cannot be read: going on would show text that
            // is not what was received.
            qFatal("quendal: il testo conservato nel file di appoggio (%s) non si può rileggere: %s",
                   qPrintable(directory_), n < 0 ? std::strerror(errno) : "il file è più corto del previsto");
        }
    }
    ++reads_;
#else
    Q_UNUSED(slot);
    Q_UNUSED(offset);
    Q_UNUSED(count);
    Q_UNUSED(out);
    qFatal("quendal: nessun file di appoggio su questo sistema");
#endif
}

void SpillPool::releaseSlot(qint64 slot, bool used)
{
#if defined(Q_OS_UNIX)
    if (used)
        --usedSlots_;
    if (usedSlots_ == 0 && unanswered_ == 0) {
        // Nothing in the file any more: all of it goes back to the file system.
        if (::ftruncate(fd_, 0) == 0) {
            slots_ = 0;
            freeSlots_.clear();
            return;
        }
        qWarning("quendal: il file di appoggio del testo non si è potuto svuotare: %s", std::strerror(errno));
    }
#if defined(FALLOC_FL_PUNCH_HOLE)
    if (punchHoles_
        && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(slot) * SlotSize, SlotSize) != 0) {
        // A file system without holes keeps the space until the slot is used again.
        if (errno != EOPNOTSUPP)
            qWarning("quendal: lo spazio di un blocco del file di appoggio non si è potuto liberare: %s",
                     std::strerror(errno));
        punchHoles_ = false;
    }
#endif
    freeSlots_.push_back(slot);
#else
    Q_UNUSED(slot);
    Q_UNUSED(used);
#endif
}

bool SpillPool::openFile()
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
            reasons.append(directory + QStringLiteral(": ") + Reason(error));
            continue;
        }
        fd_ = fd;
        directory_ = directory;
        // Past the file size limit a write fails with EFBIG rather than ending the
        // process, unless someone handles the signal already.
        struct sigaction current{};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            qWarning("quendal: SIGXFSZ non si può ignorare: "
                     "il limite di dimensione dei file chiuderebbe il programma");
        return true;
    }
    writable_ = false;
    raise({SpillNotice::Kind::CannotCreate, error,
           {QStringLiteral("Non è stato possibile creare il file di appoggio per il testo ricevuto."),
            StaysInMemory()},
           reasons.join(u'\n')});
    return false;
#else
    return false;
#endif
}

void SpillPool::raise(SpillNotice notice)
{
    if (notice_)
        return;
    notice_ = std::move(notice);
    if (handler_) {
        delivered_ = true;
        handler_(*notice_);
    }
}
