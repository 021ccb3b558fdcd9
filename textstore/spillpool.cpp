// The blocks of the text stores, in memory up to a budget and in the pool's SpillFile
// beyond it, with the least recently used going first.
#include "textstore/spillpool.h"

#include "textstore/backgroundwriter.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstring>
#include <utility>

namespace {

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
        return QStringLiteral(
            "La quota del disco è esaurita: il testo ricevuto non può più andare nel file di appoggio.");
#endif
    case EFBIG:
        return QStringLiteral("Il file di appoggio del testo ricevuto ha raggiunto la dimensione massima consentita.");
    case EROFS:
        return QStringLiteral("Il disco del file di appoggio del testo ricevuto è diventato di sola lettura.");
    default:
        return QStringLiteral("Errore di scrittura nel file di appoggio del testo ricevuto.");
    }
}

} // namespace

SpillPool::SpillPool() : SpillPool(Options{})
{}

SpillPool::SpillPool(Options options)
    : budget_(std::max<qint64>(0, options.budget)), file_(std::move(options.directory), options.unnamedFile),
      behindLimit_(options.behindLimit), writer_(options.writer)
{
#if !defined(Q_OS_UNIX)
    // No file here: every block stays in memory, as it would without a pool.
    writable_ = false;
#endif
}

SpillPool::~SpillPool()
{
    // The writer's tasks tell answers_; none may be left when it goes.
    while (unanswered_ > 0)
        collect(true);
}

void SpillPool::setAnswerWake(std::function<void()> wake)
{
    const std::lock_guard lock(answers_->mutex);
    answers_->wake = std::move(wake);
}

SpillPool::Id SpillPool::add(QByteArray bytes)
{
    Q_ASSERT(bytes.size() <= SlotSize);
    Id id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = Id(blocks_.size());
        blocks_.emplace_back();
    }
    Block &block = blocks_[id];
    block.size = quint32(bytes.size());
    block.slot = -1;
    block.data = std::move(bytes);
    block.state = State::Cached;
    resident_ += block.data.capacity();
    ++blockCount_;
    link(id);
    shrink(id);
    return id;
}

void SpillPool::retain(Id id)
{
    Q_ASSERT(blocks_[id].state != State::Free);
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
    const bool pinned = blocks_[id].state == State::Pinned;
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
    Block &block = blocks_[id];
    switch (block.state) {
    case State::Cached:
        unlink(id);
        resident_ -= block.data.capacity();
        break;
    case State::Pinned:
        resident_ -= block.data.capacity();
        break;
    case State::Writing:
        // The writer's share of its bytes goes with the answer, which counts for nothing.
        abandonWrite(id);
        resident_ -= block.data.capacity();
        break;
    case State::Unwritable:
        resident_ -= block.data.capacity();
        unwritable_ -= block.data.capacity();
        break;
    case State::InFile:
        inFile_ -= block.size;
        break;
    case State::Free:
        Q_ASSERT(false);
        return;
    }
    if (block.slot >= 0)
        releaseSlot(block.slot);
    block = Block{};
    --blockCount_;
    freeIds_.push_back(id);
}

const QByteArray &SpillPool::fetch(Id id)
{
    Block &block = blocks_[id];
    if (block.state == State::Cached)
        touch(id);
    else if (block.state == State::InFile)
        makeResident(id);
    return blocks_[id].data;
}

void SpillPool::read(Id id, qsizetype offset, qsizetype count, char *out)
{
    Q_ASSERT(offset >= 0 && count >= 0 && offset + count <= size(id));
    Block &block = blocks_[id];
    if (block.state == State::InFile) {
        if (const int error = file_.read(block.slot, offset, count, out)) {
            lose(id, error);
            std::memcpy(out, blocks_[id].data.constData() + offset, std::size_t(count));
            return;
        }
        ++reads_;
        return;
    }
    if (block.state == State::Cached)
        touch(id);
    std::memcpy(out, block.data.constData() + offset, std::size_t(count));
}

