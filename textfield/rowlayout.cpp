// Rows as arithmetic on the store's paragraphs: a paragraph of n characters takes n / w
// rows of w cells, rounded up, and at least one; the running totals say which paragraph
// a row belongs to.
#include "textfield/rowlayout.h"

#include "textfield/textstore.h"

#include <algorithm>

namespace {

qsizetype RowsOf(qsizetype cells, qsizetype columns)
{
    return cells <= 0 ? 1 : (cells + columns - 1) / columns;
}

} // namespace

RowLayout::RowLayout(const TextStore &store, Wrap wrap)
    : store_(store)
    , wrap_(wrap)
{
}

void RowLayout::setColumns(qsizetype columns)
{
    columns = std::max<qsizetype>(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    valid_ = 0;
}

void RowLayout::textChanged(qsizetype position)
{
    // A change at `position` can make or undo a line break with the CR just before it,
    // and so change the paragraph holding that CR; those before it stay as they were.
    const qsizetype paragraph = store_.paragraphOf(std::max<qsizetype>(0, position - 1));
    valid_ = std::clamp<qsizetype>(paragraph, 0, valid_);
}

qsizetype RowLayout::rowCount() const
{
    if (wrap_ == Wrap::Never)
        return 1;
    update();
    return rowEnds_.back();
}

RowLayout::Row RowLayout::row(qsizetype index) const
{
    if (wrap_ == Wrap::Never)
        return {0, store_.size(), false, false};
    index = std::clamp<qsizetype>(index, 0, rowCount() - 1);
    const qsizetype paragraph = paragraphAtRow(index);
    return rowOfParagraph(paragraph, index - firstRow(paragraph));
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
    // One search for the first row; the rest follow on, paragraph by paragraph.
    qsizetype paragraph = paragraphAtRow(first);
    qsizetype rowInParagraph = first - firstRow(paragraph);
    for (qsizetype index = first; index < last; ++index) {
        result.push_back(rowOfParagraph(paragraph, rowInParagraph));
        if (result.back().wraps) {
            ++rowInParagraph;
        } else {
            ++paragraph;
            rowInParagraph = 0;
        }
    }
    return result;
}

RowLayout::Cell RowLayout::cellOf(qsizetype position, bool atRowEnd) const
{
    if (wrap_ == Wrap::Never)
        return {0, position};
    const qsizetype paragraph = store_.paragraphOf(position);
    const qsizetype start = store_.paragraphStart(paragraph);
    const qsizetype cells = store_.paragraphEnd(paragraph) - start;
    const qsizetype offset = std::min(position - start, cells);
    qsizetype rowInParagraph = offset / columns_;
    qsizetype column = offset % columns_;
    if ((offset == cells || atRowEnd) && offset > 0 && column == 0) {
        // After the last cell of the row before: the end of a paragraph that fills its
        // last row, or a wrapped row's end where the cursor was put at it.
        --rowInParagraph;
        column = columns_;
    }
    return {firstRow(paragraph) + rowInParagraph, column};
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
    const qsizetype cells = found.end - found.start;
    return found.start + std::clamp<qsizetype>(column, 0, found.wraps ? cells - 1 : cells);
}

RowLayout::Place RowLayout::placeAt(qsizetype index, qsizetype column) const
{
    if (wrap_ == Wrap::AtWidth && column >= columns_ && index >= 0 && index < rowCount()) {
        const Row found = row(index);
        return {found.end, found.wraps};
    }
    return {positionAt(index, column), false};
}

RowLayout::Row RowLayout::rowOfParagraph(qsizetype paragraph, qsizetype rowInParagraph) const
{
    const qsizetype start = store_.paragraphStart(paragraph);
    const qsizetype end = store_.paragraphEnd(paragraph);
    const qsizetype from = start + rowInParagraph * columns_;
    const bool last = rowInParagraph == RowsOf(end - start, columns_) - 1;
    return {from, std::min(end, from + columns_), !last, last && end < store_.size()};
}

qsizetype RowLayout::firstRow(qsizetype paragraph) const
{
    update();
    return paragraph <= 0 ? 0 : rowEnds_[std::size_t(paragraph - 1)];
}

qsizetype RowLayout::paragraphAtRow(qsizetype row) const
{
    update();
    const auto it = std::upper_bound(rowEnds_.begin(), rowEnds_.end(), row);
    return std::min<qsizetype>(it - rowEnds_.begin(), qsizetype(rowEnds_.size()) - 1);
}

void RowLayout::update() const
{
    const qsizetype count = store_.paragraphCount();
    if (valid_ >= count && qsizetype(rowEnds_.size()) == count)
        return;
    valid_ = std::min(valid_, count);
    rowEnds_.resize(std::size_t(count));
    for (qsizetype k = valid_; k < count; ++k) {
        const qsizetype cells = store_.paragraphEnd(k) - store_.paragraphStart(k);
        rowEnds_[std::size_t(k)] = (k == 0 ? 0 : rowEnds_[std::size_t(k - 1)]) + RowsOf(cells, columns_);
    }
    valid_ = count;
}
