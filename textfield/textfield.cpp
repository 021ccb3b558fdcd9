// The text field: code-page bytes in a TextStore, drawn in fixed-pitch cells so that
// where a character stands is arithmetic, with the keys and the mouse of an ordinary
// editable field.
#include "textfield/textfield.h"

#include "codetext/codepage.h"
#include "textfield/textstore.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace {

constexpr int LeftMargin = 3;
constexpr int TopMargin = 1;
constexpr char16_t Replacement = u'?';
constexpr int FrameInterval = 16; // ms: a display frame at 60 Hz

// A character beyond 16 bits arrives as two UTF-16 units but is one character, and so
// one "?"; the rest goes through the code page as it is.
QByteArray BytesOfText(QStringView text)
{
    const bool hasSurrogate
        = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    if (!hasSurrogate)
        return BytesFromText(text);
    QString folded;
    folded.reserve(text.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k].isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate()) {
            folded.append(QChar(Replacement));
            ++k;
        } else {
            folded.append(text[k]);
        }
    }
    return BytesFromText(folded);
}

// Keys give control characters for Ctrl combinations and the like; only printable text
// is typed into the field.
bool IsTypedText(QStringView text)
{
    if (text.isEmpty())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit < 0xA0);
    });
}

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

// Whether a byte's character belongs to a word: a letter, a digit or the underscore. The
// answer for each of the 256 bytes is worked out once.
bool IsWordByte(quint8 byte)
{
    static const std::array<bool, 256> words = [] {
        std::array<bool, 256> table{};
        for (int code = 0; code < 256; ++code) {
            const QChar character = CharacterFromByte(quint8(code));
            table[std::size_t(code)] = character.isLetterOrNumber() || character == QLatin1Char('_');
        }
        return table;
    }();
    return words[byte];
}

int ClampToInt(qsizetype value)
{
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

} // namespace

TextField::TextField(Lines lines, QWidget *parent)
    : QAbstractScrollArea(parent)
    , store_(std::make_unique<TextStore>())
    , rows_(std::make_unique<RowIndex>())
    , lines_(lines)
{
    // Fixed pitch, in the size of the font the field would otherwise take from its
    // window, so that it fits the window's small fields.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(fixed).fixedPitch()) {
        fixed = QFont(QStringLiteral("DejaVu Sans Mono"));
        fixed.setStyleHint(QFont::Monospace);
        fixed.setFixedPitch(true);
    }
    if (font().pointSizeF() > 0)
        fixed.setPointSizeF(font().pointSizeF());
    setFont(fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // The paint fills the whole viewport, so nothing behind it needs painting first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(lines_ == Lines::Multi ? Qt::ScrollBarAlwaysOn
                                                      : Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    updateMetrics();
    relayout();
}

TextField::~TextField() = default;

QString TextField::text() const
{
    return TextFromBytes(store_->bytes());
}

QByteArray TextField::bytes() const
{
    return store_->bytes();
}

QByteArray TextField::mid(qsizetype position, qsizetype count) const
{
    return store_->mid(position, count);
}

qsizetype TextField::length() const
{
    return store_->size();
}

void TextField::setText(QStringView text)
{
    setBytes(BytesOfText(text));
}

void TextField::append(QStringView text)
{
    appendBytes(BytesOfText(text));
}

void TextField::setBytes(QByteArrayView bytes)
{
    if (store_->equals(bytes))
        return;
    store_->assign(bytes);
    rows_->invalidateFrom(0);
    cursor_ = anchor_ = 0;
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    scrollColumn_ = 0;
    pendingScroll_ = PendingScroll::Top;
    scheduleFrame();
    emit changed();
}

void TextField::appendBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // A view at the end follows it. A new text not yet shown is at its top, and so at its
    // end too when it fits.
    if (lines_ == Lines::Multi && pendingScroll_ == PendingScroll::Top
        && rows_->rowCount(*store_) <= visibleRows())
        pendingScroll_ = PendingScroll::End;
    rows_->invalidateFrom(store_->paragraphCount() - 1);
    store_->append(bytes);
    scheduleFrame();
    emit changed();
}