QByteArray &SpillPool::loadForChange(Id id)
{
    Block &block = blocks_[id];
    if (block.state == State::InFile) {
        makeResident(id);
    } else if (block.state == State::Cached) {
        touch(id);
    } else if (block.state == State::Writing) {
        // The change makes the pool's bytes its own (the writer keeps what it was given),
        // and the copy on its way stands for nothing.
        abandonWrite(id);
        block.state = State::Cached;
        link(id);
    }
    return blocks_[id].data;
}

void SpillPool::changed(Id id, qsizetype oldCapacity)
{
    Block &block = blocks_[id];
    Q_ASSERT(block.data.size() <= SlotSize);
    // An insert may leave more room than a block can use.
    if (block.data.capacity() > SlotSize)
        block.data.squeeze();
    block.size = quint32(block.data.size());
    const qsizetype grown = block.data.capacity() - oldCapacity;
    resident_ += grown;
    if (block.state == State::Unwritable)
        unwritable_ += grown;
    // The copy in the file no longer holds these bytes.
    if (block.slot >= 0) {
        releaseSlot(block.slot);
        block.slot = -1;
    }
    if (block.state == State::Cached)
        shrink(id);
}

void SpillPool::setPinned(Id id, bool pinned)
{
    if (pinned) {
        Block &block = blocks_[id];
        if (block.state == State::Pinned)
            return;
        if (block.state == State::InFile)
            makeResident(id);
        if (block.state == State::Writing)
            abandonWrite(id); // a pinned block changes: its copy would soon stand for nothing
        else if (block.state == State::Cached)
            unlink(id);
        else if (block.state == State::Unwritable)
            unwritable_ -= block.data.capacity();
        block.state = State::Pinned;
        return;
    }
    Block &block = blocks_[id];
    if (block.state != State::Pinned)
        return;
    if (!writable_ && block.slot < 0) {
        block.state = State::Unwritable;
        unwritable_ += block.data.capacity();
        return;
    }
    block.state = State::Cached;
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
    if (!handler_)
        return;
    for (const SpillNotice &notice : std::exchange(undelivered_, {}))
        handler_(notice);
}

SpillStats SpillPool::stats() const
{
    SpillStats stats;
    stats.budget = budget_;
    stats.resident = resident_;
    stats.unwritable = unwritable_;
    stats.writing = writing_;
    stats.behind = behind_;
    stats.inFlight = inFlight_;
    stats.inFile = inFile_;
    stats.fileSize = file_.size();
    stats.blocks = blockCount_;
    stats.writes = writes_;
    stats.reads = reads_;
    stats.lost = lost_;
    stats.fileOpen = fileOpen_;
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
    Block &block = blocks_[id];
    Q_ASSERT(block.state == State::InFile);
    // Room first, so that what comes in is not what goes out.
    resident_ += block.size;
    shrink(None);
    resident_ -= block.size;
    Block &loaded = blocks_[id];
    QByteArray data(qsizetype(loaded.size), Qt::Uninitialized);
    if (const int error = file_.read(loaded.slot, 0, data.size(), data.data())) {
        lose(id, error);
        return;
    }
    ++reads_;
    loaded.data = std::move(data);
    loaded.state = State::Cached;
    resident_ += loaded.data.capacity();
    inFile_ -= loaded.size;
    link(id);
}

void SpillPool::lose(Id id, int error)
{
    Block &block = blocks_[id];
    Q_ASSERT(block.state == State::InFile);
    inFile_ -= block.size;
    releaseSlot(block.slot);
    block.slot = -1;
    // What stands for the bytes that are gone: the text keeps its length, so that what
    // comes after them is where it was.
    block.data = QByteArray(qsizetype(block.size), '?');
    block.state = State::Unwritable;
    resident_ += block.data.capacity();
    unwritable_ += block.data.capacity();
    ++lost_;
    raise({SpillNotice::Kind::CannotRead,
           error,
           {QStringLiteral("Una parte del testo conservato nel file di appoggio non si è potuta rileggere."),
            QStringLiteral("Al suo posto il campo mostra dei \"?\": quei caratteri non sono quelli ricevuti.")},
           file_.directory() + QStringLiteral(": ") + SystemReason(error)});
}

