// Blocks of code-page bytes in a SpillPool, with a table of where each block begins.
#include "textstore/textstore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Keeps a text as a table of blocks whose bytes live in the pool, and reads or edits it through
// that table. A read finds its first block by a binary search over the starts, then walks forward.
// An edit changes the pool's blocks, then size_, then renumbers the starts from the first block it
// touched; pinTail comes last, once the table shows which block is the tail. Snapshots hold the
// same pool ids as the store, so a block goes through own before its bytes change.
constexpr char CR = '\r';
constexpr char LF = '\n';

// Reads and comparisons longer than this go around the pool's cache of blocks, so that
// copying a whole field does not push out what the view shows.
constexpr qsizetype CachedReadLimit = 2 * TextStore::BlockSize;

// Marks a block that an erase emptied, until it leaves the table.
constexpr SpillPool::Id Removed = ~SpillPool::Id(0);

} // namespace

TextStore::TextStore(SpillPool &pool) : pool_(&pool)
{}

TextStore::~TextStore()
{
    release();
}

// The copy gets blocks of its own in the same pool, where a snapshot would only hold the existing
// ones.
TextStore::TextStore(const TextStore &other) : pool_(other.pool_)
{
    copyFrom(other);
}

TextStore &TextStore::operator=(const TextStore &other)
{
    if (this != &other) {
        // The old blocks go back through the old pool_, so this comes before pool_ is replaced.
        release();
        pool_ = other.pool_;
        copyFrom(other);
    }
    return *this;
}

TextStore::TextStore(TextStore &&other) noexcept
    : pool_(other.pool_), blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)),
      pinned_(other.pinned_), hasPinned_(std::exchange(other.hasPinned_, false))
{
    // The ids belong to this store now; left in the other's table, they would be removed from the
    // pool a second time by its destructor.
    other.blocks_.clear();
}

TextStore &TextStore::operator=(TextStore &&other) noexcept
{
    if (this != &other) {
        release();
        pool_ = other.pool_;
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
        size_ = std::exchange(other.size_, 0);
        pinned_ = other.pinned_;
        hasPinned_ = std::exchange(other.hasPinned_, false);
    }
    return *this;
}

// The position must be within 0 to size_ - 1: nothing is clamped here, and an empty store has no
// block to index.
quint8 TextStore::at(qsizetype position) const
{
    const Block &block = blocks_[blockOf(position)];
    return quint8(pool_->bytes(block.id).at(position - block.start));
}

QByteArray TextStore::mid(qsizetype position, qsizetype count) const
{
    // The position is clamped first, as the count is limited by what follows it: in a text of 10
    // bytes, mid(8, 5) gives the last 2 and mid(12, 1) gives none.
    position = std::clamp<qsizetype>(position, 0, size_);
    count = std::clamp<qsizetype>(count, 0, size_ - position);
    QByteArray result;
    if (count == 0)
        return result;
    result.resize(count);
    copyOut(position, count, result.data());
    return result;
}

bool TextStore::equals(QByteArrayView bytes) const
{
    return bytes.size() == size_ && rangeEquals(0, bytes);
}

bool TextStore::rangeEquals(qsizetype position, QByteArrayView bytes) const
{
    if (position < 0 || position + bytes.size() > size_)
        return false;
    // Answered before the table is indexed, since an empty store has no block 0. No bytes match at
    // any position from 0 to size_, the end included.
    if (bytes.isEmpty())
        return true;
    const bool around = bytes.size() > CachedReadLimit;
    QByteArray scratch;
    std::size_t block = blockOf(position);
    qsizetype offset = position - blocks_[block].start;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const SpillPool::Id id = blocks_[block].id;
        const qsizetype take = std::min(pool_->size(id) - offset, bytes.size() - done);
        const char *data;
        if (around) {
            scratch.resize(BlockSize);
            pool_->read(id, offset, take, scratch.data());
            data = scratch.constData();
        } else {
            // This pointer is used only for the comparison below, before the pool is asked for
            // another block, which may send this one to the file.
            data = pool_->bytes(id).constData() + offset;
        }
        if (QByteArrayView(data, take) != bytes.sliced(done, take))
            return false;
        done += take;
        offset = 0;
        ++block;
    }
    return true;
}

void TextStore::assign(QByteArrayView bytes)
{
    release();
    appendBlocks(bytes);
    pinTail();
}

void TextStore::append(QByteArrayView bytes)
{
    appendBlocks(bytes);
    pinTail();
}

