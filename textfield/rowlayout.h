#pragma once
// Where the characters of a TextStore stand on the screen: one a cell, every cell as wide
// as the next, so that a character's place is arithmetic. Wrapped at a width, each
// paragraph (the text between two CR LF line breaks) takes as many rows of that many
// cells as it needs, at least one, and a line break ends its row without a cell of its
// own; unwrapped, the whole text is one row, and CR LF two cells like any others.
//
// The rows each paragraph takes are kept as running totals and counted again, lazily, from
// the first paragraph that changed: a change costs the paragraphs it touched, so an append
// costs the size of the piece, whatever the text already holds.

#include <QtGlobal>
#include <vector>

class TextStore;

class RowLayout
{
public:
    enum class Wrap { AtWidth, Never };

    // A place on the screen: the row, and the column in cells from the row's start.
    struct Cell
    {
        qsizetype row;
        qsizetype column;
        friend bool operator==(const Cell &, const Cell &) = default;
    };

    // The characters from `start` to `end` (not included). A row that wraps goes on,
    // with the same paragraph, on the next row; one that a line break follows ends its
    // paragraph, and the next paragraph starts after the break.
    struct Row
    {
        qsizetype start;
        qsizetype end;
        bool wraps;
        bool breakFollows;
        friend bool operator==(const Row &, const Row &) = default;
    };

    // A position, and whether it stands after the last cell of the row that it ends
    // rather than before the first cell of the next: where a paragraph wraps, both are
    // the same position.
    struct Place
    {
        qsizetype position;
        bool atRowEnd;
    };

    // The layout reads `store`, which must outlive it; the store tells it nothing, so
    // whoever changes the store calls textChanged().
    RowLayout(const TextStore &store, Wrap wrap);

    Wrap wrap() const { return wrap_; }
    // The width the text wraps at, in cells; at least 1.
    void setColumns(qsizetype columns);
    qsizetype columns() const { return columns_; }
    // The store's text has changed from `position` on: an edit there, an append at the
    // old end, a new text from 0.
    void textChanged(qsizetype position);

    qsizetype rowCount() const;
    // The row `index`, taken into the rows there are.
    Row row(qsizetype index) const;
    // `count` rows from `first`, as many of them as there are.
    std::vector<Row> rows(qsizetype first, qsizetype count) const;

    // The cell where the cursor at `position` stands. The end of a paragraph that fills
    // its last row stands after that row's last cell; so does the start of a wrapped row's
    // continuation when `atRowEnd` says it is shown at the end of the row before.
    Cell cellOf(qsizetype position, bool atRowEnd = false) const;
    // The position at a column of a row: rows above the first give the start of the text,
    // rows below the last its end. Columns past a row's characters give the place after
    // them, except on a row that wraps, whose place after its last cell is the next row's
    // start: there they give the place before its last character. Unwrapped, every row is
    // the one row.
    qsizetype positionAt(qsizetype row, qsizetype column) const;
    // Where a click or a move up or down to a cell puts the cursor: as positionAt(), but
    // a column at or past the width of a row that wraps is the place after its last cell.
    Place placeAt(qsizetype row, qsizetype column) const;

private:
    Row rowOfParagraph(qsizetype paragraph, qsizetype rowInParagraph) const;
    qsizetype firstRow(qsizetype paragraph) const;
    qsizetype paragraphAtRow(qsizetype row) const;
    void update() const;

    const TextStore &store_;
    Wrap wrap_;
    qsizetype columns_ = 1;
    mutable std::vector<qsizetype> rowEnds_; // the rows of paragraphs 0 to k together
    mutable qsizetype valid_ = 0;            // how many of them are counted
};
