// The text field: code-page bytes in a TextStore, placed in rows of cells by a RowLayout
// and drawn by a CellPainter, with the keys and the mouse of an ordinary editable field.
#include "textfield/textfield.h"

#include "codetext/codepage.h"
#include "textfield/cellpainter.h"
#include "textfield/savetofile.h"
#include "textfield/textstore.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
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
// The most that a selection offers as the X selection: a larger one is left unoffered
// rather than copied whole at every change.
constexpr qsizetype SelectionOfferLimit = 16 * 1024 * 1024;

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

// One command of the user's: on its way out, editedByUser() if it changed the text and
// no key's release is to follow.
class TextField::UserCommand
{
public:
    explicit UserCommand(TextField &field)
        : field_(&field)
        , edits_(field.edits_)
    {
    }
    ~UserCommand()
    {
        if (field_ && field_->edits_ != edits_ && !field_->keyDown_)
            emit field_->editedByUser();
    }
    UserCommand(const UserCommand &) = delete;
    UserCommand &operator=(const UserCommand &) = delete;

private:
    QPointer<TextField> field_;
    quint64 edits_;
};

TextField::TextField(Lines lines, QWidget *parent)
    : QAbstractScrollArea(parent)
    , store_(std::make_unique<TextStore>())
    , layout_(*store_, lines == Lines::Multi ? RowLayout::Wrap::AtWidth : RowLayout::Wrap::Never)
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
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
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

TextSnapshot TextField::snapshot() const
{
    return store_->snapshot();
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
    layout_.textChanged(0);
    history_.clear();
    ++edits_;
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
        && layout_.rowCount() <= visibleRows())
        pendingScroll_ = PendingScroll::End;
    const qsizetype end = store_->size();
    store_->append(bytes);
    layout_.textChanged(end);
    ++edits_;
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
    UserCommand command(*this);
    copy();
    edit(selectionStart(), selectionLength(), {});
}

void TextField::paste()
{
    UserCommand command(*this);
    const QByteArray bytes = BytesOfText(QGuiApplication::clipboard()->text());
    if (!bytes.isEmpty() || selectionLength() > 0)
        insertTyped(bytes);
}

// Undoing takes each edit of the step back, the last first, and puts the cursor and the
// selection back where they were before it; redoing makes the edits again and leaves the
// cursor after the last.
void TextField::undo()
{
    UserCommand command(*this);
    catchUp();
    const EditHistory::Step *step = history_.undo();
    if (!step)
        return;
    for (auto it = step->edits.rbegin(); it != step->edits.rend(); ++it)
        replaceText(it->position, it->inserted.size(), it->removed);
    anchor_ = std::clamp<qsizetype>(step->anchor, 0, store_->size());
    cursor_ = std::clamp<qsizetype>(step->cursor, 0, store_->size());
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
    emit changed();
}

void TextField::redo()
{
    UserCommand command(*this);
    catchUp();
    const EditHistory::Step *step = history_.redo();
    if (!step)
        return;
    for (const EditHistory::Edit &made : step->edits)
        replaceText(made.position, made.removed.size(), made.inserted);
    const EditHistory::Edit &last = step->edits.back();
    cursor_ = anchor_ = last.position + last.inserted.size();
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
    emit changed();
}

bool TextField::isUndoAvailable() const
{
    return history_.canUndo();
}

bool TextField::isRedoAvailable() const
{
    return history_.canRedo();
}

qsizetype TextField::visualRowCount() const
{
    return layout_.rowCount();
}

// Metrics, width and scrolling -----------------------------------------------------

