// The text field: code-page bytes in a TextStore, placed in rows of cells by a RowLayout
// and drawn by a CellPainter, with the keys and the mouse of an ordinary editable field.
#include "textfield/textfield.h"

#include "codetext/codepage.h"
#include "textfield/cellpainter.h"
#include "textstore/textstore.h"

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
    const bool hasSurrogate = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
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
    explicit UserCommand(TextField &field) : field_(&field), edits_(field.edits_) {}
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

TextField::TextField(SpillPool &pool, Lines lines, QWidget *parent)
    : QAbstractScrollArea(parent), model_(pool, lines == Lines::Multi),
      layout_(model_.store(), lines == Lines::Multi ? RowLayout::Wrap::AtWidth : RowLayout::Wrap::Never), lines_(lines)
{
    // The user's edits, undone or made again: the layout follows each change of the text.
    model_.setReplaced([this](qsizetype from, qsizetype removed, qsizetype inserted) {
        layout_.textReplaced(from, removed, inserted);
        ++edits_;
        updateScrollBar();
    });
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
    setVerticalScrollBarPolicy(lines_ == Lines::Multi ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    updateMetrics();
    relayout();
}

TextField::~TextField() = default;

QString TextField::text() const
{
    return TextFromBytes(model_.store().bytes());
}

QByteArray TextField::bytes() const
{
    return model_.store().bytes();
}

TextSnapshot TextField::snapshot() const
{
    return model_.store().snapshot();
}

QByteArray TextField::mid(qsizetype position, qsizetype count) const
{
    return model_.store().mid(position, count);
}

qsizetype TextField::length() const
{
    return model_.store().size();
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
    if (!model_.assign(bytes))
        return;
    layout_.textChanged(0);
    ++edits_;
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
    if (lines_ == Lines::Multi && pendingScroll_ == PendingScroll::Top && layout_.rowCount() <= visibleRows())
        pendingScroll_ = PendingScroll::End;
    const qsizetype end = model_.store().size();
    model_.append(bytes);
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
    return model_.cursor();
}

void TextField::setCursorPosition(qsizetype position)
{
    model_.setPreferredColumn(-1);
    moveCursor(model_.placeable(position), false);
}

qsizetype TextField::selectionStart() const
{
    return model_.selectionStart();
}

qsizetype TextField::selectionLength() const
{
    return model_.selectionLength();
}

void TextField::setSelection(qsizetype start, qsizetype length)
{
    const qsizetype size = model_.store().size();
    const qsizetype anchor = std::clamp<qsizetype>(start, 0, size);
    model_.setPreferredColumn(-1);
    catchUp();
    model_.select(anchor, std::clamp<qsizetype>(anchor + length, 0, size));
    cursorMoved();
}

QString TextField::selectedText() const
{
    return TextFromBytes(model_.store().mid(selectionStart(), selectionLength()));
}

void TextField::selectAll()
{
    catchUp();
    model_.select(0, model_.store().size());
    cursorMoved();
}

void TextField::copy() const
{
    if (selectionLength() > CopyLimit) {
        emit copyRefused(selectionLength());
        return;
    }
    if (selectionLength() > 0)
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextField::cut()
{
    if (selectionLength() == 0)
        return;
    if (selectionLength() > CopyLimit) {
        emit copyRefused(selectionLength());
        return;
    }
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

void TextField::undo()
{
    UserCommand command(*this);
    catchUp();
    if (!model_.undo())
        return;
    cursorMoved();
    emit changed();
}

void TextField::redo()
{
    UserCommand command(*this);
    catchUp();
    if (!model_.redo())
        return;
    cursorMoved();
    emit changed();
}

bool TextField::isUndoAvailable() const
{
    return model_.canUndo();
}

bool TextField::isRedoAvailable() const
{
    return model_.canRedo();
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
    return layout_.cellOf(model_.cursor(), model_.cursorAtRowEnd());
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
        return position < model_.store().size() ? std::optional(position) : std::nullopt;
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
        scrollColumn_ = std::min(scrollColumn_, std::max<qsizetype>(0, model_.store().size() - shown));
        const qsizetype cursor = model_.cursor();
        if (cursor < scrollColumn_)
            scrollColumn_ = cursor;
        else if (cursor > scrollColumn_ + shown)
            scrollColumn_ = cursor - shown;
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
        : isActiveWindow()                          ? QPalette::Active
                                                    : QPalette::Inactive;
    painter.fillRect(viewport()->rect(), palette().brush(group, viewport()->backgroundRole()));
    painter.setFont(font());

    qsizetype firstRow = 0;
    int top = TopMargin;
    if (lines_ == Lines::Single) {
        top = (viewport()->height() - rowHeight_) / 2; // a field lower than a row shows its middle
        const qsizetype to = std::min(model_.store().size(), scrollColumn_ + visibleColumns() + 1);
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
            painter.fillRect(QRect(LeftMargin + int(column) * cellWidth_, top + int(row) * rowHeight_, 1, rowHeight_),
                             palette().color(group, QPalette::Text));
        }
    }
    if (dropPosition_) {
        // Where a drag over the field would drop: a cursor of its own, a little wider.
        const RowLayout::Cell cell = layout_.cellOf(*dropPosition_);
        const qsizetype column = lines_ == Lines::Single ? cell.column - scrollColumn_ : cell.column;
        const qsizetype row = cell.row - firstRow;
        if (row >= 0 && row <= viewport()->height() / rowHeight_) {
            painter.fillRect(
                QRect(LeftMargin + int(column) * cellWidth_ - 1, top + int(row) * rowHeight_, 2, rowHeight_),
                palette().color(group, QPalette::Highlight));
        }
    }
}

void TextField::paintRow(QPainter &painter, qsizetype from, qsizetype to, int y, bool breakFollows) const
{
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
        : isActiveWindow()                          ? QPalette::Active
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
    cells_->paintRow(painter, model_.store().mid(from, to - from), QPoint(LeftMargin, y), selectionFrom - from,
                     selectionTo - from, textColour, selectedColour);
}

// Editing --------------------------------------------------------------------------

// An edit of the user's, made by the model, then shown.
void TextField::edit(qsizetype from, qsizetype count, QByteArrayView bytes, EditHistory::Kind kind)
{
    catchUp();
    const bool changedText = model_.edit(from, count, bytes, kind);
    cursorMoved();
    if (changedText)
        emit changed();
}

void TextField::insertTyped(QByteArrayView bytes, EditHistory::Kind kind)
{
    edit(selectionStart(), selectionLength(), bytes, kind);
}

void TextField::moveCursor(qsizetype position, bool keepAnchor, bool atRowEnd)
{
    catchUp();
    model_.moveTo(position, keepAnchor, atRowEnd);
    cursorMoved();
}

void TextField::cursorMoved()
{
    ensureCursorVisible();
    restartBlink();
    viewport()->update();
}

void TextField::moveVertically(qsizetype rows, bool keepAnchor)
{
    const RowLayout::Cell cell = cursorCell();
    if (model_.preferredColumn() < 0)
        model_.setPreferredColumn(cell.column);
    const qsizetype target = std::clamp<qsizetype>(cell.row + rows, 0, layout_.rowCount() - 1);
    if (target == cell.row)
        return;
    const qsizetype column = model_.preferredColumn();
    const RowLayout::Place place = layout_.placeAt(target, column);
    moveCursor(place.position, keepAnchor, place.atRowEnd);
    model_.setPreferredColumn(column);
}

// A key press as the commands read it.
struct TextField::KeyPress
{
    int key;
    bool shift;
    bool control;
    bool alt;
    QString text;
};

// One row of the field's keys: the key (a standard key as the platform names it, an exact
// combination, or a key whatever the modifiers), what it does, and whether it counts as a
// move of the cursor: a move forgets the column that Up and Down keep (unless it is one of
// theirs) and offers a selection it makes with Shift. A command that does not take the key
// (Return in a single-line field, Tab) returns false and the key goes on to the window.
struct TextField::KeyCommand
{
    enum class Kind { Shortcut, Key, VerticalKey };
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    QKeyCombination combination = QKeyCombination();
    int key = 0; // Qt::Key_unknown here: any key
    Kind kind = Kind::Key;
    bool (*run)(TextField &field, const KeyPress &press) = nullptr;

    bool matches(const QKeyEvent &event) const
    {
        if (standard != QKeySequence::UnknownKey)
            return event.matches(standard);
        if (combination != QKeyCombination())
            return event.keyCombination() == combination;
        return key == Qt::Key_unknown || key == event.key();
    }
};

// The field's keys, tried in this order: the first row that matches runs.
const std::vector<TextField::KeyCommand> &TextField::keyCommands()
{
    using Kind = KeyCommand::Kind;
    using Run = bool (*)(TextField &, const KeyPress &);
    const auto shortcut = [](QKeySequence::StandardKey standard, Run run) {
        return KeyCommand{standard, QKeyCombination(), 0, Kind::Shortcut, run};
    };
    const auto combination = [](QKeyCombination keys, Run run) {
        return KeyCommand{QKeySequence::UnknownKey, keys, 0, Kind::Shortcut, run};
    };
    const auto key = [](int code, Run run, Kind kind = Kind::Key) {
        return KeyCommand{QKeySequence::UnknownKey, QKeyCombination(), code, kind, run};
    };
    static const Run redo = [](TextField &field, const KeyPress &) {
        field.redo();
        return true;
    };
    static const Run vertical = [](TextField &field, const KeyPress &press) {
        if (field.lines_ != Lines::Multi)
            return false;
        const bool page = press.key == Qt::Key_PageUp || press.key == Qt::Key_PageDown;
        const qsizetype step = page ? field.visibleRows() : 1;
        const qsizetype rows = (press.key == Qt::Key_Up || press.key == Qt::Key_PageUp) ? -step : step;
        if (step > 1)
            field.verticalScrollBar()->setValue(ClampToInt(field.verticalScrollBar()->value() + rows));
        field.moveVertically(rows, press.shift);
        return true;
    };
    static const Run newLine = [](TextField &field, const KeyPress &) {
        if (field.lines_ != Lines::Multi)
            return false;
        field.insertTyped("\r\n", EditHistory::Kind::Typing);
        return true;
    };
    static const std::vector<KeyCommand> commands = {
        shortcut(QKeySequence::SelectAll,
                 [](TextField &field, const KeyPress &) {
                     field.selectAll();
                     field.offerSelection();
                     return true;
                 }),
        shortcut(QKeySequence::Undo,
                 [](TextField &field, const KeyPress &) {
                     field.undo();
                     return true;
                 }),
        shortcut(QKeySequence::Redo, redo),
        combination(QKeyCombination(Qt::ControlModifier, Qt::Key_Y), redo),
        combination(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z), redo),
        shortcut(QKeySequence::Copy,
                 [](TextField &field, const KeyPress &) {
                     field.copy();
                     return true;
                 }),
        shortcut(QKeySequence::Cut,
                 [](TextField &field, const KeyPress &) {
                     field.cut();
                     return true;
                 }),
        shortcut(QKeySequence::Paste,
                 [](TextField &field, const KeyPress &) {
                     field.paste();
                     return true;
                 }),
        // The word before the cursor, or the selection.
        shortcut(QKeySequence::DeleteStartOfWord,
                 [](TextField &field, const KeyPress &) {
                     const EditingModel &model = field.model_;
                     if (model.hasSelection())
                         field.insertTyped({});
                     else
                         field.edit(model.wordLeft(model.cursor()), model.cursor() - model.wordLeft(model.cursor()),
                                    {});
                     return true;
                 }),
        shortcut(QKeySequence::DeleteEndOfWord,
                 [](TextField &field, const KeyPress &) {
                     const EditingModel &model = field.model_;
                     if (model.hasSelection())
                         field.insertTyped({});
                     else
                         field.edit(model.cursor(), model.wordRight(model.cursor()) - model.cursor(), {});
                     return true;
                 }),
        key(Qt::Key_Backspace,
            [](TextField &field, const KeyPress &) {
                const EditingModel &model = field.model_;
                const qsizetype cursor = model.cursor();
                if (model.hasSelection())
                    field.insertTyped({});
                else if (cursor > 0)
                    field.edit(model.stepLeft(cursor), cursor - model.stepLeft(cursor), {});
                return true;
            }),
        key(Qt::Key_Delete,
            [](TextField &field, const KeyPress &) {
                const EditingModel &model = field.model_;
                const qsizetype cursor = model.cursor();
                if (model.hasSelection())
                    field.insertTyped({});
                else if (cursor < model.store().size())
                    field.edit(cursor, model.stepRight(cursor) - cursor, {});
                return true;
            }),
        // A selection ends where the arrow points, unless Shift grows it; Ctrl goes by words.
        key(Qt::Key_Left,
            [](TextField &field, const KeyPress &press) {
                const EditingModel &model = field.model_;
                if (model.hasSelection() && !press.shift)
                    field.moveCursor(model.selectionStart(), false);
                else
                    field.moveCursor(press.control ? model.wordLeft(model.cursor()) : model.stepLeft(model.cursor()),
                                     press.shift);
                return true;
            }),
        key(Qt::Key_Right,
            [](TextField &field, const KeyPress &press) {
                const EditingModel &model = field.model_;
                if (model.hasSelection() && !press.shift)
                    field.moveCursor(model.selectionStart() + model.selectionLength(), false);
                else
                    field.moveCursor(press.control ? model.wordRight(model.cursor()) : model.stepRight(model.cursor()),
                                     press.shift);
                return true;
            }),
        key(Qt::Key_Up, vertical, Kind::VerticalKey),
        key(Qt::Key_Down, vertical, Kind::VerticalKey),
        key(Qt::Key_PageUp, vertical, Kind::VerticalKey),
        key(Qt::Key_PageDown, vertical, Kind::VerticalKey),
        // The row's start and end in a multi-line field, the text's with Ctrl or in one line.
        key(Qt::Key_Home,
            [](TextField &field, const KeyPress &press) {
                if (press.control || field.lines_ != Lines::Multi)
                    field.moveCursor(0, press.shift);
                else
                    field.moveCursor(field.layout_.positionAt(field.cursorCell().row, 0), press.shift);
                return true;
            }),
        key(Qt::Key_End,
            [](TextField &field, const KeyPress &press) {
                if (press.control || field.lines_ != Lines::Multi) {
                    field.moveCursor(field.model_.store().size(), press.shift);
                } else {
                    // The end of the row, after its last cell even where the paragraph wraps.
                    const RowLayout::Place end = field.layout_.placeAt(field.cursorCell().row, field.layout_.columns());
                    field.moveCursor(end.position, press.shift, end.atRowEnd);
                }
                return true;
            }),
        key(Qt::Key_Return, newLine),
        key(Qt::Key_Enter, newLine),
        // Any other key types its text, if it has printable text and is no command (Ctrl
        // with Alt is AltGr on some keyboards: it types).
        key(Qt::Key_unknown,
            [](TextField &field, const KeyPress &press) {
                if (press.key == Qt::Key_Tab || press.key == Qt::Key_Backtab || (press.control && !press.alt)
                    || !IsTypedText(press.text))
                    return false;
                field.insertTyped(BytesOfText(press.text), EditHistory::Kind::Typing);
                return true;
            }),
    };
    return commands;
}

void TextField::keyPressEvent(QKeyEvent *event)
{
    // What the key changes, its release tells.
    const bool outerKey = std::exchange(keyDown_, true);
    const auto restore = qScopeGuard([this, outerKey] { keyDown_ = outerKey; });
    catchUp();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const KeyPress press{event->key(), bool(modifiers & Qt::ShiftModifier), bool(modifiers & Qt::ControlModifier),
                         bool(modifiers & Qt::AltModifier), event->text()};
    const std::vector<KeyCommand> &commands = keyCommands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [event](const KeyCommand &candidate) { return candidate.matches(*event); });
    using Kind = KeyCommand::Kind;
    if (command->kind == Kind::Key)
        model_.setPreferredColumn(-1);
    if (!command->run(*this, press)) {
        event->ignore();
        return;
    }
    if (command->kind != Kind::Shortcut && press.shift && model_.hasSelection())
        offerSelection();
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
        model_.seal();
        if (!bytes.isEmpty())
            edit(place.position, 0, bytes);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    model_.setPreferredColumn(-1);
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
    const auto [start, end] = model_.wordAt(placeAtPoint(event->position().toPoint()).position);
    if (start == end)
        return;
    catchUp();
    model_.select(start, end);
    cursorMoved();
    offerSelection();
}

