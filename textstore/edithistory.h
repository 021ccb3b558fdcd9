#pragma once
// What the user has changed in a field, to undo and redo. A step is one command of theirs
// (a deletion, a paste, a drop, a drag moved within the field), or the characters typed
// into one word and the spaces after it; each step keeps the characters it took out and
// those it put in, and where the cursor and the selection were before it.
//
// A budget of bytes bounds what is kept: the oldest steps go first when it is spent, and
// a step larger than the whole budget cannot be kept, so that the history goes with it
// (the steps before it would no longer meet the text they were taken from). Qt Core only.

#include <QByteArray>
#include <deque>
#include <vector>

class EditHistory
{
public:
    static constexpr qsizetype DefaultBudget = 16 * 1024 * 1024;

    // `inserted` in place of `removed` at `position`.
    struct Edit
    {
        qsizetype position;
        QByteArray removed;
        QByteArray inserted;
    };
    struct Step
    {
        std::vector<Edit> edits; // in the order they were made
        qsizetype cursor;        // before the step
        qsizetype anchor;
        bool typing = false; // characters typed, which the next typed one may join
    };

    enum class Kind {
        Typing,   // typed characters: joins the step before when it goes on where that ended
        Command,  // a step of its own
        WithLast, // joins the step before (a drag moved within the field: out, then in)
    };

    explicit EditHistory(qsizetype budget = DefaultBudget);

    // Whether an edit of this size can be kept; when it cannot, the caller forgets the
    // history instead of recording it.
    bool fits(qsizetype removed, qsizetype inserted) const;
    void record(Edit edit, qsizetype cursor, qsizetype anchor, Kind kind);
    // The next typed character starts a step of its own (the cursor was moved).
    void seal();
    void clear();

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The step to undo, now the one to redo; or the one to redo, now the one to undo.
    // Null when there is none. Valid until the history next changes.
    const Step *undo();
    const Step *redo();

    // The bytes the steps hold, removed and inserted, undo and redo together.
    qsizetype bytes() const { return bytes_; }

private:
    static qsizetype sizeOf(const Step &step);
    void trim();

    qsizetype budget_;
    std::deque<Step> undo_; // oldest first
    std::vector<Step> redo_; // the next to redo last
    qsizetype bytes_ = 0;
    bool sealed_ = true;
};
