#pragma once
// The text of a field as code-page bytes, one per character, kept in blocks of at most
// BlockSize bytes so that an append costs the size of the piece and an edit in the
// middle costs one block plus the block table. Alongside it, the places of its line
// breaks (a CR immediately followed by an LF), which split it into paragraphs.

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <vector>

class TextStore
{
public:
    static constexpr qsizetype BlockSize = 64 * 1024;

    qsizetype size() const { return size_; }
    quint8 at(qsizetype position) const;
    QByteArray bytes() const { return mid(0, size_); }
    QByteArray mid(qsizetype position, qsizetype count) const;
    // The text as its blocks, in order: copied, they share the bytes (no copy of the text)
    // and later edits of the store leave the copy as it was.
    const std::vector<QByteArray> &blocks() const { return blocks_; }
    bool equals(QByteArrayView bytes) const;
    bool rangeEquals(qsizetype position, QByteArrayView bytes) const;

    void assign(QByteArrayView bytes);
    void append(QByteArrayView bytes);
    // Replaces `count` characters from `position` with `bytes`.
    void replace(qsizetype position, qsizetype count, QByteArrayView bytes);

    // Paragraphs: the text between line breaks; a text without a break is one paragraph.
    qsizetype paragraphCount() const { return qsizetype(breaks_.size()) + 1; }
    qsizetype paragraphStart(qsizetype paragraph) const;
    // Where the paragraph's own characters end: its line break, or the end of the text.
    qsizetype paragraphEnd(qsizetype paragraph) const;
    // The paragraph holding `position`; a position between a CR and its LF belongs to
    // the paragraph that the break ends.
    qsizetype paragraphOf(qsizetype position) const;
    // Whether a line break (CR LF) starts at `position`.
    bool isBreakAt(qsizetype position) const;

private:
    std::size_t blockOf(qsizetype position) const;
    void rebuildStarts(std::size_t fromBlock);
    void appendBlocks(QByteArrayView bytes);
    void insertPieces(std::size_t at, QByteArrayView bytes);
    void eraseRange(qsizetype position, qsizetype count);
    void insertAt(qsizetype position, QByteArrayView bytes);
    void mergeAround(std::size_t block);
    void findBreaks(qsizetype position, QByteArrayView inserted);

    std::vector<QByteArray> blocks_;
    std::vector<qsizetype> starts_; // where each block begins in the text
    std::vector<qsizetype> breaks_; // the position of the CR of each line break, ascending
    qsizetype size_ = 0;
};