void TextField::clear()
{
    setBytes({});
}

TextField::Lines TextField::lines() const
{
    return lines_;
}

qsizetype TextField::cursorPosition() const
{
    return cursor_;
}

void TextField::setCursorPosition(qsizetype position)
{
    position = std::clamp<qsizetype>(position, 0, store_->size());
    if (lines_ == Lines::Multi && position > 0 && store_->isBreakAt(position - 1))
        --position;
    preferredColumn_ = -1;
    moveCursor(position, false);
}

qsizetype TextField::selectionStart() const
{
    return std::min(cursor_, anchor_);
}

qsizetype TextField::selectionLength() const
{
    return std::abs(cursor_ - anchor_);
}

void TextField::setSelection(qsizetype start, qsizetype length)
{
    const qsizetype size = store_->size();
    anchor_ = std::clamp<qsizetype>(start, 0, size);
    preferredColumn_ = -1;
    moveCursor(std::clamp<qsizetype>(anchor_ + length, 0, size), true);
}

QString TextField::selectedText() const
{
    return TextFromBytes(store_->mid(selectionStart(), selectionLength()));
}

void TextField::selectAll()
{
    anchor_ = 0;
    moveCursor(store_->size(), true);
}

void TextField::copy() const
{
    if (selectionLength() > 0)
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextField::cut()
{
    if (selectionLength() == 0)
        return;
    copy();
    edit(selectionStart(), selectionLength(), {});
}

void TextField::paste()
{
    const QByteArray bytes = BytesOfText(QGuiApplication::clipboard()->text());
    if (!bytes.isEmpty() || selectionLength() > 0)
        insertTyped(bytes);
}

qsizetype TextField::visualRowCount() const
{
    return lines_ == Lines::Multi ? rows_->rowCount(*store_) : 1;
}

// Layout ---------------------------------------------------------------------------

void TextField::updateMetrics()
{
    const QFontMetrics metrics(font());
    cellWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    rowHeight_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    markFont_ = font();
    markFont_.setPixelSize(std::max(4, rowHeight_ / 2));
    controlPictures_ = Renders(font(), QChar(char16_t(0x2400))) && Renders(font(), QChar(char16_t(0x2421)));
    rawFont_ = QRawFont::fromFont(font());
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
        glyphs_[byte] = own ? found[byte] : 0;
    }
}

qsizetype TextField::visibleColumns() const
{
    return std::max(1, (viewport()->width() - 2 * LeftMargin) / cellWidth_);
}

qsizetype TextField::visibleRows() const
{
    return std::max(1, (viewport()->height() - TopMargin) / rowHeight_);
}

