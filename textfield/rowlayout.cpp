// Rows laid out by scanning the store's characters from a row's start; checkpoints every
// stretch of text, and the last rows, say where a scan may begin.
#include "textfield/rowlayout.h"

#include "textstore/textstore.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

namespace {

// How much a scan reads from the store at a time: a long stretch when the whole text is
// laid out, a checkpoint's stretch and a screenful when a row is looked up.
constexpr qsizetype LayoutChunk = 256 * 1024;
constexpr qsizetype LookupChunk = RowLayout::CheckpointSpacing + 16 * 1024;

const char *LastSpace(const char *from, qsizetype count)
{
    // Code text has a space every few characters: most rows find theirs at once.
    for (qsizetype k = count - 1; k >= std::max<qsizetype>(0, count - 8); --k) {
        if (from[k] == ' ')
            return from + k;
    }
    count = std::max<qsizetype>(0, count - 8);
#if defined(__GLIBC__)
    return static_cast<const char *>(memrchr(from, ' ', std::size_t(count)));
#else
    for (qsizetype k = count - 1; k >= 0; --k) {
        if (from[k] == ' ')
            return from + k;
    }
    return nullptr;
#endif
}

// Where the first character drawn as a mark stands in `count` characters, or `count`:
// eight at a time while none of them can be one, so that text without control
// characters costs about as little as a memchr.
qsizetype FirstMark(const char *text, qsizetype count)
{
    constexpr quint64 Ones = 0x0101010101010101ULL;
    constexpr quint64 High = 0x8080808080808080ULL;
    qsizetype k = 0;
    for (; k + 8 <= count; k += 8) {
        quint64 word;
        std::memcpy(&word, text + k, 8);
        const quint64 below20 = (word - 0x20 * Ones) & ~word & High;
        const quint64 del = word ^ (0x7F * Ones);
        const quint64 is7F = (del - Ones) & ~del & High;
        const quint64 high = (word & (0xE0 * Ones)) ^ (0x80 * Ones); // 80 to 9F hex
        const quint64 in80 = (high - Ones) & ~high & High;
        if ((below20 | is7F | in80) == 0)
            continue;
        for (qsizetype j = k; j < k + 8; ++j) {
            if (RowLayout::CellsOf(quint8(text[j])) > 1)
                return j;
        }
    }
    for (; k < count; ++k) {
        if (RowLayout::CellsOf(quint8(text[k])) > 1)
            return k;
    }
    return count;
}

// Rows one after another from a row's start. A row reads its characters and at most two
// more: whether a line break's CR stands in its last place, or just after it, and has
// its LF.
class RowScanner
{
public:
    RowScanner(const TextStore &store, qsizetype columns, qsizetype start, qsizetype index, qsizetype chunk)
        : store_(store), columns_(columns), start_(start), index_(index), chunk_(chunk)
    {}

    // Where the next row starts, and its index.
    qsizetype start() const { return start_; }
    qsizetype index() const { return index_; }
    // Whether the last row has been given.
    bool done() const { return done_; }
    // Whether the row last given wraps, full, without a space in it. A CR in such a row
    // is a cell like any other: no LF follows it, and none can come without an edit there.
    bool clear() const { return clear_; }
    // Goes on from another row's start, found without laying out the rows before it.
    void jumpTo(qsizetype start, qsizetype index)
    {
        start_ = start;
        index_ = index;
    }