void TextField::updateMetrics()
{
    cells_ = std::make_unique<CellPainter>(font());
    cellWidth_ = cells_->cellWidth();
    rowHeight_ = cells_->rowHeight();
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
    if (wanted != layout_.columns()) {
        // A view at the end of a text taller than itself stays there; any other keeps
        // the character at its top.
        const bool atEnd = bar->maximum() > 0 && bar->value() >= bar->maximum();
        const qsizetype top = layout_.positionAt(bar->value(), 0);
        layout_.setColumns(wanted);
        updateScrollBar();
        bar->setValue(atEnd ? bar->maximum() : ClampToInt(layout_.cellOf(top).row));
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
    bar->setRange(0, ClampToInt(layout_.rowCount() - rows));
    bar->setPageStep(ClampToInt(rows));
}

RowLayout::Cell TextField::cursorCell() const
{
    return layout_.cellOf(cursor_, cursorAtRowEnd_);
}

// Where a click at a point of the viewport puts the cursor: at the edge between two cells
// nearest to it.
RowLayout::Place TextField::placeAtPoint(QPoint point) const
{
    const qsizetype column = (point.x() - LeftMargin + cellWidth_ / 2) / cellWidth_
                             - (point.x() - LeftMargin + cellWidth_ / 2 < 0 ? 1 : 0);
    if (lines_ == Lines::Single)
        return layout_.placeAt(0, scrollColumn_ + column);
    const int y = point.y() - TopMargin;
    const qsizetype row = verticalScrollBar()->value() + (y < 0 ? -1 : y / rowHeight_);
    return layout_.placeAt(row, column);
}

// The character whose cell holds a point of the viewport, if one does.
std::optional<qsizetype> TextField::characterAtPoint(QPoint point) const
{
    const int x = point.x() - LeftMargin;
    if (x < 0)
        return std::nullopt;
    const qsizetype column = x / cellWidth_;
    if (lines_ == Lines::Single) {
        const qsizetype position = scrollColumn_ + column;
        return position < store_->size() ? std::optional(position) : std::nullopt;
    }
    const int y = point.y() - TopMargin;
    const qsizetype row = verticalScrollBar()->value() + y / rowHeight_;
    if (y < 0 || row >= layout_.rowCount())
        return std::nullopt;
    const RowLayout::Row found = layout_.row(row);
    if (column >= found.end - found.start)
        return std::nullopt;
    return found.start + column;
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
        int y = top;
        for (const RowLayout::Row &row : layout_.rows(firstRow, viewport()->height() / rowHeight_ + 1)) {
            paintRow(painter, row.start, row.end, y, row.breakFollows);
            y += rowHeight_;
        }
    }

    if (hasFocus() && isEnabled() && cursorShown_) {
        const RowLayout::Cell cell = cursorCell();
        const qsizetype column = lines_ == Lines::Single ? cell.column - scrollColumn_ : cell.column;
        const qsizetype row = cell.row - firstRow;
        if (row >= 0 && row <= viewport()->height() / rowHeight_) {
            painter.fillRect(QRect(LeftMargin + int(column) * cellWidth_, top + int(row) * rowHeight_,
                                   1, rowHeight_),
                             palette().color(group, QPalette::Text));
        }
    }
    if (dropPosition_) {
        // Where a drag over the field would drop: a cursor of its own, a little wider.
        const RowLayout::Cell cell = layout_.cellOf(*dropPosition_);
        const qsizetype column = lines_ == Lines::Single ? cell.column - scrollColumn_ : cell.column;
        const qsizetype row = cell.row - firstRow;
        if (row >= 0 && row <= viewport()->height() / rowHeight_) {
            painter.fillRect(QRect(LeftMargin + int(column) * cellWidth_ - 1, top + int(row) * rowHeight_, 2,
                                   rowHeight_),
                             palette().color(group, QPalette::Highlight));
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
    cells_->paintRow(painter, store_->mid(from, to - from), QPoint(LeftMargin, y), selectionFrom - from,
                     selectionTo - from, textColour, selectedColour);
}

// Editing --------------------------------------------------------------------------

// An edit of the user's: kept in the history (or, too large for it, the history is
// forgotten), then made.
void TextField::edit(qsizetype from, qsizetype count, QByteArrayView bytes, EditHistory::Kind kind)
{
    catchUp();
    const bool same = count == bytes.size() && store_->rangeEquals(from, bytes);
    if (!same) {
        if (history_.fits(count, bytes.size()))
            history_.record({from, store_->mid(from, count), bytes.toByteArray()}, cursor_, anchor_, kind);
        else
            history_.clear();
        replaceText(from, count, bytes);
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

void TextField::replaceText(qsizetype from, qsizetype count, QByteArrayView bytes)
{
    store_->replace(from, count, bytes);
    layout_.textReplaced(from, count, bytes.size());
    ++edits_;
    updateScrollBar();
}

void TextField::insertTyped(QByteArrayView bytes, EditHistory::Kind kind)
{
    edit(selectionStart(), selectionLength(), bytes, kind);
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
    history_.seal();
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
    const RowLayout::Cell cell = cursorCell();
    if (preferredColumn_ < 0)
        preferredColumn_ = cell.column;
    const qsizetype target = std::clamp<qsizetype>(cell.row + rows, 0, layout_.rowCount() - 1);
    if (target == cell.row)
        return;
    const qsizetype column = preferredColumn_;
    const RowLayout::Place place = layout_.placeAt(target, column);
    moveCursor(place.position, keepAnchor, place.atRowEnd);
    preferredColumn_ = column;
}

void TextField::keyPressEvent(QKeyEvent *event)
{
    // What the key changes, its release tells.
    const bool outerKey = std::exchange(keyDown_, true);
    const auto restore = qScopeGuard([this, outerKey] { keyDown_ = outerKey; });
    catchUp();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const bool multi = lines_ == Lines::Multi;
    const bool selected = selectionLength() > 0;

    const QKeyCombination combination = event->keyCombination();
    const bool redoKey = event->matches(QKeySequence::Redo)
                         || combination == QKeyCombination(Qt::ControlModifier, Qt::Key_Y)
                         || combination == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        offerSelection();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (redoKey) {
        redo();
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
                moveCursor(layout_.positionAt(cursorCell().row, 0), shift);
            break;
        case Qt::Key_End:
            if (control || !multi) {
                moveCursor(store_->size(), shift);
            } else {
                // The end of the row, after its last cell even where the paragraph wraps.
                const RowLayout::Place end = layout_.placeAt(cursorCell().row, layout_.columns());
                moveCursor(end.position, shift, end.atRowEnd);
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!multi) {
                event->ignore();
                return;
            }
            insertTyped("\r\n", EditHistory::Kind::Typing);
            break;
        default: {
            const bool commandKey = control && !(event->modifiers() & Qt::AltModifier);
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab || commandKey
                || !IsTypedText(event->text())) {
                event->ignore();
                return;
            }
            insertTyped(BytesOfText(event->text()), EditHistory::Kind::Typing);
            break;
        }
        }
        if (shift && selectionLength() > 0)
            offerSelection();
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
    UserCommand command(*this);
    if (!event->commitString().isEmpty())
        insertTyped(BytesOfText(event->commitString()), EditHistory::Kind::Typing);
    event->accept();
}

bool TextField::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

// Mouse, focus and the rest --------------------------------------------------------

void TextField::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        // The X selection, pasted where the click is.
        UserCommand command(*this);
        catchUp();
        const QByteArray bytes = BytesOfText(clipboard->text(QClipboard::Selection));
        const RowLayout::Place place = placeAtPoint(point);
        history_.seal();
        if (!bytes.isEmpty())
            edit(place.position, 0, bytes);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    preferredColumn_ = -1;
    const RowLayout::Place place = placeAtPoint(point);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const std::optional<qsizetype> under = characterAtPoint(point);
    if (!shift && under && *under >= selectionStart() && *under < selectionStart() + selectionLength()) {
        // On the selection: dragged if the mouse moves on, a click otherwise.
        dragPending_ = true;
        dragStart_ = point;
        return;
    }
    moveCursor(place.position, shift, place.atRowEnd);
}

void TextField::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (dragPending_) {
        if ((event->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
            dragPending_ = false;
            startDrag();
        }
        return;
    }
    // ensureCursorVisible scrolls when the drag leaves the view.
    const RowLayout::Place place = placeAtPoint(event->position().toPoint());
    moveCursor(place.position, true, place.atRowEnd);
}

void TextField::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (std::exchange(dragPending_, false)) {
            const RowLayout::Place place = placeAtPoint(event->position().toPoint());
            moveCursor(place.position, false, place.atRowEnd);
        }
        offerSelection();
    }
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TextField::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype size = store_->size();
    qsizetype position = placeAtPoint(event->position().toPoint()).position;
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
    offerSelection();
}