void TextField::relayout()
{
    catchUp();
    if (lines_ == Lines::Single) {
        ensureCursorVisible();
        viewport()->update();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    const qsizetype wanted = visibleColumns();
    if (wanted != rows_->columns()) {
        // A view at the end of a text taller than itself stays there; any other keeps
        // the character at its top.
        const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
        const qsizetype top = positionAt(bar->value(), 0);
        rows_->setColumns(wanted);
        updateScrollBar();
        bar->setValue(atEnd ? bar->maximum() : ClampToInt(cellOf(top).row));
    } else {
        updateScrollBar();
    }
    viewport()->update();
}

void TextField::scheduleFrame()
{
    if (!frame_.isActive())
        frame_.start(FrameInterval, this);
}

// The program's changes are shown now rather than with the frame: before the user acts
// on the view, or the view changes size, so that they act on what the text is.
void TextField::catchUp()
{
    if (!frame_.isActive())
        return;
    frame_.stop();
    applyPendingScroll();
    viewport()->update();
}

void TextField::applyPendingScroll()
{
    const PendingScroll pending = std::exchange(pendingScroll_, PendingScroll::Keep);
    if (lines_ != Lines::Multi)
        return;
    // The bar still has the range it was last shown with: at its end, the view follows.
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = pending == PendingScroll::End
                       || (pending == PendingScroll::Keep && bar->value() >= bar->maximum());
    updateScrollBar();
    if (pending == PendingScroll::Top)
        bar->setValue(0);
    else if (atEnd)
        bar->setValue(bar->maximum());
}

void TextField::updateScrollBar()
{
    if (lines_ != Lines::Multi)
        return;
    QScrollBar *bar = verticalScrollBar();
    const qsizetype rows = visibleRows();
    bar->setRange(0, ClampToInt(rows_->rowCount(*store_) - rows));
    bar->setPageStep(ClampToInt(rows));
}

TextField::Cell TextField::cellOf(qsizetype position) const
{
    if (lines_ == Lines::Single)
        return {0, position};
    const qsizetype paragraph = store_->paragraphOf(position);
    const qsizetype start = store_->paragraphStart(paragraph);
    const qsizetype cells = store_->paragraphEnd(paragraph) - start;
    const qsizetype offset = std::min(position - start, cells);
    const qsizetype cols = rows_->columns();
    qsizetype row = offset / cols;
    qsizetype column = offset % cols;
    if (offset == cells && offset > 0 && column == 0) {
        // The end of a paragraph that fills its last row stands after that row.
        --row;
        column = cols;
    }
    return {rows_->firstRow(*store_, paragraph) + row, column};
}

TextField::Cell TextField::cursorCell() const
{
    const Cell cell = cellOf(cursor_);
    if (!cursorAtRowEnd_ || lines_ != Lines::Multi || cell.column != 0 || cell.row == 0
        || cursor_ == store_->paragraphStart(store_->paragraphOf(cursor_)))
        return cell;
    // Where a paragraph wraps, End leaves the cursor after the row's last cell rather
    // than before the next row's first: the same position, shown on the row it ended.
    return {cell.row - 1, rows_->columns()};
}

qsizetype TextField::rowEnd(qsizetype row) const
{
    const qsizetype start = positionAt(row, 0);
    const qsizetype paragraphEnd = store_->paragraphEnd(store_->paragraphOf(start));
    return std::min(paragraphEnd, start + rows_->columns());
}

qsizetype TextField::positionAt(qsizetype row, qsizetype column) const
{
    const qsizetype size = store_->size();
    if (lines_ == Lines::Single)
        return std::clamp<qsizetype>(column, 0, size);
    if (row < 0)
        return 0;
    if (row >= rows_->rowCount(*store_))
        return size;
    const qsizetype paragraph = rows_->paragraphAtRow(*store_, row);
    const qsizetype start = store_->paragraphStart(paragraph);
    const qsizetype cells = store_->paragraphEnd(paragraph) - start;
    const qsizetype cols = rows_->columns();
    const qsizetype rowInParagraph = row - rows_->firstRow(*store_, paragraph);
    const qsizetype rowStart = rowInParagraph * cols;
    const qsizetype rowCells = std::min(cols, cells - rowStart);
    const bool lastRow = rowInParagraph == RowIndex::rowsOf(cells, cols) - 1;
    // On a row that wraps, the place after its last cell is the next row's start.
    const qsizetype maxColumn = lastRow ? rowCells : rowCells - 1;
    return start + rowStart + std::clamp<qsizetype>(column, 0, maxColumn);
}

qsizetype TextField::positionAtPoint(QPoint point, bool *atRowEnd) const
{
    const qsizetype column = (point.x() - LeftMargin + cellWidth_ / 2) / cellWidth_
                             - (point.x() - LeftMargin + cellWidth_ / 2 < 0 ? 1 : 0);
    *atRowEnd = false;
    if (lines_ == Lines::Single)
        return positionAt(0, scrollColumn_ + column);
    const int y = point.y() - TopMargin;
    const qsizetype row = verticalScrollBar()->value() + (y < 0 ? -1 : y / rowHeight_);
    if (column >= rows_->columns() && row >= 0 && row < rows_->rowCount(*store_)) {
        // Past the end of a row that wraps: after its last cell.
        const qsizetype end = rowEnd(row);
        *atRowEnd = end < store_->paragraphEnd(store_->paragraphOf(end));
        return end;
    }
    return positionAt(row, column);
}

void TextField::ensureCursorVisible()
{
    if (lines_ == Lines::Single) {
        const qsizetype shown = visibleColumns();
        scrollColumn_ = std::min(scrollColumn_, std::max<qsizetype>(0, store_->size() - shown));
        if (cursor_ < scrollColumn_)
            scrollColumn_ = cursor_;
        else if (cursor_ > scrollColumn_ + shown)
            scrollColumn_ = cursor_ - shown;
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    const qsizetype row = cursorCell().row;
    const qsizetype shown = visibleRows();
    if (row < bar->value())
        bar->setValue(ClampToInt(row));
    else if (row >= bar->value() + shown)
        bar->setValue(ClampToInt(row - shown + 1));
}

// Painting -------------------------------------------------------------------------

void TextField::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    painter.fillRect(viewport()->rect(), palette().brush(group, viewport()->backgroundRole()));
    painter.setFont(font());

    qsizetype firstRow = 0;
    int top = TopMargin;
    if (lines_ == Lines::Single) {
        top = (viewport()->height() - rowHeight_) / 2; // a field lower than a row shows its middle
        const qsizetype to = std::min(store_->size(), scrollColumn_ + visibleColumns() + 1);
        paintRow(painter, scrollColumn_, to, top, false);
    } else {
        firstRow = verticalScrollBar()->value();
        const qsizetype total = rows_->rowCount(*store_);
        const qsizetype lastRow = std::min(total, firstRow + viewport()->height() / rowHeight_ + 1);
        const qsizetype cols = rows_->columns();
        qsizetype paragraph = rows_->paragraphAtRow(*store_, firstRow);
        qsizetype rowInParagraph = firstRow - rows_->firstRow(*store_, paragraph);
        for (qsizetype row = firstRow; row < lastRow; ++row) {
            const qsizetype start = store_->paragraphStart(paragraph);
            const qsizetype end = store_->paragraphEnd(paragraph);
            const qsizetype from = start + rowInParagraph * cols;
            const qsizetype to = std::min(end, from + cols);
            const bool last = rowInParagraph == RowIndex::rowsOf(end - start, cols) - 1;
            paintRow(painter, from, to, top + int(row - firstRow) * rowHeight_,
                     last && end < store_->size());
            if (last) {
                ++paragraph;
                rowInParagraph = 0;
            } else {
                ++rowInParagraph;
            }
        }
    }

    if (hasFocus() && isEnabled() && cursorShown_) {
        const Cell cell = cursorCell();
        const qsizetype column = lines_ == Lines::Single ? cell.column - scrollColumn_ : cell.column;
        const qsizetype row = cell.row - firstRow;
        if (row >= 0 && row <= viewport()->height() / rowHeight_) {
            painter.fillRect(QRect(LeftMargin + int(column) * cellWidth_, top + int(row) * rowHeight_,
                                   1, rowHeight_),
                             palette().color(group, QPalette::Text));
        }
    }
}

void TextField::paintRow(QPainter &painter, qsizetype from, qsizetype to, int y,
                         bool breakFollows) const
{
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    const QColor textColour = palette().color(group, QPalette::Text);
    const QColor selectedColour = palette().color(group, QPalette::HighlightedText);
    const qsizetype selectionFrom = selectionStart();
    const qsizetype selectionTo = selectionFrom + selectionLength();

    const qsizetype highlightFrom = std::max(from, selectionFrom);
    qsizetype highlightTo = std::min(to, selectionTo);
    if (breakFollows && selectionFrom <= to && selectionTo > to)
        highlightTo = to + 1; // the line break, as one cell
    if (highlightTo > highlightFrom) {
        painter.fillRect(QRect(LeftMargin + int(highlightFrom - from) * cellWidth_, y,
                               int(highlightTo - highlightFrom) * cellWidth_, rowHeight_),
                         palette().brush(group, QPalette::Highlight));
    }

    // The cells whose glyph is known go into one glyph run per colour; the rest are
    // drawn one by one.
    const QByteArray bytes = store_->mid(from, to - from);
    QList<quint32> glyphs[2];
    QList<QPointF> places[2];
    const int baseline = y + ascent_;
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        const quint8 byte = quint8(bytes[k]);
        if (byte == ' ')
            continue;
        const qsizetype position = from + k;
        const bool selected = position >= selectionFrom && position < selectionTo;
        const int x = LeftMargin + int(k) * cellWidth_;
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
            painter.setFont(font());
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

// Editing --------------------------------------------------------------------------

void TextField::edit(qsizetype from, qsizetype count, QByteArrayView bytes)
{
    catchUp();
    const bool same = count == bytes.size() && store_->rangeEquals(from, bytes);
    if (!same) {
        const qsizetype paragraph = store_->paragraphOf(std::max<qsizetype>(0, from - 1));
        store_->replace(from, count, bytes);
        rows_->invalidateFrom(paragraph);
        updateScrollBar();
    }
    cursor_ = anchor_ = from + bytes.size();
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
    if (!same)
        emit changed();
}

void TextField::insertTyped(QByteArrayView bytes)
{
    edit(selectionStart(), selectionLength(), bytes);
}

qsizetype TextField::stepLeft(qsizetype position) const
{
    if (position <= 0)
        return 0;
    if (lines_ == Lines::Multi && position >= 2 && store_->isBreakAt(position - 2))
        return position - 2;
    return position - 1;
}

qsizetype TextField::stepRight(qsizetype position) const
{
    if (position >= store_->size())
        return store_->size();
    if (lines_ == Lines::Multi && store_->isBreakAt(position))
        return position + 2;
    return position + 1;
}

bool TextField::isWordAt(qsizetype position) const
{
    return IsWordByte(store_->at(position));
}

// A word move goes over the rest of the word and the gap after it, but no further than
// WordReach characters: the stretch it may cross is read from the store once, and a
// longer word (or gap) is crossed by further moves. A move that would end between the CR
// and the LF of a line break goes over the whole break.
qsizetype TextField::wordLeft(qsizetype position) const
{
    const qsizetype from = std::max<qsizetype>(0, position - WordReach);
    const QByteArray stretch = store_->mid(from, position - from);
    qsizetype k = stretch.size();
    while (k > 0 && !IsWordByte(quint8(stretch[k - 1])))
        --k;
    while (k > 0 && IsWordByte(quint8(stretch[k - 1])))
        --k;
    position = from + k;
    if (lines_ == Lines::Multi && position > 0 && store_->isBreakAt(position - 1))
        --position;
    return position;
}

qsizetype TextField::wordRight(qsizetype position) const
{
    const QByteArray stretch = store_->mid(position, WordReach);
    qsizetype k = 0;
    while (k < stretch.size() && IsWordByte(quint8(stretch[k])))
        ++k;
    while (k < stretch.size() && !IsWordByte(quint8(stretch[k])))
        ++k;
    position += k;
    if (lines_ == Lines::Multi && position > 0 && store_->isBreakAt(position - 1))
        ++position;
    return position;
}

void TextField::moveCursor(qsizetype position, bool keepAnchor, bool atRowEnd)
{
    catchUp();
    cursor_ = std::clamp<qsizetype>(position, 0, store_->size());
    cursorAtRowEnd_ = atRowEnd;
    if (!keepAnchor)
        anchor_ = cursor_;
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
}

void TextField::moveVertically(qsizetype rows, bool keepAnchor)
{
    const Cell cell = cursorCell();
    if (preferredColumn_ < 0)
        preferredColumn_ = cell.column;
    const qsizetype target
        = std::clamp<qsizetype>(cell.row + rows, 0, rows_->rowCount(*store_) - 1);
    if (target == cell.row)
        return;
    const qsizetype column = preferredColumn_;
    qsizetype position = positionAt(target, column);
    bool atRowEnd = false;
    if (column >= rows_->columns()) {
        const qsizetype end = rowEnd(target);
        atRowEnd = end < store_->paragraphEnd(store_->paragraphOf(end));
        if (atRowEnd)
            position = end;
    }
    moveCursor(position, keepAnchor, atRowEnd);
    preferredColumn_ = column;
}

void TextField::keyPressEvent(QKeyEvent *event)
{
    catchUp();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const bool multi = lines_ == Lines::Multi;
    const bool selected = selectionLength() > 0;

    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        if (selected) {
            insertTyped({});
        } else {
            const qsizetype from = wordLeft(cursor_);
            edit(from, cursor_ - from, {});
        }
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        if (selected)
            insertTyped({});
        else
            edit(cursor_, wordRight(cursor_) - cursor_, {});
    } else {
        const int key = event->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp
            && key != Qt::Key_PageDown)
            preferredColumn_ = -1;
        switch (key) {
        case Qt::Key_Backspace:
            if (selected)
                insertTyped({});
            else if (cursor_ > 0)
                edit(stepLeft(cursor_), cursor_ - stepLeft(cursor_), {});
            break;
        case Qt::Key_Delete:
            if (selected)
                insertTyped({});
            else if (cursor_ < store_->size())
                edit(cursor_, stepRight(cursor_) - cursor_, {});
            break;
        case Qt::Key_Left:
            if (selected && !shift)
                moveCursor(selectionStart(), false);
            else
                moveCursor(control ? wordLeft(cursor_) : stepLeft(cursor_), shift);
            break;
        case Qt::Key_Right:
            if (selected && !shift)
                moveCursor(selectionStart() + selectionLength(), false);
            else
                moveCursor(control ? wordRight(cursor_) : stepRight(cursor_), shift);
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            if (!multi) {
                event->ignore();
                return;
            }
            const qsizetype step = (key == Qt::Key_PageUp || key == Qt::Key_PageDown) ? visibleRows() : 1;
            const qsizetype rows = (key == Qt::Key_Up || key == Qt::Key_PageUp) ? -step : step;
            if (step > 1)
                verticalScrollBar()->setValue(ClampToInt(verticalScrollBar()->value() + rows));
            moveVertically(rows, shift);
            break;
        }
        case Qt::Key_Home:
            if (control || !multi)
                moveCursor(0, shift);
            else
                moveCursor(positionAt(cursorCell().row, 0), shift);
            break;
        case Qt::Key_End:
            if (control || !multi) {
                moveCursor(store_->size(), shift);
            } else {
                const qsizetype end = rowEnd(cursorCell().row);
                moveCursor(end, shift, end < store_->paragraphEnd(store_->paragraphOf(end)));
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!multi) {
                event->ignore();
                return;
            }
            insertTyped("\r\n");
            break;
        default: {
            const bool commandKey = control && !(event->modifiers() & Qt::AltModifier);
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab || commandKey
                || !IsTypedText(event->text())) {
                event->ignore();
                return;
            }
            insertTyped(BytesOfText(event->text()));
            break;
        }
        }
    }
    event->accept();
}