    RowLayout::Row next()
    {
        const qsizetype size = store_.size();
        const qsizetype from = start_;
        const qsizetype width = columns_;
        qsizetype available = 0;
        const char *text = cover(from, width + 2, available);
        ++index_;
        clear_ = false;
        // The characters whose cells fit in the row: as many as it is wide, fewer where
        // a control character's mark takes two cells.
        qsizetype fit = std::min(width, available);
        for (qsizetype k = FirstMark(text, fit), cells = k; k < fit; ++k) {
            cells += RowLayout::CellsOf(quint8(text[k]));
            if (cells > width) {
                fit = k;
                break;
            }
        }
        // A row holds one character at least, a mark wider than the row too.
        fit = std::min(std::max<qsizetype>(fit, 1), available);
        // A line break whose CR follows the characters that fit ends the row before it.
        const qsizetype reach = from + std::min(fit + 1, available - 1);
        for (qsizetype cr = firstCr(from); cr < reach; cr = firstCr(cr + 1)) {
            if (text[cr - from + 1] == '\n') {
                start_ = cr + 2;
                return {from, cr, false, true};
            }
        }
        if (from + fit == size) {
            start_ = size;
            done_ = true;
            return {from, size, false, false};
        }
        // After the last space that fits, or at the row's end when none does.
        const char *space = LastSpace(text, fit);
        const qsizetype end = space ? from + (space - text) + 1 : from + fit;
        // A full row of one cell a character: a run of them makes rows of the width.
        clear_ = !space && fit == width;
        start_ = end;
        return {from, end, true, false};
    }

private:
    // The text from `from` on, `count` characters of it or as many as there are.
    const char *cover(qsizetype from, qsizetype count, qsizetype &available)
    {
        const qsizetype wanted = std::min(store_.size(), from + count);
        if (from < bufferStart_ || wanted > bufferStart_ + buffer_.size()) {
            buffer_ = store_.mid(from, std::max(chunk_, count));
            bufferStart_ = from;
        }
        available = bufferStart_ + buffer_.size() - from;
        return buffer_.constData() + (from - bufferStart_);
    }

    // The first CR at or after `from` in what the buffer holds, or the buffer's end: one
    // search serves every row until the scan passes what it found.
    qsizetype firstCr(qsizetype from)
    {
        const qsizetype bufferEnd = bufferStart_ + buffer_.size();
        if (from < crFrom_ || from > crAt_ || (crAt_ >= crKnownTo_ && crKnownTo_ < bufferEnd)) {
            const char *begin = buffer_.constData() + (from - bufferStart_);
            const auto *cr = static_cast<const char *>(std::memchr(begin, '\r', std::size_t(bufferEnd - from)));
            crFrom_ = from;
            crKnownTo_ = bufferEnd;
            crAt_ = cr ? from + (cr - begin) : bufferEnd;
        }
        return crAt_;
    }

    const TextStore &store_;
    qsizetype columns_;
    qsizetype start_;
    qsizetype index_;
    qsizetype chunk_;
    bool done_ = false;
    bool clear_ = false;
    QByteArray buffer_;
    qsizetype bufferStart_ = 0;
    // No CR from crFrom_ up to crAt_, which is one or, at crKnownTo_, the end of what
    // was searched.
    qsizetype crFrom_ = 0;
    qsizetype crAt_ = -1;
    qsizetype crKnownTo_ = 0;
};

} // namespace

RowLayout::RowLayout(const TextStore &store, Wrap wrap) : store_(store), wrap_(wrap)
{}