// Drag and drop -------------------------------------------------------------------

// The selection as text, copied or moved: moved to another field or program, it is taken
// out of this one (if it is still there); moved within this field, the drop has done it.
void TextField::startDrag()
{
    const qsizetype from = selectionStart();
    const QByteArray dragged = store_->mid(from, selectionLength());
    auto *carried = new QMimeData;
    carried->setText(TextFromBytes(dragged));
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(carried);
    QPointer<TextField> self(this);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    if (!self)
        return;
    QObject *target = drag ? drag->target() : nullptr;
    if (action == Qt::MoveAction && target != this && target != viewport() && store_->rangeEquals(from, dragged)) {
        UserCommand command(*this);
        history_.seal();
        edit(from, dragged.size(), {});
    }
}

void TextField::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TextField::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    catchUp();
    dropPosition_ = placeAtPoint(event->position().toPoint()).position;
    viewport()->update();
    event->acceptProposedAction();
}

void TextField::dragLeaveEvent(QDragLeaveEvent *event)
{
    dropPosition_.reset();
    viewport()->update();
    event->accept();
}

void TextField::dropEvent(QDropEvent *event)
{
    dropPosition_.reset();
    viewport()->update();
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    UserCommand command(*this);
    catchUp();
    const QByteArray bytes = BytesOfText(event->mimeData()->text());
    qsizetype at = placeAtPoint(event->position().toPoint()).position;
    history_.seal();
    if (event->source() == this && event->proposedAction() == Qt::MoveAction) {
        // Moved within the field: out of the selection, in at the drop, one step to undo.
        const qsizetype from = selectionStart();
        const qsizetype count = selectionLength();
        if (at >= from && at <= from + count) {
            event->setDropAction(Qt::IgnoreAction);
            event->accept();
            return;
        }
        edit(from, count, {});
        if (at > from)
            at -= count;
        edit(at, 0, bytes, EditHistory::Kind::WithLast);
        event->setDropAction(Qt::MoveAction);
    } else {
        edit(at, 0, bytes);
        event->acceptProposedAction();
    }
    // The dropped text selected, as it was where it came from.
    anchor_ = at;
    moveCursor(at + bytes.size(), true);
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

// The selection, offered as the X selection where the platform has one.
void TextField::offerSelection() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || selectionLength() == 0 || selectionLength() > SelectionOfferLimit)
        return;
    clipboard->setText(selectedText(), QClipboard::Selection);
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
    QAction *undoAction = menu.addAction(QStringLiteral("Annulla"));
    undoAction->setEnabled(history_.canUndo());
    connect(undoAction, &QAction::triggered, this, &TextField::undo);
    QAction *redoAction = menu.addAction(QStringLiteral("Ripeti"));
    redoAction->setEnabled(history_.canRedo());
    connect(redoAction, &QAction::triggered, this, &TextField::redo);
    menu.addSeparator();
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
    connect(allAction, &QAction::triggered, this, [this] {
        selectAll();
        offerSelection();
    });
    menu.addSeparator();
    QAction *saveAction = menu.addAction(QStringLiteral("Salva con nome…"));
    connect(saveAction, &QAction::triggered, this, [this] { SaveFieldAs(*this); });
    menu.exec(event->globalPos());
}