void TextField::keyReleaseEvent(QKeyEvent *event)
{
    // Every release counts, auto-repeated ones included, so that whoever listens sees
    // each change that a held key makes.
    emit keyReleased(event->key(), event->modifiers());
    event->accept();
}

void TextField::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty())
        insertTyped(BytesOfText(event->commitString()));
    event->accept();
}

bool TextField::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

// Mouse, focus and the rest --------------------------------------------------------

void TextField::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    preferredColumn_ = -1;
    bool atRowEnd = false;
    const qsizetype position = positionAtPoint(event->position().toPoint(), &atRowEnd);
    moveCursor(position, event->modifiers() & Qt::ShiftModifier, atRowEnd);
}

void TextField::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // ensureCursorVisible scrolls when the drag leaves the view.
    bool atRowEnd = false;
    const qsizetype position = positionAtPoint(event->position().toPoint(), &atRowEnd);
    moveCursor(position, true, atRowEnd);
}

void TextField::mouseReleaseEvent(QMouseEvent *event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TextField::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype size = store_->size();
    bool atRowEnd = false;
    qsizetype position = positionAtPoint(event->position().toPoint(), &atRowEnd);
    if (position < size && !isWordAt(position) && position > 0 && isWordAt(position - 1))
        --position;
    if (position >= size && position > 0)
        --position;
    if (position >= size)
        return;
    qsizetype start = position;
    qsizetype end = stepRight(position);
    if (isWordAt(position)) {
        // The word around the character, as far as WordReach characters on either side.
        const qsizetype from = std::max<qsizetype>(0, position - WordReach);
        const QByteArray stretch = store_->mid(from, position + WordReach - from);
        qsizetype first = position - from;
        qsizetype last = first + 1;
        while (first > 0 && IsWordByte(quint8(stretch[first - 1])))
            --first;
        while (last < stretch.size() && IsWordByte(quint8(stretch[last])))
            ++last;
        start = from + first;
        end = from + last;
    }
    anchor_ = start;
    moveCursor(end, true);
}