void RowLayout::setColumns(qsizetype columns)
{
    columns = std::max<qsizetype>(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    dirtyFrom_ = 0;
}

void RowLayout::textChanged(qsizetype position)
{
    dirtyFrom_ = std::min(dirtyFrom_, std::max<qsizetype>(0, position));
}

void RowLayout::textReplaced(qsizetype position, qsizetype removed, qsizetype inserted)
{
    position = std::max<qsizetype>(0, position);
    if (wrap_ == Wrap::Never || dirtyFrom_ != Clean) {
        textChanged(position);
        return;
    }
    // The old rows that start after the replaced characters go on as before once the new
    // rows meet one of them.
    const Mark from = restartBefore(position);
    const auto byStart = [](const Mark &mark, qsizetype start) { return mark.start < start; };
    const auto meeting = std::lower_bound(checkpoints_.begin(), checkpoints_.end(), position + removed, byStart);
    const std::vector<Mark> oldMarks(meeting, checkpoints_.end());
    const std::vector<Mark> oldTail = tail_;
    checkpoints_.erase(std::lower_bound(checkpoints_.begin(), checkpoints_.end(), from.start + 1, byStart),
                       checkpoints_.end());
    layOutFrom(from, oldMarks, inserted - removed, oldTail);
}

qsizetype RowLayout::rowCount() const
{
    if (wrap_ == Wrap::Never)
        return 1;
    update();
    return rowCount_;
}

RowLayout::Row RowLayout::row(qsizetype index) const
{
    if (wrap_ == Wrap::Never)
        return {0, store_.size(), false, false};
    index = std::clamp<qsizetype>(index, 0, rowCount() - 1);
    const Mark mark = markByIndex(index);
    RowScanner scan(store_, columns_, mark.start, mark.index, LookupChunk);
    for (;;) {
        const qsizetype at = scan.index();
        const Row found = scan.next();
        if (at == index)
            return found;
    }
}

std::vector<RowLayout::Row> RowLayout::rows(qsizetype first, qsizetype count) const
{
    std::vector<Row> result;
    const qsizetype last = std::min(rowCount(), first + std::max<qsizetype>(0, count));
    first = std::max<qsizetype>(0, first);
    if (first >= last)
        return result;
    result.reserve(std::size_t(last - first));
    if (wrap_ == Wrap::Never) {
        result.push_back(row(0));
        return result;
    }
    // One lookup for the first row; the rest follow on.
    const Mark mark = markByIndex(first);
    RowScanner scan(store_, columns_, mark.start, mark.index, LookupChunk);
    while (scan.index() < last) {
        const qsizetype at = scan.index();
        const Row found = scan.next();
        if (at >= first)
            result.push_back(found);
    }
    return result;
}

qsizetype RowLayout::CellsOf(QByteArrayView bytes)
{
    qsizetype cells = 0;
    for (const char byte : bytes)
        cells += CellsOf(quint8(byte));
    return cells;
}

qsizetype RowLayout::cellsBetween(qsizetype from, qsizetype to) const
{
    return CellsOf(store_.mid(from, to - from));
}

// The position in a row whose cells before it are `column`, or the first past it where a
// mark's two cells hold the column.
qsizetype RowLayout::positionInRow(const Row &row, qsizetype column, qsizetype last) const
{
    if (column <= 0)
        return row.start;
    const QByteArray bytes = store_.mid(row.start, last - row.start);
    qsizetype cells = 0;
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        if (cells >= column)
            return row.start + k;
        cells += CellsOf(quint8(bytes[k]));
    }
    return last;
}

RowLayout::Cell RowLayout::cellOf(qsizetype position, bool atRowEnd) const
{
    if (wrap_ == Wrap::Never)
        return {0, position};
    update();
    position = std::clamp<qsizetype>(position, 0, store_.size());
    const Mark mark = markByPosition(atRowEnd && position > 0 ? position - 1 : position);
    RowScanner scan(store_, columns_, mark.start, mark.index, LookupChunk);
    for (;;) {
        const qsizetype at = scan.index();
        const Row found = scan.next();
        const qsizetype offset = position - found.start;
        const qsizetype cells = found.end - found.start;
        // A line break's CR and LF stand where the break does; the end of a row that
        // wraps is the next row's start, unless the cursor was put after its last cell.
        if (found.breakFollows ? position < found.end + 2
                               : !found.wraps || position < found.end || (atRowEnd && position == found.end))
            return {at, cellsBetween(found.start, found.start + std::min(offset, cells))};
    }
}

qsizetype RowLayout::positionAt(qsizetype index, qsizetype column) const
{
    const qsizetype size = store_.size();
    if (wrap_ == Wrap::Never)
        return std::clamp<qsizetype>(column, 0, size);
    if (index < 0)
        return 0;
    if (index >= rowCount())
        return size;
    const Row found = row(index);
    return positionInRow(found, column, found.wraps ? found.end - 1 : found.end);
}

RowLayout::Place RowLayout::placeAt(qsizetype index, qsizetype column) const
{
    if (wrap_ == Wrap::AtWidth && index >= 0 && index < rowCount()) {
        const Row found = row(index);
        if (found.wraps && positionInRow(found, column, found.end) == found.end)
            return {found.end, true};
    }
    return {positionAt(index, column), false};
}

