// The text field's pointer: where a point of the view falls in the text, clicks and the
// selections the mouse makes, the middle-click paste of the X selection, drags and drops.
#include "textfield/textfield.h"

#include "codetext/codepage.h"
#include "textfield/typedtext.h"
#include "textfield/usercommand.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <utility>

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
    if (found.end == found.start || column >= layout_.cellOf(found.end, true).column)
        return std::nullopt;
    // The character whose cells hold the column: the one before the edge after it (a
    // mark takes two cells).
    return layout_.placeAt(row, column + 1).position - 1;
}

// The mouse -----------------------------------------------------------------------

void TextField::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !readOnly_) {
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
    // Out of a read-only field a drag only copies.
    const Qt::DropAction action = readOnly_ ? drag->exec(Qt::CopyAction)
                                            : drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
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
    if (event->mimeData()->hasText() && !readOnly_)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TextField::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasText() || readOnly_) {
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
    if (!event->mimeData()->hasText() || readOnly_) {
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
