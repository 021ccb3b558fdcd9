#pragma once
// How a code-page character looks in its cell of a fixed-pitch font: the character
// itself, or for a control character its code in two hex digits, drawn pixel by pixel
// (4 × 5 pixels each, each pixel a block of whole device pixels) so that they stay sharp
// and readable in a small font. With wide marks (a wrapped field: RowLayout::MarkCells)
// the two digits stand side by side in two cells, each as tall as a capital letter at
// least; otherwise one above the other in one cell. The glyph of each of the 256 characters is
// looked up once, so that a row's characters are drawn as glyph runs without shaping;
// marks, and characters that another font supplies, are drawn cell by cell.

#include <QByteArrayView>
#include <QFont>
#include <QRawFont>
#include <array>

class QColor;
class QPainter;
class QPoint;

class CellPainter
{
public:
    explicit CellPainter(const QFont &font, bool wideMarks = false);

    int cellWidth() const { return cellWidth_; }
    int rowHeight() const { return rowHeight_; }
    // The height of the font's capital letters, which a wide mark's digits reach at least.
    int capHeight() const { return capHeight_; }
    // The cells that `bytes` take, one each, or a wide mark's two.
    qsizetype cellsOf(QByteArrayView bytes) const;

    // The pixels of a hex digit's mark, 4 wide and 5 tall: bit 4 * row + column is set
    // where the digit is inked, row 0 at the top, column 0 at the left.
    static quint32 HexDigitPixels(int digit);

    // Draws `bytes` in consecutive cells from `topLeft` on, in the painter's font, which
    // is the one given. The characters from `selectedFrom` to `selectedTo` (not included),
    // counted in `bytes`, take `selectedColour`; the others `textColour`. Spaces are left
    // as the background is.
    void paintRow(QPainter &painter, QByteArrayView bytes, QPoint topLeft, qsizetype selectedFrom, qsizetype selectedTo,
                  const QColor &textColour, const QColor &selectedColour) const;

private:
    void paintHexMark(QPainter &painter, quint8 byte, int x, int y) const;
    void paintWideHexMark(QPainter &painter, quint8 byte, int x, int y) const;

    QFont font_;
    QRawFont rawFont_;
    // The glyph of each byte's character in the font; 0 where the cell is drawn on its own.
    std::array<quint32, 256> glyphs_{};
    int cellWidth_ = 8;
    int rowHeight_ = 16;
    int ascent_ = 12;
    int capHeight_ = 9;
    bool wideMarks_ = false;
};