qsizetype RowLayout::checkpointCount() const
{
    update();
    return qsizetype(checkpoints_.size());
}

// A row reads its characters and two more, so one that starts at least that far before
// `position` stays as it is whatever changes there; rows before it do too.
RowLayout::Mark RowLayout::restartBefore(qsizetype position) const
{
    // The mark's `clear` says, as a last row's does, whether the text from the checkpoint
    // before it holds no space and no line break: of a checkpoint, there is none between.
    const qsizetype limit = position - columns_ - 2;
    Mark best{0, 0, true};
    if (limit < 0)
        return best;
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), limit,
                                        [](qsizetype start, const Mark &mark) { return start < mark.start; });
    if (after != checkpoints_.begin())
        best = {(after - 1)->start, (after - 1)->index, true};
    for (const Mark &row : tail_) {
        if (row.start <= limit && row.start > best.start)
            best = row;
    }
    return best;
}

RowLayout::Mark RowLayout::markByIndex(qsizetype index) const
{
    Mark best{0, 0};
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), index,
                                        [](qsizetype wanted, const Mark &mark) { return wanted < mark.index; });
    if (after != checkpoints_.begin())
        best = *(after - 1);
    for (const Mark &row : tail_) {
        if (row.index <= index && row.index > best.index)
            best = row;
    }
    return best;
}

RowLayout::Mark RowLayout::markByPosition(qsizetype position) const
{
    Mark best{0, 0};
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), position,
                                        [](qsizetype wanted, const Mark &mark) { return wanted < mark.start; });
    if (after != checkpoints_.begin())
        best = *(after - 1);
    for (const Mark &row : tail_) {
        if (row.start <= position && row.start > best.start)
            best = row;
    }
    return best;
}

void RowLayout::update() const
{
    if (wrap_ == Wrap::Never || dirtyFrom_ == Clean)
        return;
    const Mark from = restartBefore(dirtyFrom_);
    checkpoints_.erase(std::upper_bound(checkpoints_.begin(), checkpoints_.end(), from.start,
                                        [](qsizetype start, const Mark &mark) { return start < mark.start; }),
                       checkpoints_.end());
    layOutFrom(from, {}, 0, {});
}

