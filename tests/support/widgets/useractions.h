#pragma once
// The widget half of the test support (header-only; a test that includes it links
// textfield): what a user does to a text field without a key, as real events: a pick
// from the context menu that the field builds, text dragged in from elsewhere and
// dropped, a middle click that pastes the X selection.

#include "textfield/textfield.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

// Opens the field's context menu and triggers the action of that label once the menu is
// up. False if the menu has no such action, or it is off.
inline bool PickFromMenu(TextField &field, const QString &label)
{
    bool picked = false;
    QTimer::singleShot(0, &field, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() == label && action->isEnabled()) {
                action->trigger();
                picked = true;
            }
        }
        menu->close();
    });
    const QPoint point(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, field.viewport()->mapToGlobal(point));
    QApplication::sendEvent(field.viewport(), &event);
    return picked;
}

// The point after the field's last character: past the end of its last row, shown.
inline QPoint EndPoint(TextField &field)
{
    QScrollBar *bar = field.verticalScrollBar();
    bar->setValue(bar->maximum());
    const int rowHeight = QFontMetrics(field.font()).height();
    const int lastShown = int(field.visualRowCount() - 1 - bar->value());
    return {field.viewport()->width() - 2, lastShown * rowHeight + rowHeight / 2 + 1};
}

// Text dragged in from elsewhere, moved over the field and dropped at `point`.
inline void DropText(TextField &field, const QString &text, QPoint point)
{
    QMimeData data;
    data.setText(text);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &enter);
    QDragMoveEvent move(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &move);
    QDropEvent drop(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &drop);
}

// The X selection holds `text`, and a middle click at `point` pastes it; false where
// the platform has no X selection.
inline bool MiddleClickPaste(TextField &field, const QString &text, QPoint point)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return false;
    clipboard->setText(text, QClipboard::Selection);
    QTest::mouseClick(field.viewport(), Qt::MiddleButton, {}, point);
    return true;
}
