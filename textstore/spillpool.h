#pragma once
// Where the blocks of the text stores live: in memory up to a budget shared by every
// store of the pool, the rest in the pool's SpillFile, read back on demand.
//
// A block is at most SlotSize bytes, known by its id. A store keeps the block
// it appends to pinned: always in memory. Every other block is in memory only while it
// is among the most recently used; when the resident blocks together pass the budget,
// the least recently used go to the file (written once, unless changed since) and their
// memory is freed. Reading a block that is only in the file brings it back (pread) into
// that same least-recently-used set; a long read (a whole field for the clipboard) reads
// straight into its destination instead, so that it does not push the others out.
//
// The writing, and the making of the file, are done on the program's BackgroundWriter,
// so that a disk that makes a write wait (it does, for a second at times, while much is
// being written, and for as long as it likes when its file system is frozen or its
// server gone) never holds up the thread that uses the stores; without one, on the pool's
// own thread. A block on its way keeps its bytes in memory, shared with the writer, so
// that reading it never waits; a change to it gives up that write. At most a quarter of
// the budget is on its way at once: when the writer is that far behind, the blocks that
// should go wait in memory for it, over the budget, and go once it catches up. Past
// BehindLimit of them the user is told, once; the text keeps coming and nothing is lost,
// but memory grows while the disk does not answer.
//
// The file is made the first time a block must go. When it cannot be made, or a write to
// it fails (the disk full, a quota, a read-only file system, the file size limit), nothing
// goes to disk any more: the blocks stay in memory, no byte is lost, and the pool raises
// one notice, in Italian, for the user. Blocks already in the file stay readable. A block
// that cannot be read back (an I/O error of the disk) is lost: it stays in memory as as
// many "?" as it had bytes, and the pool raises a notice of that too, once.
//
// Every store of a pool, and the pool, belong to the one thread that uses them; the
// writer touches only the bytes it was given and the file. The program has one pool for
// all its stores, made with its writer before the window and handed down to each field.

#include "textstore/spillfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class BackgroundWriter;

// What the user is told, once, when the disk refuses the pool's file, once when a block
// cannot be read back from it, and once when the disk falls so far behind that memory
// holds much more than the budget.
struct SpillNotice
{
    enum class Kind { CannotCreate, CannotWrite, CannotRead, DiskBehind };
    Kind kind = Kind::CannotCreate;
    int error = 0; // the errno of the failure
    QStringList lines; // what happened and what it means, one entry per line
    QString detail; // the directory or file, and the system's reason
};

struct SpillStats
{
    qint64 budget = 0;
    qint64 resident = 0; // memory of the blocks held in memory, pinned ones included
    qint64 unwritable = 0; // of which: blocks that stay in memory since the disk refused
    qint64 writing = 0; // of which: blocks on their way to the file
    qint64 behind = 0; // of which: blocks over the budget, waiting for the writer to take them
    qint64 inFlight = 0; // bytes the writer holds, of blocks still the pool's or given up since
    qint64 inFile = 0; // bytes of blocks whose only copy is in the file
    qint64 fileSize = 0; // the file's length (its holes included)
    qint64 blocks = 0; // blocks in use, wherever they are
    qint64 writes = 0; // blocks written to the file
    qint64 reads = 0; // blocks (or parts of one) read back from the file
    qint64 lost = 0; // blocks that could not be read back
    bool fileOpen = false;
    bool writable = true; // false once the disk has refused
};

class SpillPool
{
public:
    using Id = quint32;
    static constexpr qsizetype SlotSize = SpillFile::SlotSize; // the largest block
    static constexpr qint64 DefaultBudget = 64 * 1024 * 1024;
    // How much may wait in memory for a disk that is behind before the user is told: with
    // the quarter of the budget on its way, some 4 s of a pty's text at 5 MB/s received
    // (7.6 bytes of text a byte), half an hour of a 115200-baud line's.
    static constexpr qint64 DefaultBehindLimit = 128 * 1024 * 1024;

    struct Options
    {
        qint64 budget = DefaultBudget;
        // Where the file goes; empty: the cache directory, else the temporary one.
        QString directory;
        // Whether to make the file with O_TMPFILE; without it the file is created
        // under a name and unlinked at once (what happens where O_TMPFILE is refused).
        bool unnamedFile = true;
        // Where the writes are made, for the pool's whole life (the writer outlives the
        // pool); none: on the pool's thread.
        BackgroundWriter *writer = nullptr;
        qint64 behindLimit = DefaultBehindLimit;
    };

    SpillPool();
    explicit SpillPool(Options options);
    ~SpillPool();
    SpillPool(const SpillPool &) = delete;
    SpillPool &operator=(const SpillPool &) = delete;

    // A new block holding `bytes` (at most SlotSize of them), in memory.
    Id add(QByteArray bytes);
    // Gives up a hold on the block; it goes when no one holds it any more.
    void remove(Id id);
    // One more hold on the block, for a reader that keeps the text as it was (a save):
    // while it is held twice, no holder may change it, but takes its own copy first.
    void retain(Id id);
    // The block to change in place of `id`: `id` itself when the caller alone holds it,
    // else a copy of the bytes (pinned if the block was), the caller's hold on `id` given up.
    [[nodiscard]] Id unshare(Id id);
    qsizetype size(Id id) const { return qsizetype(blocks_[id].size); }
    // The block's bytes, brought back from the file if need be. The reference is good
    // until the next call that adds, reads, changes or unpins a block.
    const QByteArray &bytes(Id id)
    {
        // In memory and with nothing to record: the block appended to, or the one used last.
        const Block &block = blocks_[id];
        if (block.state == State::Pinned || block.state == State::Unwritable || id == newest_)
            return block.data;
        return fetch(id);
    }
    // Copies part of a block to `out`; a block that is only in the file is read straight
    // into `out` and not kept.
    void read(Id id, qsizetype offset, qsizetype count, char *out);
    // Changes a block in memory; its copy in the file, if any, is given up.
    template<typename Change> void change(Id id, Change &&change)
    {
        Q_ASSERT(!shares_.contains(id));
        QByteArray &data = loadForChange(id);
        const qsizetype capacity = data.capacity();
        change(data);
        changed(id, capacity);
    }
    // A pinned block stays in memory, outside the budget's reckoning of what may go.
    void setPinned(Id id, bool pinned);

