// The text field: code-page bytes in a TextStore, placed in rows of cells by a RowLayout
// and drawn by a CellPainter, with the keys and the mouse of an ordinary editable field.
#include "textfield/textfield.h"

#include "codetext/codepage.h"
#include "textfield/announcer.h"
#include "textfield/cellpainter.h"
#include "textfield/textfieldaccessible.h"
#include "textfield/typedtext.h"
#include "textfield/usercommand.h"
#include "textstore/textstore.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

namespace {

constexpr int FrameInterval = 16; // ms: a display frame at 60 Hz
// While assistive technology listens, the program's appends are shown, and told to it,
// at most this often: each frame moves the scroll bar and each append is a text change,
// both told to a screen reader, and from three fields at 60 Hz they flood its queue
// (Orca drops a notification while it holds more than 100 events).
constexpr int ListenedFrameInterval = 100;
// The most that a selection offers as the X selection: a larger one is left unoffered
// rather than copied whole at every change.
constexpr qsizetype SelectionOfferLimit = 16 * 1024 * 1024;

int ClampToInt(qsizetype value)
{
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

// A text in rows of at most `columns` characters, broken after spaces; a word longer
// than a row is cut.
QStringList WrapAtSpaces(const QString &text, qsizetype columns)
{
    QStringList rows;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = std::min(text.size(), start + columns);
        if (end < text.size()) {
            const qsizetype space = text.lastIndexOf(u' ', end - 1);
            if (space >= start)
                end = space + 1;
        }
        rows.append(text.mid(start, end - start));
        start = end;
    }
    return rows;
}

} // namespace

TextField::TextField(SpillPool &pool, Lines lines, QWidget *parent)
    : QAbstractScrollArea(parent), model_(pool, lines == Lines::Multi),
      layout_(model_.store(), lines == Lines::Multi ? RowLayout::Wrap::AtWidth : RowLayout::Wrap::Never), lines_(lines),
      mark_(*this, LeftMargin, [this](int height) {
          setViewportMargins(0, 0, 0, height);
          if (height > 0) {
              // The row being typed in stays in view above the line.
              ensureCursorVisible();
              viewport()->update();
          }
      })
{
    // The user's edits, undone or made again: the layout follows each change of the text.
    model_.setReplaced([this](qsizetype from, qsizetype removed, qsizetype inserted) {
        layout_.textReplaced(from, removed, inserted);
        ++edits_;
        updateScrollBar();
        AnnounceTextChange(*this, from, removed, inserted);
    });
    // What was appended is told before what the user changes.
    model_.setAboutToReplace([this] { tellAppended(); });
    InstallTextFieldAccessibility();
    // A multi-line field shows its mark's line in rows after its text.
    if (lines_ == Lines::Multi)
        mark_.setLineShown(false);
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
    tellAppended();
    const qsizetype oldLength = length();
    if (!model_.assign(bytes))
        return;
    layout_.textChanged(0);
    ++edits_;
    AnnounceTextChange(*this, 0, oldLength, bytes.size());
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
    // Every append since the last told is told together, with the listened frame.
    if (QAccessible::isActive()) {
        if (untoldFrom_ < 0)
            untoldFrom_ = end;
        if (!untold_.isActive())
            untold_.start(ListenedFrameInterval, this);
    }
    speakAppended(bytes);
    scheduleFrame();
    emit changed();
}

void TextField::tellAppended()
{
    untold_.stop();
    if (untoldFrom_ < 0)
        return;
    const qsizetype from = std::exchange(untoldFrom_, -1);
    AnnounceTextChange(*this, from, 0, length() - from);
}

void TextField::speakAppendsThrough(Announcer *announcer)
{
    announcer_ = announcer;
}

