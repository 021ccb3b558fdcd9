#pragma once
// Where the characters of a TextStore stand on the screen: one a cell, every cell as wide
// as the next, except that wrapped, a control character takes two cells (MarkCells), so
// that its mark can show its code as tall as a capital letter. Wrapped at a
// width, each paragraph (the text between two CR LF line breaks) falls into rows as a
// multi-line field wraps its words: a row ends after the last space that fits in it; a
// run without spaces longer than a row is cut at the row's end; a line break ends its row
// without a cell of its own, and a paragraph takes at least one row. Unwrapped, the whole
// text is one row, and CR LF two cells like any others.
//
// Where a row starts depends on every row before it, so rows are found by laying the text
// out from a checkpoint: the start and the index of a row, kept about every
// CheckpointSpacing characters whatever the text's shape (one paragraph of hundreds of
// MB, or a line break every few characters), so that finding a row or a position lays out
// at most one stretch between two checkpoints, and the index takes the same memory for
// every byte. The last rows are kept too, as far back as a row reads: an append lays out
// from the last row that the new characters cannot change, at most a row's width and two
// before the open row, and so costs the size of the piece. An
// edit lays out from the checkpoint before it until its rows meet a row of the old layout
// at one of its checkpoints: from there on the rows are the old ones, moved. Where the
// rows cannot meet (inside a run without spaces, whose rows are all full, so that an edit
// shifts every one of them), what the old checkpoints say of the run lets them be counted
// rather than laid out, up to the run's end. A new width,
// or a change of which the extent is not known (a new text), lays out again from the
// first row it may touch, when the layout is next asked.

#include <QByteArrayView>
#include <QtGlobal>
#include <limits>
#include <vector>

class TextStore;

class RowLayout
{
public:
    enum class Wrap { AtWidth, Never };

    // The cells a control character takes in a wrapped layout.
    static constexpr int MarkCells = 2;
    // The cells a character, or the characters of a row, take in a wrapped layout.
    static int CellsOf(quint8 byte)
    {
        // The control characters, drawn as marks: below 20 hex, 7F, and the five bytes
        // that the code page leaves to the controls of the same value.
        const bool control = byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90
            || byte == 0x9D;
        return control ? MarkCells : 1;
    }
    static qsizetype CellsOf(QByteArrayView bytes);

    // How many characters lie between two checkpoints, about: a row lookup lays out at
    // most this many, and a row more.
    static constexpr qsizetype CheckpointSpacing = 64 * 1024;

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
    // whoever changes the store calls textChanged() or textReplaced().
    RowLayout(const TextStore &store, Wrap wrap);

    Wrap wrap() const { return wrap_; }
    // The width the text wraps at, in cells; at least 1.
    void setColumns(qsizetype columns);
    qsizetype columns() const { return columns_; }
    // The store's text has changed from `position` to its end: an append at the old end,
    // a new text from 0.
    void textChanged(qsizetype position);
    // `removed` characters at `position` have been replaced by `inserted` others, and the
    // rest of the text is as it was.
    void textReplaced(qsizetype position, qsizetype removed, qsizetype inserted);

    qsizetype rowCount() const;
    // The row `index`, taken into the rows there are.
    Row row(qsizetype index) const;
    // `count` rows from `first`, as many of them as there are.
    std::vector<Row> rows(qsizetype first, qsizetype count) const;

    // The cell where the cursor at `position` stands: the row holding it, or, where
    // `atRowEnd` says so of the start of a wrapped row's continuation, after the last cell
    // of the row before. A position inside a line break stands where the break does.
    Cell cellOf(qsizetype position, bool atRowEnd = false) const;
    // The position at a column of a row: rows above the first give the start of the text,
    // rows below the last its end. Columns past a row's characters give the place after
    // them, except on a row that wraps, whose place after its last cell is the next row's
    // start: there they give the place before its last character. Unwrapped, every row is
    // the one row.
    qsizetype positionAt(qsizetype row, qsizetype column) const;
    // Where a click or a move up or down to a cell puts the cursor: as positionAt(), but
    // a column at or past the end of a row that wraps is the place after its last cell.
    Place placeAt(qsizetype row, qsizetype column) const;

    // The checkpoints the layout keeps, for a look at its memory.
    qsizetype checkpointCount() const;

private:
    // A row's start and its index. `clear` says, of a checkpoint, that the text from it
    // to the next checkpoint holds no space and no line break, so that its rows are full rows
    // whatever the row they start from; of one of the last rows, that the text from the
    // last checkpoint before it to it holds none either.
    // 16 bytes: a checkpoint every CheckpointSpacing characters costs 0.025 % of the text.
    // Packed on purpose: a plain struct of 24 bytes adds some 13 % to what a field's memory
    // grows by once its text is in the file.
    struct Mark
    {
        qint64 start;
        qint64 index : 63;
        quint64 clear : 1 = 0; // of the same size as `index`, so that every compiler packs the two
    };
    static_assert(sizeof(Mark) == 16);

    static constexpr qsizetype Clean = std::numeric_limits<qsizetype>::max();

    qsizetype cellsBetween(qsizetype from, qsizetype to) const;
    qsizetype positionInRow(const Row &row, qsizetype column, qsizetype last) const;
    void update() const;
    Mark restartBefore(qsizetype position) const;
    void layOutFrom(Mark from, const std::vector<Mark> &oldMarks, qsizetype shift,
                    const std::vector<Mark> &oldTail) const;
    Mark markByIndex(qsizetype index) const;
    Mark markByPosition(qsizetype position) const;

    const TextStore &store_;
    Wrap wrap_;
    qsizetype columns_ = 1;
    mutable std::vector<Mark> checkpoints_; // ascending, the first at the text's start
    // The last rows, the last of them last, from the last that starts at least a row's
    // reach (the width and two) before the last row's start.
    mutable std::vector<Mark> tail_;
    mutable qsizetype rowCount_ = 1;
    // The layout holds for the text before this position, or for all of it when Clean.
    mutable qsizetype dirtyFrom_ = 0;
};
