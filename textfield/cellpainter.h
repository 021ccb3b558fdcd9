#pragma once
// How a code-page character looks in its cell of a fixed-pitch font: the character
// itself, a control picture for a control character, or its code in two small hex digits
// where no picture is drawn. The glyph of each of the 256 characters is looked up once, so
// that a row's characters are drawn as glyph runs without shaping; marks, and characters
// that another font supplies, are drawn cell by cell.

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
    explicit CellPainter(const QFont &font);

    int cellWidth() const { return cellWidth_; }
    int rowHeight() const { return rowHeight_; }

    // Draws `bytes` in consecutive cells from `topLeft` on, in the painter's font, which
    // is the one given. The characters from `selectedFrom` to `selectedTo` (not included),
    // counted in `bytes`, take `selectedColour`; the others `textColour`. Spaces are left
    // as the background is.
    void paintRow(QPainter &painter, QByteArrayView bytes, QPoint topLeft, qsizetype selectedFrom,
                  qsizetype selectedTo, const QColor &textColour, const QColor &selectedColour) const;

private:
    QFont font_;
    QFont markFont_;
    QRawFont rawFont_;
    // The glyph of each byte's character in the font; 0 where the cell is drawn on its own.
    std::array<quint32, 256> glyphs_{};
    bool controlPictures_ = false;
    int cellWidth_ = 8;
    int rowHeight_ = 16;
    int ascent_ = 12;
};
