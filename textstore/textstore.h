#pragma once
// The text of a field as code-page bytes, one per character, kept in blocks of at most
// BlockSize bytes so that an append costs the size of the piece and an edit in the
// middle costs one block plus the block table. The blocks live in a SpillPool: the one
// appended to in memory, the others in memory or in the pool's file as the pool's budget
// decides. Nothing is kept for each line break: the layout finds them as it reads.

#include "textstore/spillpool.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <vector>

// A store's text as it was when taken, for a reader that takes its time (a save writes
// it block by block, between the window's events): it holds the store's blocks in their
// pool, and the store copies a block it changes while a snapshot holds it, so that the
// snapshot costs no copy of the text and keeps within the pool's budget like the rest.
// Read it on the thread that uses the store.
class TextSnapshot
{
public:
    TextSnapshot() = default;
    ~TextSnapshot();
    TextSnapshot(const TextSnapshot &) = delete;
    TextSnapshot &operator=(const TextSnapshot &) = delete;
    TextSnapshot(TextSnapshot &&other) noexcept;
    TextSnapshot &operator=(TextSnapshot &&other) noexcept;

    qsizetype size() const { return size_; }
    std::size_t blockCount() const { return ids_.size(); }
    // The bytes of one block, in order: all of them make the text.
    QByteArray block(std::size_t k) const;

private:
    friend class TextStore;
    void release();

    SpillPool *pool_ = nullptr;
    std::vector<SpillPool::Id> ids_;
    qsizetype size_ = 0;
};

class TextStore
{
public:
    static constexpr qsizetype BlockSize = SpillPool::SlotSize;

    // A store in `pool`, which must outlive it.
    explicit TextStore(SpillPool &pool);
    ~TextStore();
    TextStore(const TextStore &other);
    TextStore &operator=(const TextStore &other);
    TextStore(TextStore &&other) noexcept;
    TextStore &operator=(TextStore &&other) noexcept;

    qsizetype size() const { return size_; }
    quint8 at(qsizetype position) const;
    QByteArray bytes() const { return mid(0, size_); }
    QByteArray mid(qsizetype position, qsizetype count) const;
    // The text as it is now, kept as it is whatever the store does next, at the cost of
    // no copy: see TextSnapshot.
    TextSnapshot snapshot() const;
    bool equals(QByteArrayView bytes) const;
    bool rangeEquals(qsizetype position, QByteArrayView bytes) const;

    void assign(QByteArrayView bytes);
    void append(QByteArrayView bytes);
    // Replaces `count` characters from `position` with `bytes`.
    void replace(qsizetype position, qsizetype count, QByteArrayView bytes);

    // Whether a line break (CR LF) starts at `position`.
    bool isBreakAt(qsizetype position) const;

private:
    // 16 bytes for every block, and the pool's: together some 0.02 % of the text.
    struct Block
    {
        qsizetype start = 0; // where it begins in the text
        SpillPool::Id id = 0;
        char first = 0; // its first and last bytes, so that a break across two
        char last = 0; // blocks is seen without reading either
    };

    std::size_t blockOf(qsizetype position) const;
    bool crossesAfter(std::size_t block) const;
    static Block described(SpillPool::Id id, const QByteArray &data);
    void release();
    void copyFrom(const TextStore &other);
    void renumber(std::size_t fromBlock);
    void pinTail();
    // Makes the block the store's own before it is changed, if a snapshot holds it too.
    void own(Block &entry);
    void appendBlocks(QByteArrayView bytes);
    void insertBlocks(std::size_t at, QByteArrayView bytes);
    void eraseRange(qsizetype position, qsizetype count);
    void insertAt(qsizetype position, QByteArrayView bytes);
    void mergeAround(std::size_t block);
    // Copies part of the text to `out`; a long read goes around the pool's cache.
    void copyOut(qsizetype position, qsizetype count, char *out) const;

    SpillPool *pool_;
    std::vector<Block> blocks_;
    qsizetype size_ = 0;
    SpillPool::Id pinned_ = 0;
    bool hasPinned_ = false;
};
