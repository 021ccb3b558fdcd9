#pragma once
// The text of a field as code-page bytes, one per character, kept in blocks of at most
// BlockSize bytes so that an append costs the size of the piece and an edit in the
// middle costs one block plus the block table. The blocks live in a SpillPool: the one
// appended to in memory, the others in memory or in the pool's file as the pool's budget
// decides. The line breaks (a CR immediately followed by an LF), which split the text
// into paragraphs, are not listed one by one: each block counts those whose CR it holds,
// and the rest is found by scanning one block.

#include "textstore/spillpool.h"

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstddef>
#include <vector>

// A store's text as it was when taken, for a reader that takes its time (a save writes
// it piece by piece, between the window's events): it holds the store's blocks in their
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
    std::size_t pieceCount() const { return chunks_.size(); }
    // The bytes of one piece (a block), in order: all of them make the text.
    QByteArray piece(std::size_t k) const;

private:
    friend class TextStore;
    void release();

    SpillPool *pool_ = nullptr;
    std::vector<SpillPool::Id> chunks_;
    qsizetype size_ = 0;
};

class TextStore
{
public:
    static constexpr qsizetype BlockSize = SpillPool::SlotSize;

    // A store in the process's shared pool, or in the given one (which must outlive it).
    TextStore();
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

    // Paragraphs: the text between line breaks; a text without a break is one paragraph.
    // Each of these costs a search of the block table and a scan of at most one block;
    // looking up the paragraphs in turn, as a layout or a paint does, scans each byte
    // about once.
    qsizetype paragraphCount() const { return breakCount_ + 1; }
    qsizetype paragraphStart(qsizetype paragraph) const;
    // Where the paragraph's own characters end: its line break, or the end of the text.
    qsizetype paragraphEnd(qsizetype paragraph) const;
    // The paragraph holding `position`; a position between a CR and its LF belongs to
    // the paragraph that the break ends.
    qsizetype paragraphOf(qsizetype position) const;
    // Whether a line break (CR LF) starts at `position`.
    bool isBreakAt(qsizetype position) const;

private:
    // 32 bytes for every block, and the pool's 40: together some 0.03 % of the text.
    struct Block
    {
        qsizetype start = 0;        // where it begins in the text
        qsizetype breaksBefore = 0; // breaks whose CR is in an earlier block
        SpillPool::Id chunk = 0;
        quint32 inner = 0;          // breaks whose CR and LF are both in it
        char first = 0;             // its first and last bytes, so that a break across
        char last = 0;              // two blocks is seen without reading either
    };
    static_assert(sizeof(void *) != 8 || sizeof(Block) == 32);
    // A break found by a lookup, kept because the next lookup is often the same or the
    // next one.
    struct Found
    {
        qsizetype index = -1;
        qsizetype position = 0;
        std::size_t block = 0;
    };

    std::size_t blockOf(qsizetype position) const;
    std::size_t blockOfBreak(qsizetype index) const;
    qsizetype breakPosition(qsizetype index) const;
    qsizetype breaksBeforePosition(qsizetype position) const;
    bool crossesAfter(std::size_t block) const;
    qsizetype breaksIn(std::size_t block) const;
    Block described(SpillPool::Id chunk, const QByteArray &data) const;
    void release();
    void copyFrom(const TextStore &other);
    void renumber(std::size_t fromBlock);
    void pinTail();
    // Makes the block the store's own before it is changed, if a snapshot holds it too.
    void own(Block &entry);
    void forgetFound() const;
    void appendBlocks(QByteArrayView bytes);
    void insertPieces(std::size_t at, QByteArrayView bytes);
    void eraseRange(qsizetype position, qsizetype count);
    void insertAt(qsizetype position, QByteArrayView bytes);
    void mergeAround(std::size_t block);
    // Copies part of the text to `out`; a long read goes around the pool's cache.
    void copyOut(qsizetype position, qsizetype count, char *out) const;

    SpillPool *pool_;
    std::vector<Block> blocks_;
    qsizetype size_ = 0;
    qsizetype breakCount_ = 0;
    SpillPool::Id pinned_ = 0;
    bool hasPinned_ = false;
    mutable std::array<Found, 2> found_{};
    mutable std::size_t nextFound_ = 0;
};