void TextField::speakAppended(QByteArrayView bytes)
{
    if (!announcer_ || !hasFocus() || !QAccessible::isActive())
        return;
    // Only the end of a large arrival can be said; the rest is counted.
    const QByteArrayView said = bytes.last(std::min(bytes.size(), SpeechPace::SpokenLimit));
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const SpeechTurn turn = PaceSpeech(speechPace_, TextFromBytes(said), now, bytes.size() - said.size());
    speechPace_ = turn.pace;
    if (!turn.utterance.isEmpty())
        announcer_->announce(turn.utterance);
    if (turn.wakeAt)
        speechWake_.start(int(std::clamp<qint64>(*turn.wakeAt - now, 1, SpeechPace::LeastGap * 10)), this);
    else
        speechWake_.stop();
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
    apply(EditingModel::Command::SelectAll);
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
    if (selectionLength() == 0 || readOnly_)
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
    if (readOnly_)
        return;
    UserCommand command(*this);
    const QByteArray bytes = BytesOfText(QGuiApplication::clipboard()->text());
    if (!bytes.isEmpty() || selectionLength() > 0)
        insertTyped(bytes);
}

void TextField::undo()
{
    apply(EditingModel::Command::Undo);
}

void TextField::redo()
{
    apply(EditingModel::Command::Redo);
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
    cells_ = std::make_unique<CellPainter>(font(), lines_ == Lines::Multi);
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
        frame_.start(QAccessible::isActive() ? ListenedFrameInterval : FrameInterval, this);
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
    bar->setRange(0, ClampToInt(layout_.rowCount() + markRows().size() - rows));
    bar->setPageStep(ClampToInt(rows));
}

RowLayout::Cell TextField::cursorCell() const
{
    return layout_.cellOf(model_.cursor(), model_.cursorAtRowEnd());
}

