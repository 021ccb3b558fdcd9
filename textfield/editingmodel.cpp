// The cursor, the selection and the edits of a field over its store, with their history.
#include "textfield/editingmodel.h"

#include "codetext/codepage.h"

#include <QChar>

#include <algorithm>
#include <array>

namespace {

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

} // namespace

EditingModel::EditingModel(SpillPool &pool, bool multiLine) : store_(pool), multi_(multiLine)
{}

bool EditingModel::assign(QByteArrayView bytes)
{
    if (store_.equals(bytes))
        return false;
    store_.assign(bytes);
    history_.clear();
    cursor_ = anchor_ = 0;
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    return true;
}

void EditingModel::append(QByteArrayView bytes)
{
    store_.append(bytes);
}

EditingModel::Outcome EditingModel::apply(Command command, bool extend)
{
    const qsizetype size = store_.size();
    // A step or a word without Shift ends a selection on the side it points to.
    const bool collapse = hasSelection() && !extend;
    const qsizetype start = selectionStart();
    const qsizetype end = start + selectionLength();
    switch (command) {
    case Command::StepLeft:
        return move(collapse ? start : stepLeft(cursor_), extend);
    case Command::StepRight:
        return move(collapse ? end : stepRight(cursor_), extend);
    case Command::WordLeft:
        return move(collapse ? start : wordLeft(cursor_), extend);
    case Command::WordRight:
        return move(collapse ? end : wordRight(cursor_), extend);
    case Command::TextStart:
        return move(0, extend);
    case Command::TextEnd:
        return move(size, extend);
    // A deletion takes the selection, or what lies before or after the cursor; at the
    // start or the end of the text a step deletes nothing.
    case Command::DeleteBefore:
        if (!hasSelection() && cursor_ == 0)
            return Outcome::None;
        return hasSelection() ? remove(start, end) : remove(stepLeft(cursor_), cursor_);
    case Command::DeleteAfter:
        if (!hasSelection() && cursor_ == size)
            return Outcome::None;
        return hasSelection() ? remove(start, end) : remove(cursor_, stepRight(cursor_));
    case Command::DeleteWordBefore:
        return hasSelection() ? remove(start, end) : remove(wordLeft(cursor_), cursor_);
    case Command::DeleteWordAfter:
        return hasSelection() ? remove(start, end) : remove(cursor_, wordRight(cursor_));
    case Command::SelectAll:
        select(0, size);
        return Outcome::Moved;
    case Command::Undo:
        return undo() ? Outcome::Edited : Outcome::None;
    case Command::Redo:
        return redo() ? Outcome::Edited : Outcome::None;
    }
    return Outcome::None;
}

EditingModel::Outcome EditingModel::move(qsizetype position, bool extend)
{
    preferredColumn_ = -1;
    moveTo(position, extend);
    return Outcome::Moved;
}

EditingModel::Outcome EditingModel::remove(qsizetype from, qsizetype to)
{
    return edit(from, to - from, {}) ? Outcome::Edited : Outcome::Moved;
}

void EditingModel::moveTo(qsizetype position, bool keepAnchor, bool atRowEnd)
{
    history_.seal();
    cursor_ = std::clamp<qsizetype>(position, 0, store_.size());
    cursorAtRowEnd_ = atRowEnd;
    if (!keepAnchor)
        anchor_ = cursor_;
}

void EditingModel::select(qsizetype anchor, qsizetype cursor)
{
    anchor_ = std::clamp<qsizetype>(anchor, 0, store_.size());
    moveTo(cursor, true);
}

qsizetype EditingModel::placeable(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, store_.size());
    if (multi_ && position > 0 && store_.isBreakAt(position - 1))
        --position;
    return position;
}

qsizetype EditingModel::stepLeft(qsizetype position) const
{
    if (position <= 0)
        return 0;
    if (multi_ && position >= 2 && store_.isBreakAt(position - 2))
        return position - 2;
    return position - 1;
}

qsizetype EditingModel::stepRight(qsizetype position) const
{
    if (position >= store_.size())
        return store_.size();
    if (multi_ && store_.isBreakAt(position))
        return position + 2;
    return position + 1;
}

