// Blocks of code-page bytes with a table of where each block begins, and the list of
// line breaks kept in step with every change.
#include "textfield/textstore.h"

#include <algorithm>

namespace {

// Stores and edits a text piecewise, turning a position into a block through starts_ and walking
// on from block to block. The edits assign, append and replace first bring the blocks, size_ and
// starts_ up to date, and only then call findBreaks, which reads the changed text back through
// at(). breaks_ holds the position of the CR of each CR LF pair in ascending order, and paragraph
// limits are worked out from it by binary search. replace also drops and shifts old breaks before
// it touches the blocks.
constexpr char CR = '\r';
constexpr char LF = '\n';

} // namespace

// The position must lie in 0 to size_ - 1, since nothing is clamped here: blockOf gives the last
// block for size_ itself, where the offset would be past its end.
quint8 TextStore::at(qsizetype position) const
{
    const std::size_t block = blockOf(position);
    return quint8(blocks_[block].at(position - starts_[block]));
}

QByteArray TextStore::mid(qsizetype position, qsizetype count) const
{
    // Out-of-range requests are cut to the text: with 10 characters, position 8 and count 5 give
    // the last 2.
    position = std::clamp<qsizetype>(position, 0, size_);
    count = std::clamp<qsizetype>(count, 0, size_ - position);
    QByteArray result;
    if (count == 0)
        return result;
    result.reserve(count);
    std::size_t block = blockOf(position);
    qsizetype offset = position - starts_[block];
    while (count > 0) {
        const QByteArray &data = blocks_[block];
        const qsizetype take = std::min(data.size() - offset, count);
        result.append(data.constData() + offset, take);
        count -= take;
        offset = 0;
        ++block;
    }
    return result;
}

bool TextStore::equals(QByteArrayView bytes) const
{
    return bytes.size() == size_ && rangeEquals(0, bytes);
}

bool TextStore::rangeEquals(qsizetype position, QByteArrayView bytes) const
{
    // Unlike mid, a range that reaches outside the text is not cut down but compares unequal.
    if (position < 0 || position + bytes.size() > size_)
        return false;
    if (bytes.isEmpty())
        return true;
    std::size_t block = blockOf(position);
    qsizetype offset = position - starts_[block];
    qsizetype done = 0;
    while (done < bytes.size()) {
        const QByteArray &data = blocks_[block];
        const qsizetype take = std::min(data.size() - offset, bytes.size() - done);
        if (QByteArrayView(data.constData() + offset, take) != bytes.sliced(done, take))
            return false;
        done += take;
        offset = 0;
        ++block;
    }
    return true;
}

// The bytes must not point into this store's own blocks, which are cleared before the bytes are
// read.
void TextStore::assign(QByteArrayView bytes)
{
    blocks_.clear();
    starts_.clear();
    breaks_.clear();
    size_ = 0;
    appendBlocks(bytes);
    findBreaks(0, bytes);
}

void TextStore::append(QByteArrayView bytes)
{
    const qsizetype position = size_;
    appendBlocks(bytes);
    findBreaks(position, bytes);
}

void TextStore::replace(qsizetype position, qsizetype count, QByteArrayView bytes)
{
    position = std::clamp<qsizetype>(position, 0, size_);
    count = std::clamp<qsizetype>(count, 0, size_ - position);
    if (count == 0 && bytes.isEmpty())
        return;
    // Breaks that touch the replaced range (or whose CR and LF it separates) go; those
    // after it move by the change in length.
    const auto first = std::lower_bound(breaks_.begin(), breaks_.end(), position - 1);
    const auto last = std::lower_bound(first, breaks_.end(), position + count);
    const qsizetype delta = bytes.size() - count;
    for (auto it = last; it != breaks_.end(); ++it)
        *it += delta;
    breaks_.erase(first, last);

    eraseRange(position, count);
    insertAt(position, bytes);
    findBreaks(position, bytes);
}

