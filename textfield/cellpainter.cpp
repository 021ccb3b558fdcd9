// The glyph table of a font for the 256 code-page characters, and a row drawn with it.
#include "textfield/cellpainter.h"

#include "codetext/codepage.h"
#include "textfield/rowlayout.h"

#include <QColor>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QList>
#include <QPaintDevice>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>

namespace {

// What a cell shows for a byte: the character itself, or the code in two hex digits for a
// control character (below 20 hex, 7F, and the controls between 80 and 9F hex that the
// code page leaves unassigned). Control pictures (U+2400) are no choice: at the fields'
// size their two or three letters are a smudge.
struct Glyph
{
    QChar character;
    bool hex;
};

Glyph GlyphOf(quint8 byte)
{
    if (byte < 0x20 || byte == 0x7F)
        return {QChar(char16_t(byte)), true};
    const QChar character = CharacterFromByte(byte);
    return {character, character.category() == QChar::Other_Control};
}

// The sixteen digits, row by row from the top, '#' inked. Each has its leftmost column
// inked somewhere and is told apart from the others in every row that differs: 0 round,
// D square on the left, 8 and B likewise.
constexpr const char *DigitRows[16][5] = {
    {".##.", "#..#", "#..#", "#..#", ".##."}, {".#..", "##..", ".#..", ".#..", "###."},
    {"###.", "...#", ".##.", "#...", "####"}, {"###.", "...#", ".##.", "...#", "###."},
    {"#..#", "#..#", "####", "...#", "...#"}, {"####", "#...", "###.", "...#", "###."},
    {".##.", "#...", "###.", "#..#", ".##."}, {"####", "...#", "..#.", ".#..", ".#.."},
    {".##.", "#..#", ".##.", "#..#", ".##."}, {".##.", "#..#", ".###", "...#", ".##."},
    {".##.", "#..#", "####", "#..#", "#..#"}, {"###.", "#..#", "###.", "#..#", "###."},
    {".###", "#...", "#...", "#...", ".###"}, {"###.", "#..#", "#..#", "#..#", "###."},
    {"####", "#...", "###.", "#...", "####"}, {"####", "#...", "###.", "#...", "#..."},
};

constexpr std::array<quint32, 16> DigitPixels = [] {
    std::array<quint32, 16> pixels{};
    for (int digit = 0; digit < 16; ++digit)
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 4; ++column)
                if (DigitRows[digit][row][column] == '#')
                    pixels[std::size_t(digit)] |= quint32(1) << (4 * row + column);
    return pixels;
}();

} // namespace

quint32 CellPainter::HexDigitPixels(int digit)
{
    return DigitPixels[std::size_t(digit & 0xF)];
}

CellPainter::CellPainter(const QFont &font, bool wideMarks) : font_(font), wideMarks_(wideMarks)
{
    const QFontMetrics metrics(font_);
    cellWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    rowHeight_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    capHeight_ = std::max(1, metrics.capHeight());
    rawFont_ = QRawFont::fromFont(font_);
    QString characters;
    for (int byte = 0; byte < 256; ++byte)
        characters.append(GlyphOf(quint8(byte)).character);
    const QList<quint32> found = rawFont_.isValid() ? rawFont_.glyphIndexesForString(characters) : QList<quint32>();
    for (int byte = 0; byte < 256; ++byte) {
        // Shaping hides a format character (the soft hyphen) and may place a mark on
        // its own differently: those keep being drawn one by one.
        const Glyph glyph = GlyphOf(quint8(byte));
        const QChar::Category category = glyph.character.category();
        const bool own = found.size() == 256 && !glyph.hex && category != QChar::Other_Format
            && category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing;
        glyphs_[std::size_t(byte)] = own ? found[byte] : 0;
    }
}

