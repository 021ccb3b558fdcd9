#include "sessionlog/sessionlog.h"

#include "sessionlog/csvformat.h"
#include "sessionlog/logfile.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

// One recording's state, shared by the window's thread and the writer's tasks; the last
// task to hold it closes the file.
struct SessionLog::Recording
{
    ~Recording()
    {
#if defined(Q_OS_UNIX)
        if (fd >= 0)
            ::close(fd);
#endif
    }

    // What one batch takes, at most (and a little more for the last entry), and what an
    // entry is counted beside its bytes.
    static constexpr qint64 BatchBytes = 1 << 20;
    static constexpr qint64 EntryOverhead = 64;
    // A backlog of this much, once written, has its memory given back to the system.
    static constexpr qint64 TrimAfterWaiting = 4 << 20;

    int fd = -1;
    LogKind kind = LogKind::Timed;
    QString path;
    SessionLog::Post post;
    QByteArray out; // the writer's, reused from batch to batch
    bool headerDue = false; // a table's: its first row, when the file is empty, by the first batch

    std::mutex mutex;
    std::deque<LogEntry> waiting; // handed over, not yet taken by the writer
    qint64 waitingBytes = 0;
    qint64 peakWaitingBytes = 0; // since the backlog was last given back
    // Handed over and not yet in the file: those waiting and those of the batch being
    // written.
    qint64 unwrittenEntries = 0;
    qint64 unwrittenBytes = 0;
    bool taskPosted = false;
    bool ended = false; // stopped, by the window or by a failure
    SessionLog *owner = nullptr; // read under `mutex`, cleared when the log goes

    // On the writer's thread: the entries waiting, formatted and written, a batch at a
    // time; a batch that leaves more waiting posts the next one behind whatever else the
    // writer has to do (the fields' blocks, a save). Gives the failure's text, if a write
    // failed.
    std::optional<QString> writeBatch(const std::shared_ptr<Recording> &self)
    {
        std::deque<LogEntry> taken;
        qint64 takenBytes = 0;
        {
            const std::lock_guard lock(mutex);
            qint64 bytes = 0;
            while (!waiting.empty() && bytes < BatchBytes) {
                bytes += waiting.front().bytes.size() + EntryOverhead;
                takenBytes += waiting.front().bytes.size();
                taken.push_back(std::move(waiting.front()));
                waiting.pop_front();
            }
            waitingBytes -= bytes;
        }
        // Written a piece of about BatchBytes at a time, each of whole lines, so that the
        // formatted text held stays near that size whatever the batch holds.
        std::optional<QString> failed;
        if (out.capacity() < 2 * BatchBytes)
            out.reserve(2 * BatchBytes);
        out.resize(0);
        if (headerDue) {
            headerDue = false;
            if (fileIsEmpty())
                out.append(CsvFileStart());
        }
        for (const LogEntry &entry : taken) {
            if (kind == LogKind::Timed)
                AppendLogLine(entry, out);
            else if (kind == LogKind::Csv)
                AppendCsvRow(entry, out);
            else if (entry.direction == LogDirection::Received)
                out.append(entry.bytes);
            if (out.size() >= BatchBytes) {
                failed = writeAll(out);
                out.resize(0);
                if (failed)
                    break;
            }
        }
        if (!failed && !out.isEmpty())
            failed = writeAll(out);
        if (out.capacity() > 4 * BatchBytes)
            out = QByteArray();
        const qint64 takenEntries = qint64(taken.size());
        taken.clear();
        bool more = false;
        bool trim = false;
        {
            const std::lock_guard lock(mutex);
            unwrittenEntries -= takenEntries;
            unwrittenBytes -= takenBytes;
            if (failed) {
                ended = true;
                waiting.clear();
                waitingBytes = 0;
                unwrittenEntries = 0;
                unwrittenBytes = 0;
            }
            more = !waiting.empty();
            taskPosted = more;
            if (!more && peakWaitingBytes >= TrimAfterWaiting) {
                peakWaitingBytes = 0;
                trim = true;
            }
        }
#if defined(__GLIBC__)
        // A large backlog written: the allocator keeps the memory its entries took unless
        // asked to give it back.
        if (trim)
            ::malloc_trim(0);
#else
        (void)trim; // the other allocators give memory back by themselves
#endif
        if (more)
            post([self] { self->runBatch(self); });
        return failed;
    }

    // A batch, and the failure told to the window's thread, once.
    void runBatch(const std::shared_ptr<Recording> &self)
    {
        const std::optional<QString> failed = writeBatch(self);
        if (!failed)
            return;
        const std::lock_guard lock(mutex);
        if (SessionLog *log = owner)
            QMetaObject::invokeMethod(
                log,
                [log, self, problem = *failed] {
                    if (log->recording_ == self)
                        log->tellStopped(problem);
                },
                Qt::QueuedConnection);
    }

    bool fileIsEmpty() const
    {
#if defined(Q_OS_UNIX)
        struct stat status
        {};
        return ::fstat(fd, &status) == 0 && status.st_size == 0;
#else
        return true;
#endif
    }

    // Writes `bytes` whole, or gives why not; a timed log or a table is then cut back to
    // the end of the last whole line written, so that the file never ends inside an entry.
    std::optional<QString> writeAll(QByteArrayView bytes) const
    {
#if defined(Q_OS_UNIX)
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                const int error = written < 0 ? errno : ENOSPC;
                QString problem = QStringLiteral("%1: il sistema ha rifiutato la scrittura: %2")
                                      .arg(path, QString::fromLocal8Bit(std::strerror(error)));
                if (kind != LogKind::Raw)
                    cutBackToLastLine(bytes.first(done), problem);
                return problem;
            }
            done += written;
        }