qsizetype TextStore::paragraphStart(qsizetype paragraph) const
{
    // Adding 2 skips the CR and LF. The paragraph number must not exceed the number of breaks.
    return paragraph <= 0 ? 0 : breaks_[std::size_t(paragraph - 1)] + 2;
}

qsizetype TextStore::paragraphEnd(qsizetype paragraph) const
{
    // The end is the position of the CR, so the break itself is left out; the last paragraph ends
    // with the text.
    return paragraph < qsizetype(breaks_.size()) ? breaks_[std::size_t(paragraph)] : size_;
}

qsizetype TextStore::paragraphOf(qsizetype position) const
{
    // Paragraph k begins after the k-th break, whose CR stands two places before it.
    return std::upper_bound(breaks_.begin(), breaks_.end(), position - 2) - breaks_.begin();
}

bool TextStore::isBreakAt(qsizetype position) const
{
    // True for the CR of a pair only, not for its LF or a lone CR.
    return std::binary_search(breaks_.begin(), breaks_.end(), position);
}

std::size_t TextStore::blockOf(qsizetype position) const
{
    if (starts_.empty())
        return 0;
    // Finds the last block that starts at or before the position, so a position on a boundary
    // belongs to the block that begins there.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return std::size_t(std::max<std::ptrdiff_t>(0, (it - starts_.begin()) - 1));
}

// Each start is the sum of the one before and that block's size, so entries below fromBlock must
// already be right. Pass the first block whose start may have changed.
void TextStore::rebuildStarts(std::size_t fromBlock)
{
    starts_.resize(blocks_.size());
    for (std::size_t k = fromBlock; k < blocks_.size(); ++k)
        starts_[k] = k == 0 ? 0 : starts_[k - 1] + blocks_[k - 1].size();
}

void TextStore::appendBlocks(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    qsizetype done = 0;
    if (!blocks_.empty() && blocks_.back().size() < BlockSize) {
        QByteArray &last = blocks_.back();
        const qsizetype take = std::min(BlockSize - last.size(), bytes.size());
        last.append(bytes.first(take));
        done = take;
    }
    // Topping up the last block leaves its start as it was, so only blocks from here on need new
    // entries in starts_.
    const std::size_t firstNew = blocks_.size();
    while (done < bytes.size()) {
        const qsizetype take = std::min(BlockSize, bytes.size() - done);
        QByteArray block;
        // The last block is where the next append lands: give it its full room once.
        block.reserve(BlockSize);
        block.append(bytes.sliced(done, take));
        blocks_.push_back(std::move(block));
        done += take;
    }
    size_ += bytes.size();
    rebuildStarts(firstNew);
}

void TextStore::insertPieces(std::size_t at, QByteArrayView bytes)
{
    // Rounds up. Were BlockSize 100, 201 bytes would make 3 pieces ending at 67, 134 and 201,
    // rather than 100, 100 and 1. The caller must still update size_ and starts_.
    const qsizetype pieces = (bytes.size() + BlockSize - 1) / BlockSize;
    std::vector<QByteArray> made;
    made.reserve(std::size_t(pieces));
    qsizetype done = 0;
    for (qsizetype k = 0; k < pieces; ++k) {
        // Even pieces, so that no tiny block is left behind.
        const qsizetype end = bytes.size() * (k + 1) / pieces;
        made.emplace_back(bytes.sliced(done, end - done).toByteArray());
        done = end;
    }
    blocks_.insert(blocks_.begin() + std::ptrdiff_t(at), std::make_move_iterator(made.begin()),
                   std::make_move_iterator(made.end()));
}

