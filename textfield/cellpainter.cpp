// The glyph table of a font for the 256 code-page characters, and a row drawn with it.
#include "textfield/cellpainter.h"

#include "codetext/codepage.h"

#include <QColor>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <algorithm>

namespace {

// What a cell shows for a byte: the character itself, a control picture, or the code
// in two small hex digits: for the controls between 80 and 9F hex, and for every control
// when no installed font draws the control pictures.
struct Glyph
{
    QChar character;
    bool hex;
};

Glyph GlyphOf(quint8 byte, bool controlPictures)
{
    if (byte < 0x20 || byte == 0x7F) {
        const QChar picture(char16_t(byte == 0x7F ? 0x2421 : 0x2400 + byte));
        return {picture, !controlPictures};
    }
    const QChar character = CharacterFromByte(byte);
    return {character, character.category() == QChar::Other_Control};
}

// Whether some font, the given one or a fallback, has a glyph for the character.
bool Renders(const QFont &font, QChar character)
{
    QTextLayout layout(QString(character), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return !runs.isEmpty() && std::all_of(runs.begin(), runs.end(), [](const QGlyphRun &run) {
        const QList<quint32> glyphs = run.glyphIndexes();
        return !glyphs.isEmpty() && std::find(glyphs.begin(), glyphs.end(), 0u) == glyphs.end();
    });
}

} // namespace

CellPainter::CellPainter(const QFont &font)
    : font_(font)
{
    const QFontMetrics metrics(font_);
    cellWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    rowHeight_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    markFont_ = font_;
    markFont_.setPixelSize(std::max(4, rowHeight_ / 2));
    controlPictures_ = Renders(font_, QChar(char16_t(0x2400))) && Renders(font_, QChar(char16_t(0x2421)));
    rawFont_ = QRawFont::fromFont(font_);
    QString characters;
    for (int byte = 0; byte < 256; ++byte)
        characters.append(GlyphOf(quint8(byte), controlPictures_).character);
    const QList<quint32> found = rawFont_.isValid() ? rawFont_.glyphIndexesForString(characters)
                                                    : QList<quint32>();
    for (int byte = 0; byte < 256; ++byte) {
        // Shaping hides a format character (the soft hyphen) and may place a mark on
        // its own differently: those keep being drawn one by one.
        const Glyph glyph = GlyphOf(quint8(byte), controlPictures_);
        const QChar::Category category = glyph.character.category();
        const bool own = found.size() == 256 && !glyph.hex && category != QChar::Other_Format
                         && category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing;
        glyphs_[std::size_t(byte)] = own ? found[byte] : 0;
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
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        const quint8 byte = quint8(bytes[k]);
        if (byte == ' ')
            continue;
        const bool selected = k >= selectedFrom && k < selectedTo;
        const int x = topLeft.x() + int(k) * cellWidth_;
        if (glyphs_[byte] != 0) {
            glyphs[selected].append(glyphs_[byte]);
            places[selected].append(QPointF(x, baseline));
            continue;
        }
        painter.setPen(selected ? selectedColour : textColour);
        const Glyph glyph = GlyphOf(byte, controlPictures_);
        if (glyph.hex) {
            static constexpr char Digits[] = "0123456789ABCDEF";
            painter.setFont(markFont_);
            const int half = rowHeight_ / 2;
            painter.drawText(QRect(x, y, cellWidth_, half), Qt::AlignCenter,
                             QString(QLatin1Char(Digits[byte >> 4])));
            painter.drawText(QRect(x, y + half, cellWidth_, rowHeight_ - half), Qt::AlignCenter,
                             QString(QLatin1Char(Digits[byte & 0xF])));
            painter.setFont(font_);
        } else {
            painter.drawText(QPoint(x, baseline), QString(glyph.character));
        }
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