// Lays the rows out from `from` to the end of the text, or until a row starts where one
// of `oldMarks` does once moved by `shift`: from there on the old rows, and the old last
// rows, hold again, moved. Where the old checkpoints say that the text ahead holds no
// space and no line break, the full rows it makes are counted instead of laid out.
void RowLayout::layOutFrom(Mark from, const std::vector<Mark> &oldMarks, qsizetype shift,
                           const std::vector<Mark> &oldTail) const
{
    const qsizetype width = columns_;
    // The rows last laid out, as many as may start within a row's reach of the last.
    const std::size_t reachRows = std::size_t(width) + 3;
    std::vector<Mark> last(reachRows);
    std::size_t kept = 0;
    std::size_t next = 0; // where the next row kept goes: kept % reachRows
    const auto keepLast = [&](Mark mark) {
        last[next] = mark;
        next = next + 1 == reachRows ? 0 : next + 1;
        ++kept;
    };
    // The tail: the rows kept, in order, from the last that starts a reach before the last.
    const auto setTail = [&](std::vector<Mark> rows) {
        std::size_t first = 0;
        if (!rows.empty()) {
            const qsizetype limit = rows.back().start - width - 2;
            for (std::size_t k = rows.size(); k-- > 0;) {
                if (rows[k].start <= limit) {
                    first = k;
                    break;
                }
            }
        }
        tail_.assign(rows.begin() + std::ptrdiff_t(first), rows.end());
    };
    const auto lastRows = [&] {
        std::vector<Mark> rows;
        const std::size_t count = std::min(kept, reachRows);
        rows.reserve(count);
        for (std::size_t k = 0; k < count; ++k)
            rows.push_back(last[(next + reachRows - count + k) % reachRows]);
        return rows;
    };
    // Whether the rows since the last checkpoint are all clear.
    bool clearSince = from.clear;
    qsizetype checkpointAt = checkpoints_.empty() ? -CheckpointSpacing : checkpoints_.back().start;
    const auto addCheckpoint = [&](qsizetype start, qsizetype index) {
        if (!checkpoints_.empty())
            checkpoints_.back().clear = clearSince;
        checkpoints_.push_back({start, index, false});
        checkpointAt = start;
        clearSince = true;
    };

    std::size_t candidate = 0;
    std::size_t stretch = 0; // the old checkpoint whose stretch the scan is in
    RowScanner scan(store_, columns_, from.start, from.index, LayoutChunk);
    for (;;) {
        const Mark mark{scan.start(), scan.index(), false};
        while (candidate < oldMarks.size() && oldMarks[candidate].start + shift < mark.start)
            ++candidate;
        if (candidate < oldMarks.size() && oldMarks[candidate].start + shift == mark.start) {
            const Mark met = oldMarks[candidate];
            const qsizetype rowShift = mark.index - met.index;
            if (!checkpoints_.empty())
                checkpoints_.back().clear = clearSince;
            for (std::size_t k = candidate; k < oldMarks.size(); ++k)
                checkpoints_.push_back({oldMarks[k].start + shift, oldMarks[k].index + rowShift, oldMarks[k].clear});
            std::vector<Mark> rows = lastRows();
            for (const Mark &row : oldTail) {
                if (row.start >= met.start)
                    rows.push_back({row.start + shift, row.index + rowShift, row.clear});
            }
            setTail(std::move(rows));
            rowCount_ += rowShift;
            dirtyFrom_ = Clean;
            return;
        }
        if (mark.start >= checkpointAt + CheckpointSpacing)
            addCheckpoint(mark.start, mark.index);
        keepLast({mark.start, mark.index, clearSince});

        // In old text that holds no space and no line break up to `end`, every row that reads
        // nothing at or past `end` is full.
        while (stretch + 1 < oldMarks.size() && oldMarks[stretch + 1].start + shift <= mark.start)
            ++stretch;
        if (stretch < oldMarks.size() && oldMarks[stretch].start + shift <= mark.start && oldMarks[stretch].clear) {
            std::size_t through = stretch;
            while (through + 1 < oldMarks.size() && oldMarks[through + 1].clear)
                ++through;
            const qsizetype end = through + 1 < oldMarks.size() ? oldMarks[through + 1].start + shift : store_.size();
            qsizetype full = end - width - 2 - mark.start >= 0 ? (end - width - 2 - mark.start) / width + 1 : 0;
            // Up to the next old row that a full row meets, if one does.
            if (candidate < oldMarks.size()) {
                const qsizetype gap = oldMarks[candidate].start + shift - mark.start;
                if (gap > 0 && gap % width == 0)
                    full = std::min(full, gap / width);
            }
            if (full > 0) {
                // Rows 0 to full - 1 from here are full; the next row starts after them.
                const bool clearBefore = clearSince;
                const qsizetype step = (CheckpointSpacing + width - 1) / width;
                const qsizetype first = std::max<qsizetype>(
                    1, (checkpointAt + CheckpointSpacing - mark.start + width - 1) / width);
                for (qsizetype k = first; k < full; k += step)
                    addCheckpoint(mark.start + k * width, mark.index + k);
                // Rows after a checkpoint counted here follow clear rows only.
                for (qsizetype r = std::max<qsizetype>(1, full - qsizetype(reachRows)); r < full; ++r)
                    keepLast({mark.start + r * width, mark.index + r, r >= first || clearBefore});
                scan.jumpTo(mark.start + full * width, mark.index + full);
                stretch = through;
                continue;
            }
        }

        scan.next();
        clearSince = clearSince && scan.clear();
        if (scan.done())
            break;
    }
    if (!checkpoints_.empty())
        checkpoints_.back().clear = clearSince;
    setTail(lastRows());
    rowCount_ = scan.index();
    dirtyFrom_ = Clean;
}
