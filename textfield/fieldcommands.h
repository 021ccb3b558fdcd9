#pragma once
// The field's keys and its context menu as data: which command each key and each entry
// runs. TextField carries them out, EditingModel::apply() those that need no widget.

#include "textfield/editingmodel.h"

#include <QKeyCombination>
#include <QKeySequence>

#include <optional>
#include <variant>
#include <vector>

class QKeyEvent;

// What only the widget can do: the clipboard, the rows on the screen, the typed text, the
// window's save.
enum class WidgetCommand {
    Copy,
    Cut,
    Paste,
    SaveAs,
    RowUp,
    RowDown,
    PageUp,
    PageDown,
    RowStart,
    RowEnd,
    NewLine,
    Type
};
using FieldCommand = std::variant<EditingModel::Command, WidgetCommand>;

// Up, Down, Page Up and Page Down: the moves that keep the column they started from.
bool IsVerticalMove(const FieldCommand &command);
// The commands that change the text: none of them runs in a read-only field.
bool EditsText(const FieldCommand &command);

// One row of the key table: the key (a standard key as the platform names it, an exact
// combination, or a key whatever the modifiers; Qt::Key_unknown is any key), its command,
// and its command with Ctrl where that differs.
struct KeyCommand
{
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    QKeyCombination combination = QKeyCombination();
    int key = 0;
    FieldCommand command;
    std::optional<FieldCommand> withControl = std::nullopt;

    bool matches(const QKeyEvent &event) const;
    const FieldCommand &commandWith(Qt::KeyboardModifiers modifiers) const
    {
        return modifiers & Qt::ControlModifier && withControl ? *withControl : command;
    }
    // A standard key or a combination is a shortcut; any other key is a move of the cursor
    // or an edit at it.
    bool isShortcut() const { return standard != QKeySequence::UnknownKey || combination != QKeyCombination(); }
};

// The field's keys, tried in this order: the first row that matches runs. The last
// matches any key.
const std::vector<KeyCommand> &KeyCommands();
// The row of a key press: the first that matches.
const KeyCommand &KeyCommandOf(const QKeyEvent &event);

// An entry of the context menu, in groups.
struct MenuCommand
{
    const char16_t *label;
    FieldCommand command;
    bool startsGroup;
};

const std::vector<MenuCommand> &MenuCommands();