// Erasing first leaves `position` as the place to insert. In a text of 10 bytes, replacing 5 from
// 8 with 3 bytes clamps the count to 2, erases down to 8, appends the 3 and ends at 11.
void TextStore::replace(qsizetype position, qsizetype count, QByteArrayView bytes)
{
    position = std::clamp<qsizetype>(position, 0, size_);
    count = std::clamp<qsizetype>(count, 0, size_ - position);
    if (count == 0 && bytes.isEmpty())
        return;
    eraseRange(position, count);
    insertAt(position, bytes);
    pinTail();
}

bool TextStore::isBreakAt(qsizetype position) const
{
    // The last byte cannot start a break, as no byte follows it.
    if (position < 0 || position + 1 >= size_)
        return false;
    const std::size_t block = blockOf(position);
    const Block &entry = blocks_[block];
    const qsizetype offset = position - entry.start;
    if (offset + 1 < pool_->size(entry.id)) {
        const QByteArray &data = pool_->bytes(entry.id);
        return data[offset] == CR && data[offset + 1] == LF;
    }
    // The position is the last byte of its block, so the LF could only be the first byte of the
    // next; the table answers without a read.
    return crossesAfter(block);
}

// Finds the first block that starts after the position and takes the one before it. With starts 0,
// 100 and 200, position 100 gives block 1, and 250 gives block 2. The size of the text gives the
// last block; an empty table gives 0, which must not be indexed.
std::size_t TextStore::blockOf(qsizetype position) const
{
    const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                     [](qsizetype value, const Block &block) { return value < block.start; });
    return std::size_t(std::max<std::ptrdiff_t>(0, (it - blocks_.begin()) - 1));
}

bool TextStore::crossesAfter(std::size_t block) const
{
    return block + 1 < blocks_.size() && blocks_[block].last == CR && blocks_[block + 1].first == LF;
}

// The start is left at 0 here; renumber sets it once the block is in the table.
TextStore::Block TextStore::described(SpillPool::Id id, const QByteArray &data)
{
    Block block;
    block.id = id;
    block.first = data.isEmpty() ? 0 : data.front();
    block.last = data.isEmpty() ? 0 : data.back();
    return block;
}

void TextStore::release()
{
    for (const Block &block : blocks_)
        pool_->remove(block.id);
    blocks_.clear();
    size_ = 0;
    hasPinned_ = false;
}

// Adds to the end of the table, so this store must be empty when it is called.
void TextStore::copyFrom(const TextStore &other)
{
    blocks_.reserve(other.blocks_.size());
    for (const Block &block : other.blocks_) {
        QByteArray data(other.pool_->size(block.id), Qt::Uninitialized);
        other.pool_->read(block.id, 0, data.size(), data.data());
        // The start and the edge bytes hold for the copy too, as the blocks keep their sizes and
        // order; only the id differs, so no renumbering is needed.
        Block copy = block;
        copy.id = pool_->add(std::move(data));
        blocks_.push_back(copy);
    }
    size_ = other.size_;
    pinTail();
}

// Each start is the previous start plus the previous size, so the entries before `fromBlock` must
// already be right. Sizes 100, 50 and 70 give starts 0, 100 and 150. An index past the end does
// nothing.
void TextStore::renumber(std::size_t fromBlock)
{
    for (std::size_t k = fromBlock; k < blocks_.size(); ++k) {
        if (k == 0) {
            blocks_[k].start = 0;
        } else {
            const Block &previous = blocks_[k - 1];
            blocks_[k].start = previous.start + pool_->size(previous.id);
        }
    }
}

void TextStore::own(Block &entry)
{
    const SpillPool::Id own = pool_->unshare(entry.id);
    if (own == entry.id)
        return;
    // pinned_ follows the tail to its new id, or pinTail would compare the tail with an id that is
    // no longer in the table.
    if (hasPinned_ && pinned_ == entry.id)
        pinned_ = own;
    entry.id = own;
}

void TextStore::pinTail()
{
    if (hasPinned_ && !blocks_.empty() && blocks_.back().id == pinned_)
        return;
    // The old tail is unpinned by its id, so it must still be in the pool. For this reason the
    // code that removes a pinned block clears hasPinned_ as well.
    if (hasPinned_)
        pool_->setPinned(pinned_, false);
    hasPinned_ = !blocks_.empty();
    if (hasPinned_) {
        pinned_ = blocks_.back().id;
        pool_->setPinned(pinned_, true);
    }
}