bool EditingModel::isWordAt(qsizetype position) const
{
    return IsWordByte(store_.at(position));
}

// A word move goes over the rest of the word and the gap after it, but no further than
// WordReach characters: the stretch it may cross is read from the store once, and a
// longer word (or gap) is crossed by further moves. A move that would end between the CR
// and the LF of a line break goes over the whole break.
qsizetype EditingModel::wordLeft(qsizetype position) const
{
    const qsizetype from = std::max<qsizetype>(0, position - WordReach);
    const QByteArray stretch = store_.mid(from, position - from);
    qsizetype k = stretch.size();
    while (k > 0 && !IsWordByte(quint8(stretch[k - 1])))
        --k;
    while (k > 0 && IsWordByte(quint8(stretch[k - 1])))
        --k;
    position = from + k;
    if (multi_ && position > 0 && store_.isBreakAt(position - 1))
        --position;
    return position;
}

qsizetype EditingModel::wordRight(qsizetype position) const
{
    const QByteArray stretch = store_.mid(position, WordReach);
    qsizetype k = 0;
    while (k < stretch.size() && IsWordByte(quint8(stretch[k])))
        ++k;
    while (k < stretch.size() && !IsWordByte(quint8(stretch[k])))
        ++k;
    position += k;
    if (multi_ && position > 0 && store_.isBreakAt(position - 1))
        ++position;
    return position;
}

std::pair<qsizetype, qsizetype> EditingModel::wordAt(qsizetype position) const
{
    const qsizetype size = store_.size();
    if (position < size && !isWordAt(position) && position > 0 && isWordAt(position - 1))
        --position;
    if (position >= size && position > 0)
        --position;
    if (position >= size)
        return {size, size};
    if (!isWordAt(position))
        return {position, stepRight(position)};
    // The word around the character, as far as WordReach characters on either side.
    const qsizetype from = std::max<qsizetype>(0, position - WordReach);
    const QByteArray stretch = store_.mid(from, position + WordReach - from);
    qsizetype first = position - from;
    qsizetype last = first + 1;
    while (first > 0 && IsWordByte(quint8(stretch[first - 1])))
        --first;
    while (last < stretch.size() && IsWordByte(quint8(stretch[last])))
        ++last;
    return {from + first, from + last};
}

bool EditingModel::edit(qsizetype from, qsizetype count, QByteArrayView bytes, EditHistory::Kind kind)
{
    const bool same = count == bytes.size() && store_.rangeEquals(from, bytes);
    if (!same) {
        if (history_.fits(count, bytes.size()))
            history_.record({from, store_.mid(from, count), bytes.toByteArray()}, cursor_, anchor_, kind);
        else
            history_.clear();
        replaceText(from, count, bytes);
    }
    cursor_ = anchor_ = from + bytes.size();
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    return !same;
}

// Undoing takes each edit of the step back, the last first, and puts the cursor and the
// selection back where they were before it; redoing makes the edits again and leaves the
// cursor after the last.
bool EditingModel::undo()
{
    const EditHistory::Step *step = history_.undo();
    if (!step)
        return false;
    for (auto it = step->edits.rbegin(); it != step->edits.rend(); ++it)
        replaceText(it->position, it->inserted.size(), it->removed);
    anchor_ = std::clamp<qsizetype>(step->anchor, 0, store_.size());
    cursor_ = std::clamp<qsizetype>(step->cursor, 0, store_.size());
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    return true;
}

bool EditingModel::redo()
{
    const EditHistory::Step *step = history_.redo();
    if (!step)
        return false;
    for (const EditHistory::Edit &made : step->edits)
        replaceText(made.position, made.removed.size(), made.inserted);
    const EditHistory::Edit &last = step->edits.back();
    cursor_ = anchor_ = last.position + last.inserted.size();
    cursorAtRowEnd_ = false;
    preferredColumn_ = -1;
    return true;
}

void EditingModel::replaceText(qsizetype from, qsizetype count, QByteArrayView bytes)
{
    if (aboutToReplace_)
        aboutToReplace_();
    store_.replace(from, count, bytes);
    if (replaced_)
        replaced_(from, count, bytes.size());
}
