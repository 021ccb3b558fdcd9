#pragma once
// A field's editing without its widget: its text (a TextStore), the cursor and its anchor
// (the selection runs between them), the column kept while moving up and down, steps and
// word moves, the user's edits and their undo and redo (EditHistory). In a multi-line
// field no position falls between the CR and the LF of a line break. Every change of the
// text goes to the `replaced` callback, which the layout follows; the widget shows the
// outcome and tells who listens. Qt Core only.

#include "textstore/edithistory.h"
#include "textstore/textstore.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <utility>

class EditingModel
{
public:
    // How far a word move, a word deletion or a word selection looks from where it
    // starts, in characters, on each side: a longer word is crossed in steps of this many.
    static constexpr qsizetype WordReach = 4096;

    using Replaced = std::function<void(qsizetype from, qsizetype removed, qsizetype inserted)>;

    // What the user asks of the text without the layout: the moves and deletions of the
    // keys, select all, undo and redo. The rows on the screen are the widget's.
    enum class Command {
        StepLeft,
        StepRight,
        WordLeft,
        WordRight,
        TextStart,
        TextEnd,
        DeleteBefore,
        DeleteAfter,
        DeleteWordBefore,
        DeleteWordAfter,
        SelectAll,
        Undo,
        Redo,
    };
    // What a command did: nothing, moved the cursor or the selection, or changed the text
    // (and moved the cursor).
    enum class Outcome { None, Moved, Edited };

    // The text in `pool`, which must outlive the model.
    EditingModel(SpillPool &pool, bool multiLine);

    const TextStore &store() const { return store_; }
    // Called after each change of the text, with where it was and how long before and after.
    void setReplaced(Replaced replaced) { replaced_ = std::move(replaced); }
    // Called before each change of the text that setReplaced() tells, with the text still
    // as it was.
    void setAboutToReplace(std::function<void()> aboutToReplace) { aboutToReplace_ = std::move(aboutToReplace); }

    // The program's text: a new one (false when it is the same; the history goes, the
    // cursor to the start), or more at the end (the history stays).
    bool assign(QByteArrayView bytes);
    void append(QByteArrayView bytes);

    qsizetype cursor() const { return cursor_; }
    qsizetype anchor() const { return anchor_; }
    qsizetype selectionStart() const { return std::min(cursor_, anchor_); }
    qsizetype selectionLength() const { return cursor_ > anchor_ ? cursor_ - anchor_ : anchor_ - cursor_; }
    bool hasSelection() const { return cursor_ != anchor_; }
    // The cursor at a wrapped row's end shows after its last cell, not on the next row.
    bool cursorAtRowEnd() const { return cursorAtRowEnd_; }

    // Carries out a command. A move extends the selection when `extend` (Shift) is set;
    // without it a step or word move on a selection goes to the selection's side, and
    // every move forgets the column kept for moves up and down. A deletion takes the
    // selection if there is one. Undo, redo and select all ignore `extend`.
    Outcome apply(Command command, bool extend = false);

    // The cursor to `position` (kept within the text), the anchor with it unless kept.
    // A move ends the typing that the next typed character would join.
    void moveTo(qsizetype position, bool keepAnchor, bool atRowEnd = false);
    // The anchor at `anchor`, the cursor at `cursor`.
    void select(qsizetype anchor, qsizetype cursor);
    // `position` kept within the text, and off the LF of a line break.
    qsizetype placeable(qsizetype position) const;

    // The column that moves up and down keep; -1 when none is kept.
    qsizetype preferredColumn() const { return preferredColumn_; }
    void setPreferredColumn(qsizetype column) { preferredColumn_ = column; }

    // One character (a whole line break) or one word (and the gap after it) to either side.
    qsizetype stepLeft(qsizetype position) const;
    qsizetype stepRight(qsizetype position) const;
    qsizetype wordLeft(qsizetype position) const;
    qsizetype wordRight(qsizetype position) const;
    // The word a double-click at `position` selects, or the character there when it is
    // none: its start and its end. Empty at the end of the text.
    std::pair<qsizetype, qsizetype> wordAt(qsizetype position) const;

    // The user's edit: `bytes` in place of `count` characters from `from`, kept in the
    // history (or, too large for it, the history is forgotten); the cursor after it.
    // False when the text stays the same.
    bool edit(qsizetype from, qsizetype count, QByteArrayView bytes,
              EditHistory::Kind kind = EditHistory::Kind::Command);
    bool replaceSelection(QByteArrayView bytes, EditHistory::Kind kind = EditHistory::Kind::Command)
    {
        return edit(selectionStart(), selectionLength(), bytes, kind);
    }
    // The step before undone, the cursor and the selection where they were before it; or
    // the step after made again, the cursor after it. False when there is none.
    bool undo();
    bool redo();
    bool canUndo() const { return history_.canUndo(); }
    bool canRedo() const { return history_.canRedo(); }
    // The next typed character starts a step of its own.
    void seal() { history_.seal(); }
    // The history's budget shared with other fields' from now on; the steps so far go.
    void shareHistoryBudget(std::shared_ptr<HistoryBudget> budget) { history_.share(std::move(budget)); }

private:
    Outcome move(qsizetype position, bool extend);
    Outcome remove(qsizetype from, qsizetype to);
    void replaceText(qsizetype from, qsizetype count, QByteArrayView bytes);
    bool isWordAt(qsizetype position) const;

    TextStore store_;
    EditHistory history_;
    Replaced replaced_;
    std::function<void()> aboutToReplace_;
    bool multi_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    qsizetype preferredColumn_ = -1;
    bool cursorAtRowEnd_ = false;
};