void TextField::wheelEvent(QWheelEvent *event)
{
    catchUp();
    QAbstractScrollArea::wheelEvent(event);
}

void TextField::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void TextField::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

void TextField::restartBlink()
{
    cursorShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void TextField::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == frame_.timerId()) {
        catchUp();
        return;
    }
    if (event->timerId() != blink_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    cursorShown_ = !cursorShown_;
    viewport()->update();
}

void TextField::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    const bool selected = selectionLength() > 0;
    QAction *cutAction = menu.addAction(QStringLiteral("Taglia"));
    cutAction->setEnabled(selected);
    connect(cutAction, &QAction::triggered, this, &TextField::cut);
    QAction *copyAction = menu.addAction(QStringLiteral("Copia"));
    copyAction->setEnabled(selected);
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    QAction *pasteAction = menu.addAction(QStringLiteral("Incolla"));
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    connect(pasteAction, &QAction::triggered, this, &TextField::paste);
    menu.addSeparator();
    QAction *allAction = menu.addAction(QStringLiteral("Seleziona tutto"));
    allAction->setEnabled(store_->size() > 0);
    connect(allAction, &QAction::triggered, this, &TextField::selectAll);
    menu.exec(event->globalPos());
}

void TextField::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void TextField::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        relayout();
    }
    viewport()->update();
}

void TextField::scrollContentsBy(int, int)
{
    // Scrolled by the user while a frame is due: the view stays where they put it.
    pendingScroll_ = PendingScroll::Keep;
    viewport()->update();
}

QSize TextField::sizeHint() const
{
    const int frame = 2 * frameWidth();
    if (lines_ == Lines::Multi) {
        return {20 * cellWidth_ + 2 * LeftMargin + frame + verticalScrollBar()->sizeHint().width(),
                3 * rowHeight_ + 2 * TopMargin + frame};
    }
    return {15 * cellWidth_ + 2 * LeftMargin + frame, rowHeight_ + 4 + frame};
}

void TextField::setMark(const QString &reason)
{
    if (!unmarkedToolTip_)
        unmarkedToolTip_ = toolTip();
    setToolTip(reason);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Base, QColor(255, 220, 220));
    setPalette(tinted);
}

void TextField::clearMark()
{
    if (!unmarkedToolTip_)
        return;
    setToolTip(*unmarkedToolTip_);
    unmarkedToolTip_.reset();
    setPalette(QPalette());
}

bool TextField::isMarked() const
{
    return unmarkedToolTip_.has_value();
}