void TextField::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    if (markLineLabel_ && markLineLabel_->isVisibleTo(this))
        fitMarkLine();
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

void TextField::setMark(const QString &reason, MarkKind kind, const QString &line)
{
    if (!markKind_) {
        unmarkedPalette_ = testAttribute(Qt::WA_SetPalette) ? std::optional<QPalette>(palette()) : std::nullopt;
        unmarkedDescription_ = accessibleDescription();
    }
    const bool wasMarked = markKind_.has_value();
    markKind_ = kind;
    QPalette tinted = unmarkedPalette_ ? *unmarkedPalette_ : palette();
    tinted.setColor(QPalette::Base, kind == MarkKind::Refusal ? QColor(255, 220, 220) : QColor(255, 236, 179));
    setPalette(tinted);
    markLine_ = line.isEmpty() ? reason.section(u'\n', 0, 0) : line;
    if (accessibleDescription() != reason) {
        setAccessibleDescription(reason);
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
    if (!wasMarked || markLineLabel_)
        placeMarkLine();
}

void TextField::clearMark()
{
    if (!markKind_)
        return;
    markKind_.reset();
    markLine_.clear();
    if (unmarkedPalette_)
        setPalette(*unmarkedPalette_);
    else
        setPalette(QPalette());
    unmarkedPalette_.reset();
    setAccessibleDescription(unmarkedDescription_);
    unmarkedDescription_.clear();
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
    placeMarkLine();
}

QString TextField::markLine() const
{
    return markLine_;
}

void TextField::setMarkLineShown(bool shown)
{
    markLineShown_ = shown;
    placeMarkLine();
}

void TextField::placeMarkLine()
{
    // The line takes a row of its own below the viewport, so that it covers none of the
    // text; the viewport gives that row back when the mark goes.
    const bool shown = markKind_ && markLineShown_;
    if (!shown) {
        if (markLineLabel_ && markLineLabel_->isVisibleTo(this)) {
            markLineLabel_->hide();
            setViewportMargins(0, 0, 0, 0);
        }
        return;
    }
    if (!markLineLabel_) {
        markLineLabel_ = new QLabel(this);
        markLineLabel_->setObjectName(QStringLiteral("markLine"));
        markLineLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        markLineLabel_->setFocusPolicy(Qt::NoFocus);
        markLineLabel_->setTextFormat(Qt::PlainText);
        // On the field's own (tinted) base, not on whatever lies behind the frame.
        markLineLabel_->setBackgroundRole(QPalette::Base);
        markLineLabel_->setForegroundRole(QPalette::Text);
        markLineLabel_->setAutoFillBackground(true);
    }
    // A shade darker than the tinted text area, so that it reads as a line of its own.
    QPalette linePalette = palette();
    linePalette.setColor(QPalette::Base, palette().color(QPalette::Base).darker(108));
    markLineLabel_->setPalette(linePalette);
    setViewportMargins(0, 0, 0, markLineLabel_->fontMetrics().height());
    markLineLabel_->show();
    fitMarkLine();
    // The row being typed in stays in view above the line.
    ensureCursorVisible();
    viewport()->update();
}

void TextField::fitMarkLine()
{
    const QRect view = viewport()->geometry();
    const QRect place(view.left() + LeftMargin, view.bottom() + 1, view.width() - LeftMargin,
                      markLineLabel_->fontMetrics().height());
    markLineLabel_->setGeometry(place);
    markLineLabel_->setText(markLineLabel_->fontMetrics().elidedText(markLine_, Qt::ElideRight, place.width()));
}

bool TextField::isMarked() const
{
    return markKind_.has_value();
}

std::optional<TextField::MarkKind> TextField::markKind() const
{
    return markKind_;
}