void TextStore::eraseRange(qsizetype position, qsizetype count)
{
    if (count == 0)
        return;
    const std::size_t firstBlock = blockOf(position);
    std::size_t block = firstBlock;
    qsizetype offset = position - starts_[block];
    qsizetype remaining = count;
    while (remaining > 0) {
        QByteArray &data = blocks_[block];
        const qsizetype take = std::min(data.size() - offset, remaining);
        if (take == data.size())
            data = QByteArray();
        else
            data.remove(offset, take);
        remaining -= take;
        offset = 0;
        ++block;
    }
    // Emptied blocks must go, as the other code counts on each block holding at least one byte.
    // Only blocks the loop visited can have become empty.
    blocks_.erase(std::remove_if(blocks_.begin() + std::ptrdiff_t(firstBlock),
                                 blocks_.begin() + std::ptrdiff_t(block),
                                 [](const QByteArray &data) { return data.isEmpty(); }),
                  blocks_.begin() + std::ptrdiff_t(block));
    size_ -= count;
    rebuildStarts(firstBlock);
    mergeAround(firstBlock);
}

void TextStore::insertAt(qsizetype position, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Covers the empty store too, so the code below has a block to work on. appendBlocks updates
    // size_ and starts_ itself.
    if (position == size_) {
        appendBlocks(bytes);
        return;
    }
    const std::size_t block = blockOf(position);
    const qsizetype offset = position - starts_[block];
    QByteArray &data = blocks_[block];
    if (data.size() + bytes.size() <= BlockSize) {
        data.insert(offset, bytes);
    } else {
        // The joined text is built before the erase, which ends the life of data. Were BlockSize
        // 100, 50 bytes put into a block of 80 would give 130, split into two blocks of 65.
        QByteArray joined;
        joined.reserve(data.size() + bytes.size());
        joined.append(QByteArrayView(data).first(offset));
        joined.append(bytes);
        joined.append(QByteArrayView(data).sliced(offset));
        blocks_.erase(blocks_.begin() + std::ptrdiff_t(block));
        insertPieces(block, joined);
    }
    size_ += bytes.size();
    rebuildStarts(block);
}

void TextStore::mergeAround(std::size_t block)
{
    // Deleting leaves small blocks behind; two neighbours that together fill no more
    // than half a block become one.
    for (std::size_t left = block == 0 ? 0 : block - 1; left <= block; ++left) {
        // Also stops when the erase removed the blocks up to the end, so that block no longer
        // names one.
        if (left + 1 >= blocks_.size())
            break;
        if (blocks_[left].size() + blocks_[left + 1].size() <= BlockSize / 2) {
            blocks_[left].append(blocks_[left + 1]);
            blocks_.erase(blocks_.begin() + std::ptrdiff_t(left + 1));
            rebuildStarts(left);
            break;
        }
    }
}

// Call this once the bytes are in the blocks and the old breaks from position - 1 up to the end of
// the new text are gone. Otherwise a break would be listed twice.
void TextStore::findBreaks(qsizetype position, QByteArrayView inserted)
{
    // The new text can make a break with the character before it, inside itself, and
    // with the character after it.
    std::vector<qsizetype> found;
    const qsizetype length = inserted.size();
    const qsizetype after = position + length;
    // With nothing inserted, this tests the seam a deletion leaves: removing "x" from "CR x LF"
    // makes a break.
    if (position >= 1 && position < size_ && at(position - 1) == quint8(CR)
        && at(position) == quint8(LF))
        found.push_back(position - 1);
    for (qsizetype k = 0; k + 1 < length; ++k) {
        if (inserted[k] == CR && inserted[k + 1] == LF)
            found.push_back(position + k);
    }
    if (length >= 1 && inserted[length - 1] == CR && after < size_ && at(after) == quint8(LF))
        found.push_back(after - 1);
    if (found.empty())
        return;
    // The three checks find breaks in ascending order and none lies before position - 1, so one
    // insertion here keeps breaks_ sorted, as the binary searches need.
    const auto place = std::lower_bound(breaks_.begin(), breaks_.end(), position - 1);
    breaks_.insert(place, found.begin(), found.end());
}
