// The undo and redo steps of a field, within a budget of bytes.
#include "textstore/edithistory.h"

namespace {

bool IsBlank(char byte)
{
    return byte == ' ' || byte == '\r' || byte == '\n' || byte == '\t';
}

} // namespace

EditHistory::EditHistory(qsizetype budget)
    : budget_(budget)
{
}

bool EditHistory::fits(qsizetype removed, qsizetype inserted) const
{
    return removed + inserted <= budget_;
}

void EditHistory::record(Edit edit, qsizetype cursor, qsizetype anchor, Kind kind)
{
    for (const Step &step : redo_)
        bytes_ -= sizeOf(step);
    redo_.clear();
    bytes_ += edit.removed.size() + edit.inserted.size();

    if (kind == Kind::WithLast && !undo_.empty()) {
        undo_.back().edits.push_back(std::move(edit));
        undo_.back().typing = false;
    } else if (kind == Kind::Typing && !sealed_ && !undo_.empty() && undo_.back().typing && edit.removed.isEmpty()) {
        // Goes on with the word typed before, and the blanks after it; a character after
        // a blank starts the next word, and a step of its own.
        Edit &last = undo_.back().edits.back();
        const bool goesOn = edit.position == last.position + last.inserted.size();
        const bool newWord = !last.inserted.isEmpty() && IsBlank(last.inserted.back()) && !edit.inserted.isEmpty()
                             && !IsBlank(edit.inserted.front());
        if (goesOn && !newWord) {
            last.inserted.append(edit.inserted);
        } else {
            undo_.push_back(Step{{std::move(edit)}, cursor, anchor, true});
        }
    } else {
        undo_.push_back(Step{{std::move(edit)}, cursor, anchor, kind == Kind::Typing});
    }
    sealed_ = kind != Kind::Typing;
    trim();
}

void EditHistory::seal()
{
    sealed_ = true;
}

void EditHistory::clear()
{
    undo_.clear();
    redo_.clear();
    bytes_ = 0;
    sealed_ = true;
}

const EditHistory::Step *EditHistory::undo()
{
    if (undo_.empty())
        return nullptr;
    redo_.push_back(std::move(undo_.back()));
    undo_.pop_back();
    sealed_ = true;
    return &redo_.back();
}

const EditHistory::Step *EditHistory::redo()
{
    if (redo_.empty())
        return nullptr;
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    sealed_ = true;
    return &undo_.back();
}

qsizetype EditHistory::sizeOf(const Step &step)
{
    qsizetype size = 0;
    for (const Edit &edit : step.edits)
        size += edit.removed.size() + edit.inserted.size();
    return size;
}

void EditHistory::trim()
{
    // The oldest steps go; the newest is kept whole, since fits() let it in.
    while (bytes_ > budget_ && undo_.size() > 1) {
        bytes_ -= sizeOf(undo_.front());
        undo_.pop_front();
    }
}
