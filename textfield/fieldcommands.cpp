// The key table and the context menu of the field.
#include "textfield/fieldcommands.h"

#include <QKeyEvent>

#include <algorithm>

// Turns a key press into a command by walking a fixed table from the top and taking the first row
// that matches, and lists the context menu's entries with commands of the same type.
// KeyCommandOf() does the walk and KeyCommand::matches() judges one row; the two predicates
// classify a command by which alternative of the variant it holds. Both tables are built on first
// use and then shared by later calls, so callers get references, not copies.
bool IsVerticalMove(const FieldCommand &command)
{
    const auto *own = std::get_if<WidgetCommand>(&command);
    return own
        && (*own == WidgetCommand::RowUp || *own == WidgetCommand::RowDown || *own == WidgetCommand::PageUp
            || *own == WidgetCommand::PageDown);
}

bool EditsText(const FieldCommand &command)
{
    if (const auto *own = std::get_if<WidgetCommand>(&command))
        return *own == WidgetCommand::Cut || *own == WidgetCommand::Paste || *own == WidgetCommand::NewLine
            || *own == WidgetCommand::Type;
    // Not a WidgetCommand, so it holds the other alternative and std::get cannot throw; a third
    // type in FieldCommand would break that.
    switch (std::get<EditingModel::Command>(command)) {
    case EditingModel::Command::DeleteBefore:
    case EditingModel::Command::DeleteAfter:
    case EditingModel::Command::DeleteWordBefore:
    case EditingModel::Command::DeleteWordAfter:
    case EditingModel::Command::Undo:
    case EditingModel::Command::Redo:
        return true;
    // Moves and SelectAll end here. A new command that changes the text must be listed above, or
    // it counts as harmless in a read-only field.
    default:
        return false;
    }
}

bool KeyCommand::matches(const QKeyEvent &event) const
{
    if (standard != QKeySequence::UnknownKey)
        return event.matches(standard);
    // Modifiers must be equal too: Ctrl+Shift+Y does not match the row for Ctrl+Y.
    if (combination != QKeyCombination())
        return event.keyCombination() == combination;
    // Modifiers are ignored here, so Left and Shift+Left take the same row; commandWith() looks at
    // Ctrl afterwards.
    return key == Qt::Key_unknown || key == event.key();
}

const std::vector<KeyCommand> &KeyCommands()
{
    using Edit = EditingModel::Command;
    using Own = WidgetCommand;
    const auto shortcut = [](QKeySequence::StandardKey standard, FieldCommand command) {
        return KeyCommand{standard, QKeyCombination(), 0, command};
    };
    const auto combination = [](QKeyCombination keys, FieldCommand command) {
        return KeyCommand{QKeySequence::UnknownKey, keys, 0, command};
    };
    const auto key = [](int code, FieldCommand command, std::optional<FieldCommand> withControl = std::nullopt) {
        return KeyCommand{QKeySequence::UnknownKey, QKeyCombination(), code, command, withControl};
    };
    // Shortcuts stand before the plain keys, which match with any modifiers: where Ctrl+Backspace
    // is the platform's DeleteStartOfWord, a Backspace row placed earlier would take it and delete
    // one character.
    static const std::vector<KeyCommand> commands = {
        shortcut(QKeySequence::SelectAll, Edit::SelectAll),
        shortcut(QKeySequence::Undo, Edit::Undo),
        shortcut(QKeySequence::Redo, Edit::Redo),
        combination(QKeyCombination(Qt::ControlModifier, Qt::Key_Y), Edit::Redo),
        combination(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z), Edit::Redo),
        shortcut(QKeySequence::Copy, Own::Copy),
        shortcut(QKeySequence::Cut, Own::Cut),
        shortcut(QKeySequence::Paste, Own::Paste),
        shortcut(QKeySequence::DeleteStartOfWord, Edit::DeleteWordBefore),
        shortcut(QKeySequence::DeleteEndOfWord, Edit::DeleteWordAfter),
        key(Qt::Key_Backspace, Edit::DeleteBefore),
        key(Qt::Key_Delete, Edit::DeleteAfter),
        // Ctrl goes by words.
        key(Qt::Key_Left, Edit::StepLeft, Edit::WordLeft),
        key(Qt::Key_Right, Edit::StepRight, Edit::WordRight),
        key(Qt::Key_Up, Own::RowUp),
        key(Qt::Key_Down, Own::RowDown),
        key(Qt::Key_PageUp, Own::PageUp),
        key(Qt::Key_PageDown, Own::PageDown),
        // The row's start and end, the text's with Ctrl.
        key(Qt::Key_Home, Own::RowStart, Edit::TextStart),
        key(Qt::Key_End, Own::RowEnd, Edit::TextEnd),
        key(Qt::Key_Return, Own::NewLine),
        key(Qt::Key_Enter, Own::NewLine),
        key(Qt::Key_unknown, Own::Type),
    };
    return commands;
}

const KeyCommand &KeyCommandOf(const QKeyEvent &event)
{
    const std::vector<KeyCommand> &commands = KeyCommands();
    // Dereferenced without a check for the end: the last row, Qt::Key_unknown, matches every
    // event, so it must stay in the table.
    return *std::find_if(commands.begin(), commands.end(),
                         [&event](const KeyCommand &candidate) { return candidate.matches(event); });
}

const std::vector<MenuCommand> &MenuCommands()
{
    using Edit = EditingModel::Command;
    using Own = WidgetCommand;
    // The flag opens a new group before its entry, which gives four: undo and redo, the clipboard,
    // select all, save.
    static const std::vector<MenuCommand> commands = {
        {u"Annulla", Edit::Undo, false},
        {u"Ripeti", Edit::Redo, false},
        {u"Taglia", Own::Cut, true},
        {u"Copia", Own::Copy, false},
        {u"Incolla", Own::Paste, false},
        {u"Seleziona tutto", Edit::SelectAll, true},
        {u"Salva con nome…", Own::SaveAs, true},
    };
    return commands;
}