    qint64 budget() const { return budget_; }
    void setBudget(qint64 budget);
    void setBehindLimit(qint64 limit) { behindLimit_ = limit; }

    // Called on the writer's thread when it has answered and the pool has not looked yet:
    // it should arrange for catchUp() on the pool's thread, and touch nothing else. Once
    // this returns, the wake set before is no longer called.
    void setAnswerWake(std::function<void()> wake);
    // Takes the writer's answers: the blocks written let go of their memory, and those
    // that waited for the writer are handed to it. Never waits.
    void catchUp() { shrink(None); }

    // Called with each notice when it is raised, inside whatever store operation met the
    // failure, so it must not touch a store: it should only arrange for the notice to be
    // shown. A notice raised before a handler is set goes to the first handler set.
    void setNoticeHandler(std::function<void(const SpillNotice &)> handler);
    // The disk's refusal, once raised.
    const std::optional<SpillNotice> &notice() const { return notice_; }

    SpillStats stats() const;
    // Waits until every block on its way to the file is there, and lets go of the memory
    // of those the budget has no room for; a refusal met meanwhile is raised.
    void settle();

private:
    enum class State : quint8 { Free, Pinned, Cached, Unwritable, Writing, InFile };
    static constexpr Id None = ~Id(0);
    // 48 bytes for every block, wherever it is: what the pool holds in memory for a block
    // in the file.
    struct Block
    {
        QByteArray data; // the bytes while in memory
        Id older = None, newer = None; // the recently-used list, Cached blocks only
        qint32 slot = -1; // the slot holding a copy in the file, or -1
        quint32 size = 0;
        State state = State::Free;
    };

    // A write's outcome, handed from the writer to the pool's thread.
    // The answer of a slot given back, which is no block's.
    static constexpr Id GiveBackDone = ~Id(0);
    void releaseSlot(qint64 slot);
    // The answer of the file's making.
    static constexpr Id OpenDone = ~Id(0) - 1;
    struct Done
    {
        Id id;
        quint64 ticket;
        qint64 slot;
        int error; // 0: written
        QByteArray data; // the bytes written, held by the writer until now
        QString reasons; // a refused making of the file: each directory tried and why
    };
    struct Answers
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::vector<Done> done;
        std::function<void()> wake;
    };

    const QByteArray &fetch(Id id);
    QByteArray &loadForChange(Id id);
    void changed(Id id, qsizetype oldCapacity);
    void makeResident(Id id);
    // A block in the file that could not be read back: it stays in memory for good, its
    // bytes replaced, and the user is told.
    void lose(Id id, int error);
    void link(Id id);
    void unlink(Id id);
    void touch(Id id);
    void linkOldest(Id id);
    // Sends least recently used blocks to the file until the budget holds, until the next
    // would be `keep`, or until the writer holds as much as it may.
    void shrink(Id keep);
    qint64 inFlightLimit() const;
    // A write on its way that no longer stands for the block: its answer frees only its slot.
    void abandonWrite(Id id);
    bool startWrite(Id id);
    // The writes that are done: their blocks are in the file now, or stay in memory for
    // good if the disk refused. With `wait`, until at least one is done.
    void collect(bool wait);
    void refused(int error);
    void askForFile();
    void fileRefused(int error, const QString &reasons);
    void raise(SpillNotice notice);

    qint64 budget_;
    SpillFile file_;

    std::vector<Block> blocks_; // by id
    std::vector<Id> freeIds_;
    Id oldest_ = None, newest_ = None;
    qint64 resident_ = 0;
    qint64 unwritable_ = 0;
    qint64 writing_ = 0;
    qint64 inFlight_ = 0;
    qint64 behind_ = 0; // over the budget, when the last shrink left it for the writer
    qint64 peakBehind_ = 0; // the most of it since the disk last caught up
    // A backlog from which the memory is given back to the system once it has gone.
    static constexpr qint64 TrimAfterBehind = 64 * 1024 * 1024;
    qint64 behindLimit_;
    qint64 inFile_ = 0;
    qint64 blockCount_ = 0;

    bool writable_ = true;
    bool fileAsked_ = false; // the writer has been asked to make the file
    bool fileOpen_ = false; // and has made it
    qint64 writes_ = 0;
    qint64 reads_ = 0;
    qint64 lost_ = 0;

    BackgroundWriter *const writer_;
    std::unique_ptr<Answers> answers_ = std::make_unique<Answers>();
    struct Pending
    {
        quint64 ticket;
        qsizetype capacity; // the memory of the bytes, which the writer shares meanwhile
    };
    std::unordered_map<Id, Pending> pending_; // the blocks on their way to the file
    std::unordered_map<Id, quint32> shares_; // the holds beyond the first, of blocks held more than once
    quint64 tickets_ = 0;
    qint64 unanswered_ = 0; // writes given to the writer, not yet collected

    std::function<void(const SpillNotice &)> handler_;
    std::optional<SpillNotice> notice_; // the disk's refusal
    bool readFailureRaised_ = false;
    bool behindRaised_ = false;
    std::vector<SpillNotice> undelivered_; // raised before a handler was set
};