void SpillPool::link(Id id)
{
    Block &block = blocks_[id];
    block.older = newest_;
    block.newer = None;
    if (newest_ != None)
        blocks_[newest_].newer = id;
    else
        oldest_ = id;
    newest_ = id;
}

void SpillPool::linkOldest(Id id)
{
    Block &block = blocks_[id];
    block.newer = oldest_;
    block.older = None;
    if (oldest_ != None)
        blocks_[oldest_].older = id;
    else
        newest_ = id;
    oldest_ = id;
}

void SpillPool::unlink(Id id)
{
    Block &block = blocks_[id];
    if (block.older != None)
        blocks_[block.older].newer = block.newer;
    else
        oldest_ = block.newer;
    if (block.newer != None)
        blocks_[block.newer].older = block.older;
    else
        newest_ = block.older;
    block.older = block.newer = None;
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
    collect(false);
    behind_ = 0;
    while (resident_ - unwritable_ - writing_ > budget_ && oldest_ != None && oldest_ != keep) {
        const Id victim = oldest_;
        Block &block = blocks_[victim];
        if (block.slot >= 0) {
            // Its copy in the file is whole: the memory can go now.
            unlink(victim);
            resident_ -= block.data.capacity();
            inFile_ += block.size;
            block.data = QByteArray();
            block.state = State::InFile;
            continue;
        }
        // The disk is behind: the rest waits in memory, in its order, for the writer's
        // next answer.
        if (writable_ && inFlight_ >= inFlightLimit()) {
            behind_ = resident_ - unwritable_ - writing_ - budget_;
            break;
        }
        unlink(victim);
        if (!startWrite(victim)) {
            // The disk said no: this block stays in memory, outside the budget.
            block.state = State::Unwritable;
            unwritable_ += block.data.capacity();
        }
    }
    peakBehind_ = std::max(peakBehind_, behind_);
    if (behind_ == 0 && peakBehind_ >= TrimAfterBehind) {
        // The disk has caught up with a large backlog: the allocator keeps the memory it
        // was (hundreds of MB after a long stall) unless asked to give it back. Asked on
        // the writer, so that the walk over the heap does not hold the window's thread.
        peakBehind_ = 0;
#if defined(__GLIBC__)
        RunOn(writer_, [] { ::malloc_trim(0); });
#endif
    }
    if (!behindRaised_ && behind_ > behindLimit_) {
        behindRaised_ = true;
        raise({SpillNotice::Kind::DiskBehind,
               0,
               {QStringLiteral("Il disco non tiene il passo con il testo ricevuto: più di %1 MB aspettano in "
                               "memoria di andare nel file di appoggio.")
                    .arg(behindLimit_ >> 20),
                QStringLiteral("La ricezione continua e non si perde nulla, ma finché il disco non risponde la "
                               "memoria usata cresce.")},
               fileOpen_ ? file_.directory() : QString()});
    }
}

qint64 SpillPool::inFlightLimit() const
{
    // 16 MB with the usual budget: seconds of a serial line's text, a fraction of one of
    // a pty's flat out.
    return std::max<qint64>(budget_ / 4, 4 * SlotSize);
}

void SpillPool::abandonWrite(Id id)
{
    const auto it = pending_.find(id);
    writing_ -= it->second.capacity;
    pending_.erase(it);
}

namespace {

void Answer(auto &answers, auto &&done)
{
    // The wake under the lock, so that once setAnswerWake has changed it the old one is
    // never called.
    const std::lock_guard lock(answers.mutex);
    if (answers.done.empty() && answers.wake)
        answers.wake();
    answers.done.push_back(std::forward<decltype(done)>(done));
    answers.ready.notify_one();
}

} // namespace

