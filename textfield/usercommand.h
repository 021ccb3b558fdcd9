#pragma once
// The field's own: one command of the user's, told once it is done.

#include "textfield/textfield.h"

#include <QPointer>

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