void CellPainter::paintHexMark(QPainter &painter, quint8 byte, int x, int y) const
{
    // Whole device pixels, so that the digits stay sharp at any scale: each pixel of the
    // 4 × 5 digits is a square of `size` device pixels, the two digits one above the
    // other with a pixel of that size between them, centred in the cell.
    const qreal ratio = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    const int cellWidth = int(cellWidth_ * ratio);
    const int cellHeight = int(rowHeight_ * ratio);
    const int size = std::max(1, std::min((cellWidth - 2) / 4, (cellHeight - 2) / 11));
    const int left = int(std::lround(x * ratio)) + (cellWidth - 4 * size) / 2;
    const int top = int(std::lround(y * ratio)) + (cellHeight - 11 * size) / 2;
    const QColor ink = painter.pen().color();
    for (int half = 0; half < 2; ++half) {
        const quint32 pixels = DigitPixels[half == 0 ? byte >> 4 : byte & 0xF];
        const int digitTop = top + half * 6 * size;
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 4; ++column)
                if (pixels & (quint32(1) << (4 * row + column)))
                    painter.fillRect(QRectF((left + column * size) / ratio, (digitTop + row * size) / ratio,
                                            size / ratio, size / ratio),
                                     ink);
    }
}

qsizetype CellPainter::cellsOf(QByteArrayView bytes) const
{
    return wideMarks_ ? RowLayout::CellsOf(bytes) : bytes.size();
}

void CellPainter::paintWideHexMark(QPainter &painter, quint8 byte, int x, int y) const
{
    // The two digits side by side in the mark's cells, a pixel's width between them: each
    // pixel of the 4 × 5 digits a block of whole device pixels, as tall as five of them
    // make a capital letter's height (or the most the row holds), as wide as the cells
    // let two digits be.
    const qreal ratio = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    const int markWidth = int(RowLayout::MarkCells * cellWidth_ * ratio);
    const int cellHeight = int(rowHeight_ * ratio);
    const int capHeight = int(std::ceil(capHeight_ * ratio));
    const int height = std::max(1, std::min((capHeight + 4) / 5, (cellHeight - 2) / 5));
    const int width = std::max(1, (markWidth - 2) / 9);
    const int left = int(std::lround(x * ratio)) + (markWidth - 9 * width) / 2;
    // On the baseline, as the capital letters stand.
    const int top = std::max(int(std::lround(y * ratio)), int(std::lround((y + ascent_) * ratio)) - 5 * height);
    const QColor ink = painter.pen().color();
    // A faint ground under the two cells, so that a mark stands apart from two typed digits.
    QColor ground = ink;
    ground.setAlpha(36);
    painter.fillRect(QRectF(x + 0.5, y + 1, RowLayout::MarkCells * cellWidth_ - 1, rowHeight_ - 2), ground);
    for (int half = 0; half < 2; ++half) {
        const quint32 pixels = DigitPixels[half == 0 ? byte >> 4 : byte & 0xF];
        const int digitLeft = left + half * 5 * width;
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 4; ++column)
                if (pixels & (quint32(1) << (4 * row + column)))
                    painter.fillRect(QRectF((digitLeft + column * width) / ratio, (top + row * height) / ratio,
                                            width / ratio, height / ratio),
                                     ink);
    }
}

void CellPainter::paintRow(QPainter &painter, QByteArrayView bytes, QPoint topLeft, qsizetype selectedFrom,
                           qsizetype selectedTo, const QColor &textColour, const QColor &selectedColour) const
{
    // The cells whose glyph is known go into one glyph run per colour; the rest are
    // drawn one by one.
    QList<quint32> glyphs[2];
    QList<QPointF> places[2];
    const int y = topLeft.y();
    const int baseline = y + ascent_;
    int x = topLeft.x();
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        const quint8 byte = quint8(bytes[k]);
        const int cellX = x;
        x += (wideMarks_ ? RowLayout::CellsOf(byte) : 1) * cellWidth_;
        if (byte == ' ')
            continue;
        const bool selected = k >= selectedFrom && k < selectedTo;
        if (glyphs_[byte] != 0) {
            glyphs[selected].append(glyphs_[byte]);
            places[selected].append(QPointF(cellX, baseline));
            continue;
        }
        painter.setPen(selected ? selectedColour : textColour);
        const Glyph glyph = GlyphOf(byte);
        if (glyph.hex && wideMarks_)
            paintWideHexMark(painter, byte, cellX, y);
        else if (glyph.hex)
            paintHexMark(painter, byte, cellX, y);
        else
            painter.drawText(QPoint(cellX, baseline), QString(glyph.character));
    }
    for (int selected = 0; selected < 2; ++selected) {
        if (glyphs[selected].isEmpty())
            continue;
        QGlyphRun run;
        run.setRawFont(rawFont_);
        run.setGlyphIndexes(glyphs[selected]);
        run.setPositions(places[selected]);
        painter.setPen(selected ? selectedColour : textColour);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
}