#else
        Q_UNUSED(bytes);
#endif
        return std::nullopt;
    }

#if defined(Q_OS_UNIX)
    // `written`, the start of a batch of whole lines, is at the file's end: what follows
    // its last line end goes.
    void cutBackToLastLine(QByteArrayView written, QString &problem) const
    {
        const qsizetype lineEnd = written.lastIndexOf('\n');
        const qsizetype torn = written.size() - (lineEnd + 1);
        if (torn == 0)
            return;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < torn || ::ftruncate(fd, end - torn) != 0)
            problem += QStringLiteral("; l'ultima riga è rimasta a metà: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(end < torn ? EINVAL : errno)));
    }
#endif
};

SessionLog::SessionLog(Post post, QObject *parent) : QObject(parent), post_(std::move(post))
{
    handOver_.setSingleShot(true);
    handOver_.setInterval(HandOverDelay);
    connect(&handOver_, &QTimer::timeout, this, &SessionLog::handOver);
}

SessionLog::~SessionLog()
{
    stop();
}

std::optional<QString> SessionLog::start(const QString &path, LogKind kind)
{
    stop();
    return start(OpenLogFile(path), kind);
}

std::optional<QString> SessionLog::start(LogFileOpened opened, LogKind kind)
{
    stop();
    if (opened.fd < 0)
        return opened.problem;
    const QString path = opened.path;
    auto recording = std::make_shared<Recording>();
    recording->fd = opened.fd;
    recording->kind = kind;
    recording->path = path;
    recording->owner = this;
    recording->post = post_;
    recording_ = std::move(recording);
    path_ = path;
    kind_ = recording_->kind;
    file_ = opened.id;
    if (kind == LogKind::Csv) {
        // The first row goes at once, entries or not.
        recording_->headerDue = true;
        recording_->taskPosted = true;
        post_([recording = recording_] { recording->runBatch(recording); });
    }
    return std::nullopt;
}

void SessionLog::stop()
{
    if (!recording_)
        return;
    handOver();
    {
        const std::lock_guard lock(recording_->mutex);
        recording_->ended = true;
        recording_->owner = nullptr;
    }
    // The file closes with the last task that holds the recording: what was handed over
    // is written first.
    std::erase_if(earlier_, [](const std::weak_ptr<Recording> &earlier) { return earlier.expired(); });
    earlier_.push_back(recording_);
    recording_.reset();
    path_.clear();
}

bool SessionLog::recording() const
{
    return recording_ != nullptr;
}

QString SessionLog::path() const
{
    return path_;
}

LogKind SessionLog::kind() const
{
    return kind_;
}

void SessionLog::record(LogEntry entry)
{
    if (!recording_)
        return;
    if (kind_ == LogKind::Raw && (entry.direction != LogDirection::Received || entry.bytes.isEmpty()))
        return;
    // A chunk read in a larger block would keep all of it while it waits.
    if (entry.bytes.capacity() > entry.bytes.size() + Recording::EntryOverhead)
        entry.bytes.squeeze();
    const std::shared_ptr<Recording> recording = recording_;
    bool post = false;
    bool behind = false;
    {
        const std::lock_guard lock(recording->mutex);
        if (recording->ended)
            return;
        recording->waitingBytes += entry.bytes.size() + Recording::EntryOverhead;
        if (recording->waitingBytes > PendingLimit) {
            behind = true;
            recording->ended = true;
            recording->waiting.clear();
            recording->waitingBytes = 0;
            recording->unwrittenEntries = 0;
            recording->unwrittenBytes = 0;
        } else {
            recording->peakWaitingBytes = std::max(recording->peakWaitingBytes, recording->waitingBytes);
            ++recording->unwrittenEntries;
            recording->unwrittenBytes += entry.bytes.size();
            recording->waiting.push_back(std::move(entry));
            // A batch's worth goes at once; less waits for the hand-over, so that the
            // writer is woken once for many entries, not for each.
            post = !recording->taskPosted && recording->waitingBytes >= Recording::BatchBytes;
            recording->taskPosted = recording->taskPosted || post;
        }
    }
    if (behind) {
        const QString problem =
            QStringLiteral("%1: la scrittura su disco non tiene il passo con i dati ricevuti.").arg(recording->path);
        recording_.reset();
        path_.clear();
        emit stopped(problem);
        return;
    }
    if (post)
        post_([recording] { recording->runBatch(recording); });
    else if (!handOver_.isActive())
        handOver_.start();
}

void SessionLog::handOver()
{
    if (!recording_)
        return;
    const std::shared_ptr<Recording> recording = recording_;
    {
        const std::lock_guard lock(recording->mutex);
        if (recording->taskPosted || recording->waiting.empty())
            return;
        recording->taskPosted = true;
    }
    post_([recording] { recording->runBatch(recording); });
}

std::vector<SessionLog::Unwritten> SessionLog::unwritten() const
{
    std::vector<Unwritten> tails;
    auto add = [&tails](const std::shared_ptr<Recording> &recording) {
        if (!recording)
            return;
        const std::lock_guard lock(recording->mutex);
        if (recording->unwrittenEntries > 0)
            tails.push_back({recording->path, recording->unwrittenEntries, recording->unwrittenBytes});
    };
    for (const std::weak_ptr<Recording> &earlier : earlier_)
        add(earlier.lock());
    add(recording_);
    return tails;
}

void SessionLog::tellStopped(const QString &problem)
{
    recording_.reset();
    path_.clear();
    emit stopped(problem);
}
