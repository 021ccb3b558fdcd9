// Saving: QSaveFile for an all-or-nothing write, on the background writer, of a text as it
// was when asked. The writer's side and the store's side share one Writing: the writer
// touches the file, both touch the counts under its mutex.
#include "textstore/textsave.h"

#include "textstore/backgroundwriter.h"

#include <QMetaObject>
#include <QSaveFile>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// The file's failure as the system gave it: Qt has no text of its own for a write the
// system refused while the file was being flushed or committed (a full disk, the file
// size limit), and says "Unknown error"; the errno of that call says what happened.
QString FailureReason(const QFileDevice &file, int systemError)
{
    if (file.error() == QFileDevice::NoError || file.error() == QFileDevice::UnspecifiedError
        || file.errorString() == QLatin1String("Unknown error")) {
        if (systemError != 0)
            return QString::fromLocal8Bit(std::strerror(systemError));
    }
    return file.errorString();
}

// Waits for `ready` until `deadline`; the latest time point waits without a bound.
template<typename Ready>
bool WaitUntil(std::condition_variable &told, std::unique_lock<std::mutex> &lock,
               std::chrono::steady_clock::time_point deadline, Ready ready)
{
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        told.wait(lock, ready);
        return true;
    }
    return told.wait_until(lock, deadline, ready);
}

} // namespace

struct TextSave::Writing
{
    QString path;
    std::unique_ptr<QSaveFile> file; // the writer's

    std::mutex mutex;
    std::condition_variable room; // told when what waits falls below the limit
    qint64 waiting = 0; // bytes handed over, not yet written
    std::optional<QString> failure;
    bool failed = false;
    bool starved = false; // the store's side stopped for room, and waits to be asked
    bool done = false; // committed or failed; `room` is told then too
    QObject *owner = nullptr; // where to ask; none once the save is gone

    void open()
    {
        file = std::make_unique<QSaveFile>(path);
        errno = 0;
        if (!file->open(QIODevice::WriteOnly))
            fail(FailureReason(*file, errno));
    }
    void write(const QByteArray &bytes)
    {
        errno = 0;
        if (!hasFailed() && file->write(bytes) != bytes.size())
            fail(FailureReason(*file, errno));
        const std::lock_guard lock(mutex);
        waiting -= bytes.size();
        if (waiting < InFlightLimit) {
            room.notify_all();
            if (starved && owner) {
                starved = false;
                QMetaObject::invokeMethod(owner, "feed", Qt::QueuedConnection);
            }
        }
    }
    void finish()
    {
        errno = 0;
        if (!hasFailed() && !file->commit())
            fail(FailureReason(*file, errno));
        file.reset(); // without a commit, nothing of the write stays
    }
    void fail(const QString &reason)
    {
        file->cancelWriting();
        const std::lock_guard lock(mutex);
        failure = reason;
        failed = true;
    }
    bool hasFailed()
    {
        const std::lock_guard lock(mutex);
        return failed;
    }
};

std::optional<QString> SaveBytesToFile(QByteArrayView bytes, const QString &path)
{
    // The same steps as a field's save, on this thread.
    TextSave::Writing writing;
    writing.path = path;
    writing.open();
    writing.write(QByteArray::fromRawData(bytes.data(), bytes.size()));
    writing.finish();
    const std::lock_guard lock(writing.mutex);
    return writing.failure;
}

TextSave::TextSave(TextSnapshot text, const QString &path, BackgroundPost post, Finished finished, QObject *parent)
    : QObject(parent), text_(std::move(text)), writing_(std::make_shared<Writing>()), finished_(std::move(finished)),
      post_(std::move(post))
{
    writing_->path = path;
    writing_->owner = this;
    RunOn(post_, [writing = writing_] { writing->open(); });
    feed();
}

TextSave::~TextSave()
{
    // The writer's tasks ask this object no more; what they asked before goes with it.
    const std::lock_guard lock(writing_->mutex);
    writing_->owner = nullptr;
}

void TextSave::feed()
{
    qsizetype handed = 0;
    for (;;) {
        if (next_ >= text_.blockCount() || handed >= TurnLimit)
            break;
        {
            const std::lock_guard lock(writing_->mutex);
            if (writing_->failed)
                break;
            if (writing_->waiting >= InFlightLimit) {
                // The writer asks again once it has made room.
                writing_->starved = true;
                return;
            }
        }
        handed += handOne();
    }
    if (next_ < text_.blockCount() && !writing_->hasFailed()) {
        // The rest in the next turn, after the window's events.
        QTimer::singleShot(0, this, [this] { feed(); });
        return;
    }
    end();
}

bool TextSave::finishBy(std::chrono::steady_clock::time_point deadline)
{
    while (next_ < text_.blockCount()) {
        {
            std::unique_lock lock(writing_->mutex);
            if (!WaitUntil(writing_->room, lock, deadline,
                           [this] { return writing_->failed || writing_->waiting < InFlightLimit; }))
                return false;
            if (writing_->failed)
                break;
        }
        handOne();
    }
    end();
    std::unique_lock lock(writing_->mutex);
    return WaitUntil(writing_->room, lock, deadline, [this] { return writing_->done; });
}

QString TextSave::path() const
{
    return writing_->path;
}

qsizetype TextSave::handOne()
{
    QByteArray bytes = text_.block(next_++);
    const qsizetype size = bytes.size();
    {
        const std::lock_guard lock(writing_->mutex);
        writing_->waiting += size;
    }
    RunOn(post_, [writing = writing_, bytes = std::move(bytes)] { writing->write(bytes); });
    return size;
}

void TextSave::end()
{
    if (ended_)
        return;
    ended_ = true;
    text_ = TextSnapshot(); // the blocks are the store's alone again
    RunOn(post_, [writing = writing_] {
        writing->finish();
        const std::lock_guard lock(writing->mutex);
        writing->done = true;
        writing->room.notify_all();
        if (writing->owner)
            QMetaObject::invokeMethod(writing->owner, "writerFinished", Qt::QueuedConnection);
    });
}

void TextSave::writerFinished()
{
    std::optional<QString> failure;
    {
        const std::lock_guard lock(writing_->mutex);
        failure = writing_->failure;
    }
    if (finished_)
        finished_(failure);
    deleteLater();
}