bool SpillPool::startWrite(Id id)
{
    if (!writable_)
        return false;
    if (!fileAsked_)
        askForFile();
    const qint64 slot = file_.takeSlot();
    Block &block = blocks_[id];
    const quint64 ticket = ++tickets_;
    const qsizetype capacity = block.data.capacity();
    pending_[id] = {ticket, capacity};
    ++unanswered_;
    block.state = State::Writing;
    writing_ += capacity;
    inFlight_ += capacity;
    // The bytes are shared with the writer, not moved: they stay readable here meanwhile.
    RunOn(writer_,
          [file = &file_, answers = answers_.get(), done = Done{id, ticket, slot, 0, block.data, {}}]() mutable {
              done.error = file->write(done.slot, done.data.constData(), done.data.size());
              Answer(*answers, std::move(done));
          });
    return true;
}

void SpillPool::askForFile()
{
    // The file is made on the writer, before the first write, as a write is: making it
    // may wait on the disk too. The writes asked meanwhile go to it once it is there.
    fileAsked_ = true;
    ++unanswered_;
    RunOn(writer_, [file = &file_, answers = answers_.get()] {
        const std::optional<SpillFile::OpenFailure> failure = file->open();
        Answer(*answers,
               Done{OpenDone, 0, -1, failure ? failure->error : 0, {}, failure ? failure->reasons : QString()});
    });
}

void SpillPool::releaseSlot(qint64 slot)
{
    const SpillFile::SlotRelease release = file_.releaseSlot(slot);
    // Answered as a write is, so that the pool does not go, nor change writers, before it
    // has run.
    ++unanswered_;
    RunOn(writer_, [file = &file_, answers = answers_.get(), release] {
        file->giveBack(release);
        Answer(*answers, Done{GiveBackDone, 0, release.slot, 0, {}, {}});
    });
}

void SpillPool::collect(bool wait)
{
    if (unanswered_ == 0)
        return;
    std::vector<Done> answered;
    {
        std::unique_lock lock(answers_->mutex);
        if (wait)
            answers_->ready.wait(lock, [this] { return !answers_->done.empty(); });
        answered = std::exchange(answers_->done, {});
    }
    for (Done &done : answered) {
        --unanswered_;
        if (done.id == GiveBackDone)
            continue;
        if (done.id == OpenDone) {
            if (done.error == 0)
                fileOpen_ = true;
            else
                fileRefused(done.error, done.reasons);
            continue;
        }
        inFlight_ -= done.data.capacity();
        const auto it = pending_.find(done.id);
        if (it == pending_.end() || it->second.ticket != done.ticket) {
            // The block went while it was written: its bytes go now, and its slot.
            releaseSlot(done.slot);
            if (done.error != 0)
                refused(done.error);
            continue;
        }
        writing_ -= it->second.capacity;
        pending_.erase(it);
        Block &block = blocks_[done.id];
        done.data = QByteArray(); // the block's bytes are the pool's alone again
        if (done.error != 0) {
            releaseSlot(done.slot);
            refused(done.error);
            unwritable_ += block.data.capacity();
            block.state = State::Unwritable;
            continue;
        }
        block.slot = qint32(done.slot);
        ++writes_;
        // Back with the least recently used, whose memory goes first.
        block.state = State::Cached;
        linkOldest(done.id);
    }
}

void SpillPool::refused(int error)
{
    if (!fileOpen_)
        return; // the writes behind a file that could not be made: that was told
    writable_ = false;
    raise({SpillNotice::Kind::CannotWrite,
           error,
           {WriteFailure(error), StaysInMemory()},
           file_.directory() + QStringLiteral(": ") + SystemReason(error)});
}

void SpillPool::fileRefused(int error, const QString &reasons)
{
    writable_ = false;
    raise({SpillNotice::Kind::CannotCreate,
           error,
           {QStringLiteral("Non è stato possibile creare il file di appoggio per il testo ricevuto."), StaysInMemory()},
           reasons});
}

void SpillPool::raise(SpillNotice notice)
{
    // One of each: the disk's refusal, and a block that could not be read back; the
    // disk behind is told by its caller once.
    if (notice.kind == SpillNotice::Kind::CannotRead) {
        if (readFailureRaised_)
            return;
        readFailureRaised_ = true;
    } else if (notice.kind != SpillNotice::Kind::DiskBehind) {
        if (notice_)
            return;
        notice_ = notice;
    }
    if (handler_)
        handler_(notice);
    else
        undelivered_.push_back(std::move(notice));
}