QRect TextField::cellRect(qsizetype position) const
{
    const RowLayout::Cell cell = layout_.cellOf(position);
    if (lines_ == Lines::Single)
        return {LeftMargin + int(cell.column - scrollColumn_) * cellWidth_, (viewport()->height() - rowHeight_) / 2,
                cellWidth_, rowHeight_};
    return {LeftMargin + int(cell.column) * cellWidth_,
            TopMargin + int(cell.row - verticalScrollBar()->value()) * rowHeight_, cellWidth_, rowHeight_};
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
    // In the last row, the mark's rows below it come into view as far as they fit.
    if (row == layout_.rowCount() - 1)
        bar->setValue(std::max(bar->value(), std::min(bar->maximum(), ClampToInt(row))));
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
        const qsizetype shown = viewport()->height() / rowHeight_ + 1;
        int y = top;
        for (const RowLayout::Row &row : layout_.rows(firstRow, shown)) {
            paintRow(painter, row.start, row.end, y, row.breakFollows);
            y += rowHeight_;
        }
        // The mark's rows, on a shade darker than the tinted text area.
        const QStringList marked = markRows();
        const QColor shade = palette().color(group, QPalette::Base).darker(108);
        for (qsizetype k = std::max<qsizetype>(0, firstRow - layout_.rowCount());
             k < marked.size() && y < viewport()->height(); ++k) {
            painter.fillRect(QRect(0, y, viewport()->width(), rowHeight_), shade);
            painter.setPen(palette().color(group, QPalette::Text));
            painter.drawText(QRect(LeftMargin, y, viewport()->width() - LeftMargin, rowHeight_),
                             Qt::AlignLeft | Qt::AlignVCenter, marked[k]);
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
    const QByteArray bytes = model_.store().mid(from, to - from);
    if (highlightTo > highlightFrom) {
        // In cells: a mark may take more than one, the line break takes one.
        const qsizetype before = cells_->cellsOf(QByteArrayView(bytes).first(highlightFrom - from));
        const qsizetype cells =
            cells_->cellsOf(
                QByteArrayView(bytes).sliced(highlightFrom - from).first(std::min(highlightTo, to) - highlightFrom))
            + (highlightTo > to ? 1 : 0);
        painter.fillRect(QRect(LeftMargin + int(before) * cellWidth_, y, int(cells) * cellWidth_, rowHeight_),
                         palette().brush(group, QPalette::Highlight));
    }
    cells_->paintRow(painter, bytes, QPoint(LeftMargin, y), selectionFrom - from, selectionTo - from, textColour,
                     selectedColour);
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

void TextField::editAsUser(qsizetype from, qsizetype count, QByteArrayView bytes)
{
    UserCommand command(*this);
    edit(from, count, bytes);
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
    AnnounceCursor(*this);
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

void TextField::apply(EditingModel::Command command, bool extend)
{
    UserCommand user(*this);
    catchUp();
    const EditingModel::Outcome outcome = model_.apply(command, extend);
    if (outcome == EditingModel::Outcome::None)
        return;
    cursorMoved();
    if (outcome == EditingModel::Outcome::Edited)
        emit changed();
}

bool TextField::isAvailable(const FieldCommand &command) const
{
    if (const auto *edit = std::get_if<EditingModel::Command>(&command)) {
        switch (*edit) {
        case EditingModel::Command::Undo:
            return model_.canUndo();
        case EditingModel::Command::Redo:
            return model_.canRedo();
        case EditingModel::Command::SelectAll:
            return model_.store().size() > 0;
        default:
            return true;
        }
    }
    switch (std::get<WidgetCommand>(command)) {
    case WidgetCommand::Cut:
    case WidgetCommand::Copy:
        return selectionLength() > 0;
    case WidgetCommand::Paste:
        return !QGuiApplication::clipboard()->text().isEmpty();
    default:
        return true;
    }
}

void TextField::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    setAcceptDrops(!readOnly);
    viewport()->setAcceptDrops(!readOnly);
}

bool TextField::run(const FieldCommand &command, const KeyPress &press)
{
    if (readOnly_ && EditsText(command))
        return false;
    if (const auto *edit = std::get_if<EditingModel::Command>(&command)) {
        apply(*edit, press.shift);
        if (*edit == EditingModel::Command::SelectAll)
            offerSelection();
        return true;
    }
    const bool multi = lines_ == Lines::Multi;
    const WidgetCommand own = std::get<WidgetCommand>(command);
    switch (own) {
    case WidgetCommand::Copy:
        copy();
        return true;
    case WidgetCommand::Cut:
        cut();
        return true;
    case WidgetCommand::Paste:
        paste();
        return true;
    case WidgetCommand::SaveAs:
        emit saveRequested();
        return true;
    case WidgetCommand::RowUp:
    case WidgetCommand::RowDown:
    case WidgetCommand::PageUp:
    case WidgetCommand::PageDown: {
        if (!multi)
            return false;
        const bool page = own == WidgetCommand::PageUp || own == WidgetCommand::PageDown;
        const qsizetype step = page ? visibleRows() : 1;
        const qsizetype rows = (own == WidgetCommand::RowUp || own == WidgetCommand::PageUp) ? -step : step;
        if (step > 1)
            verticalScrollBar()->setValue(ClampToInt(verticalScrollBar()->value() + rows));
        moveVertically(rows, press.shift);
        return true;
    }
    // The row's start and end in a multi-line field; in one line, the text's.
    case WidgetCommand::RowStart:
        if (!multi)
            apply(EditingModel::Command::TextStart, press.shift);
        else
            moveCursor(layout_.positionAt(cursorCell().row, 0), press.shift);
        return true;
    case WidgetCommand::RowEnd:
        if (!multi) {
            apply(EditingModel::Command::TextEnd, press.shift);
        } else {
            // The end of the row, after its last cell even where the paragraph wraps.
            const RowLayout::Place end = layout_.placeAt(cursorCell().row, layout_.columns());
            moveCursor(end.position, press.shift, end.atRowEnd);
        }
        return true;
    case WidgetCommand::NewLine:
        if (!multi)
            return false;
        insertTyped("\r\n", EditHistory::Kind::Typing);
        return true;
    // Any other key types its text, if it has printable text and is no command (Ctrl
    // with Alt is AltGr on some keyboards: it types).
    case WidgetCommand::Type:
        if (press.key == Qt::Key_Tab || press.key == Qt::Key_Backtab || (press.control && !press.alt)
            || !IsTypedText(press.text))
            return false;
        insertTyped(BytesOfText(press.text), EditHistory::Kind::Typing);
        return true;
    }
    return false;
}

namespace {

// Shift+F10 opens the context menu as the Menu key does: the event the window sends the
// focused widget for that key, at the same point.
bool OpenedMenuFromKeyboard(QWidget &field, const QKeyEvent &event)
{
    if (event.key() != Qt::Key_F10 || (event.modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
        return false;
    const QPoint at = field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, field.mapToGlobal(at), event.modifiers());
    QCoreApplication::sendEvent(&field, &menu);
    return true;
}

} // namespace

void TextField::keyPressEvent(QKeyEvent *event)
{
    if (OpenedMenuFromKeyboard(*this, *event))
        return;
    // What the key changes, its release tells.
    const bool outerKey = std::exchange(keyDown_, true);
    const auto restore = qScopeGuard([this, outerKey] { keyDown_ = outerKey; });
    catchUp();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const KeyPress press{event->key(), bool(modifiers & Qt::ShiftModifier), bool(modifiers & Qt::ControlModifier),
                         bool(modifiers & Qt::AltModifier), event->text()};
    const KeyCommand &row = KeyCommandOf(*event);
    const FieldCommand &command = row.commandWith(modifiers);
    // A move forgets the column that Up and Down keep, unless it is one of theirs, and
    // offers a selection it makes with Shift.
    const bool move = !row.isShortcut();
    if (move && !IsVerticalMove(command))
        model_.setPreferredColumn(-1);
    if (!run(command, press)) {
        event->ignore();
        return;
    }
    if (move && press.shift && model_.hasSelection())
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
    if (readOnly_) {
        event->ignore();
        return;
    }
    UserCommand command(*this);
    if (!event->commitString().isEmpty())
        insertTyped(BytesOfText(event->commitString()), EditHistory::Kind::Typing);
    event->accept();
}

bool TextField::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

// Focus and the rest --------------------------------------------------------------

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
    // What came while the field had the focus is not said elsewhere.
    speechPace_ = {};
    speechWake_.stop();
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
    if (event->timerId() == untold_.timerId()) {
        tellAppended();
        return;
    }
    if (event->timerId() == speechWake_.timerId()) {
        speechWake_.stop();
        speakAppended({});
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
    for (const MenuCommand &entry : MenuCommands()) {
        if (readOnly_ && EditsText(entry.command))
            continue;
        if (entry.startsGroup && !menu.isEmpty())
            menu.addSeparator();
        QAction *action = menu.addAction(QString::fromUtf16(entry.label));
        action->setEnabled(isAvailable(entry.command));
        const FieldCommand command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { run(command, KeyPress{}); });
    }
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
    mark_.fit();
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
    mark_.set(reason, kind, line);
    markRowsChanged();
}

void TextField::clearMark()
{
    mark_.clear();
    markRowsChanged();
}

QStringList TextField::markRows() const
{
    if (lines_ != Lines::Multi || !markRowsShown_ || !mark_.kind())
        return {};
    return WrapAtSpaces(mark_.line(), visibleColumns());
}

void TextField::markRowsChanged()
{
    if (lines_ != Lines::Multi)
        return;
    updateScrollBar();
    if (hasFocus())
        ensureCursorVisible();
    viewport()->update();
}

QString TextField::markLine() const
{
    return mark_.line();
}

void TextField::setMarkLineShown(bool shown)
{
    markRowsShown_ = shown;
    mark_.setLineShown(shown && lines_ == Lines::Single);
    markRowsChanged();
}

bool TextField::isMarked() const
{
    return mark_.kind().has_value();
}

std::optional<TextField::MarkKind> TextField::markKind() const
{
    return mark_.kind();
}