// Fills the room in the last block, then adds new ones: with room for 10, a piece of 25 puts 10
// there and 15 in a new block. It raises size_ and renumbers itself, so a caller must not do so
// again.
void TextStore::appendBlocks(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    qsizetype done = 0;
    std::size_t firstChanged = blocks_.size();
    if (!blocks_.empty() && pool_->size(blocks_.back().id) < BlockSize) {
        Block &last = blocks_.back();
        const QByteArrayView piece = bytes.first(std::min(BlockSize - pool_->size(last.id), bytes.size()));
        // The piece has at least one byte, as there is room in the block and `bytes` is not empty.
        // The first byte stays as it was.
        last.last = piece.back();
        own(last);
        pool_->change(last.id, [piece](QByteArray &data) {
            // The last block is where the next append lands: give it its full room once.
            if (data.capacity() < BlockSize)
                data.reserve(BlockSize);
            data.append(piece);
        });
        done = piece.size();
        firstChanged = blocks_.size() - 1;
    }
    while (done < bytes.size()) {
        const qsizetype take = std::min(BlockSize, bytes.size() - done);
        QByteArray data;
        data.reserve(BlockSize);
        data.append(bytes.sliced(done, take));
        // The edge bytes are read before the data is moved into the pool; the id 0 only fills the
        // place until add returns the real one.
        Block block = described(0, data);
        block.id = pool_->add(std::move(data));
        blocks_.push_back(block);
        done += take;
    }
    size_ += bytes.size();
    renumber(firstChanged);
}

void TextStore::insertBlocks(std::size_t at, QByteArrayView bytes)
{
    // Rounded up, so that no piece exceeds BlockSize. If a block held 4 bytes, 10 bytes would make
    // 3 blocks ending at 3, 6 and 10. The caller raises size_ and renumbers.
    const qsizetype count = (bytes.size() + BlockSize - 1) / BlockSize;
    std::vector<Block> made;
    made.reserve(std::size_t(count));
    qsizetype done = 0;
    for (qsizetype k = 0; k < count; ++k) {
        // Even blocks, so that no tiny one is left behind.
        const qsizetype end = bytes.size() * (k + 1) / count;
        QByteArray data = bytes.sliced(done, end - done).toByteArray();
        Block block = described(0, data);
        block.id = pool_->add(std::move(data));
        made.push_back(block);
        done = end;
    }
    blocks_.insert(blocks_.begin() + std::ptrdiff_t(at), made.begin(), made.end());
}

// Expects a range already clamped to the text. Blocks covered whole leave the pool, and those at
// the edges are trimmed: with three blocks of 100, erasing 200 from 50 leaves the first 50 bytes
// of the first and the last 50 of the third.
void TextStore::eraseRange(qsizetype position, qsizetype count)
{
    if (count == 0)
        return;
    const std::size_t firstBlock = blockOf(position);
    std::size_t block = firstBlock;
    qsizetype offset = position - blocks_[block].start;
    qsizetype remaining = count;
    while (remaining > 0) {
        Block &entry = blocks_[block];
        const qsizetype take = std::min(pool_->size(entry.id) - offset, remaining);
        // True only when the offset is 0 and the erased range reaches the end of the block.
        if (take == pool_->size(entry.id)) {
            if (hasPinned_ && entry.id == pinned_)
                hasPinned_ = false;
            pool_->remove(entry.id);
            entry.id = Removed;
        } else {
            own(entry);
            pool_->change(entry.id, [&](QByteArray &data) {
                data.remove(offset, take);
                const Block after = described(entry.id, data);
                entry.first = after.first;
                entry.last = after.last;
            });
        }
        remaining -= take;
        offset = 0;
        ++block;
    }
    // Entries are only marked in the loop, so that its indexes hold; they leave the table together
    // here. `block` is now one past the last entry touched, so no mark lies outside this range.
    blocks_.erase(std::remove_if(blocks_.begin() + std::ptrdiff_t(firstBlock), blocks_.begin() + std::ptrdiff_t(block),
                                 [](const Block &entry) { return entry.id == Removed; }),
                  blocks_.begin() + std::ptrdiff_t(block));
    size_ -= count;
    renumber(firstBlock);
    mergeAround(firstBlock);
}