// Drag and drop -------------------------------------------------------------------

// The selection as text, copied or moved: moved to another field or program, it is taken
// out of this one (if it is still there); moved within this field, the drop has done it.
void TextField::startDrag()
{
    if (selectionLength() > CopyLimit) {
        emit copyRefused(selectionLength());
        return;
    }
    const qsizetype from = selectionStart();
    const QByteArray dragged = model_.store().mid(from, selectionLength());
    auto *carried = new QMimeData;
    carried->setText(TextFromBytes(dragged));
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(carried);
    QPointer<TextField> self(this);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    if (!self)
        return;
    QObject *target = drag ? drag->target() : nullptr;
    if (action == Qt::MoveAction && target != this && target != viewport()
        && model_.store().rangeEquals(from, dragged)) {
        UserCommand command(*this);
        model_.seal();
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
    model_.seal();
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
    model_.select(at, at + bytes.size());
    cursorMoved();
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
    undoAction->setEnabled(model_.canUndo());
    connect(undoAction, &QAction::triggered, this, &TextField::undo);
    QAction *redoAction = menu.addAction(QStringLiteral("Ripeti"));
    redoAction->setEnabled(model_.canRedo());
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
    allAction->setEnabled(model_.store().size() > 0);
    connect(allAction, &QAction::triggered, this, [this] {
        selectAll();
        offerSelection();
    });
    menu.addSeparator();
    QAction *saveAction = menu.addAction(QStringLiteral("Salva con nome…"));
    connect(saveAction, &QAction::triggered, this, &TextField::saveRequested);
    for (const QPointer<QAction> &action : std::as_const(menuActions_))
        if (action)
            menu.addAction(action);
    menu.exec(event->globalPos());
}

void TextField::addMenuAction(QAction *action)
{
    menuActions_.append(action);
}

void TextField::shareHistoryBudget(std::shared_ptr<HistoryBudget> budget)
{
    model_.shareHistoryBudget(std::move(budget));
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