void TextStore::insertAt(qsizetype position, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // The end is left to appendBlocks, which also serves an empty store, where there is no block
    // to look up.
    if (position == size_) {
        appendBlocks(bytes);
        return;
    }
    const std::size_t block = blockOf(position);
    Block &entry = blocks_[block];
    const qsizetype offset = position - entry.start;
    const qsizetype size = pool_->size(entry.id);
    if (size + bytes.size() <= BlockSize) {
        own(entry);
        pool_->change(entry.id, [&](QByteArray &data) {
            data.insert(offset, bytes);
            const Block after = described(entry.id, data);
            entry.first = after.first;
            entry.last = after.last;
        });
    } else {
        // The block and the new bytes are joined in a separate buffer, because the block leaves
        // the pool before its replacements are made. One byte put into a full block thus gives two
        // blocks of about half the size.
        QByteArray joined;
        joined.reserve(size + bytes.size());
        {
            const QByteArrayView data(pool_->bytes(entry.id));
            joined.append(data.first(offset));
            joined.append(bytes);
            joined.append(data.sliced(offset));
        }
        if (hasPinned_ && entry.id == pinned_)
            hasPinned_ = false;
        pool_->remove(entry.id);
        blocks_.erase(blocks_.begin() + std::ptrdiff_t(block));
        insertBlocks(block, joined);
    }
    size_ += bytes.size();
    renumber(block);
}

// Tries the block with its left neighbour, then with its right, and stops after one merge. The
// text is the same afterwards, so size_ is not touched. If the right block was the pinned tail,
// the pin is dropped here and replace pins the new tail.
void TextStore::mergeAround(std::size_t block)
{
    // Deleting leaves small blocks behind; two neighbours that together fill no more
    // than half a block become one.
    for (std::size_t left = block == 0 ? 0 : block - 1; left <= block; ++left) {
        if (left + 1 >= blocks_.size())
            break;
        Block &entry = blocks_[left];
        const Block &next = blocks_[left + 1];
        if (pool_->size(entry.id) + pool_->size(next.id) <= BlockSize / 2) {
            // A copy that shares the bytes: making room for the left block may send the
            // right one to the file.
            const QByteArray right = pool_->bytes(next.id);
            entry.last = next.last;
            own(entry);
            pool_->change(entry.id, [&right](QByteArray &data) { data.append(right); });
            if (hasPinned_ && next.id == pinned_)
                hasPinned_ = false;
            pool_->remove(next.id);
            blocks_.erase(blocks_.begin() + std::ptrdiff_t(left + 1));
            renumber(left);
            break;
        }
    }
}

// Expects a count above 0 and a range within the text, and `out` with room for the whole count.
void TextStore::copyOut(qsizetype position, qsizetype count, char *out) const
{
    const bool around = count > CachedReadLimit;
    std::size_t block = blockOf(position);
    qsizetype offset = position - blocks_[block].start;
    while (count > 0) {
        const SpillPool::Id id = blocks_[block].id;
        const qsizetype take = std::min(pool_->size(id) - offset, count);
        if (around)
            pool_->read(id, offset, take, out);
        else
            std::memcpy(out, pool_->bytes(id).constData() + offset, std::size_t(take));
        out += take;
        count -= take;
        offset = 0;
        ++block;
    }
}

// Each retain here is matched by a remove in TextSnapshot::release. Only the ids are taken: in
// table order they give the text, so the starts are not needed.
TextSnapshot TextStore::snapshot() const
{
    TextSnapshot snapshot;
    snapshot.pool_ = pool_;
    snapshot.size_ = size_;
    snapshot.ids_.reserve(blocks_.size());
    for (const Block &block : blocks_) {
        pool_->retain(block.id);
        snapshot.ids_.push_back(block.id);
    }
    return snapshot;
}

TextSnapshot::~TextSnapshot()
{
    release();
}

TextSnapshot::TextSnapshot(TextSnapshot &&other) noexcept
    : pool_(other.pool_), ids_(std::move(other.ids_)), size_(std::exchange(other.size_, 0))
{
    other.ids_.clear();
}

TextSnapshot &TextSnapshot::operator=(TextSnapshot &&other) noexcept
{
    if (this != &other) {
        release();
        pool_ = other.pool_;
        ids_ = std::move(other.ids_);
        other.ids_.clear();
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// `k` must be below blockCount(). The bytes are a fresh array, read around the pool's cache, so
// that saving a long text does not push out what the view shows.
QByteArray TextSnapshot::block(std::size_t k) const
{
    const SpillPool::Id id = ids_[k];
    QByteArray bytes(pool_->size(id), Qt::Uninitialized);
    pool_->read(id, 0, bytes.size(), bytes.data());
    return bytes;
}

// With the ids cleared, a second call does nothing. A default snapshot has no pool, but no ids
// either, so the null pointer is not followed.
void TextSnapshot::release()
{
    for (const SpillPool::Id id : ids_)
        pool_->remove(id);
    ids_.clear();
    size_ = 0;
}
