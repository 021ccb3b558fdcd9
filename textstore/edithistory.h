#pragma once
// What the user has changed in a field, to undo and redo. A step is one command of theirs
// (a deletion, a paste, a drop, a drag moved within the field), or the characters typed
// into one word and the spaces after it; each step keeps the characters it took out and
// those it put in, and where the cursor and the selection were before it.
//
// A budget of memory bounds what is kept: the steps, their edits and the bytes they keep,
// with the allocator's share, so that a million one-character pastes cost what they take.
// Fields may share one budget (HistoryBudget): the oldest step of them all goes first when
// it is spent. A step larger than the whole budget cannot be kept, so that the history goes
// with it (the steps before it would no longer meet the text they were taken from). Qt
// Core only.

#include <QByteArray>
#include <deque>
#include <memory>
#include <vector>

class EditHistory;

// What the histories that share it may hold together, in bytes of memory.
class HistoryBudget
{
public:
    explicit HistoryBudget(qsizetype limit) : limit_(limit) {}
    HistoryBudget(const HistoryBudget &) = delete;
    HistoryBudget &operator=(const HistoryBudget &) = delete;

    qsizetype limit() const { return limit_; }
    qsizetype used() const { return used_; }

private:
    friend class EditHistory;
    // The oldest steps of all go until the budget holds, the newest of `keeping` aside.
    void trim(const EditHistory *keeping);

    qsizetype limit_;
    qsizetype used_ = 0;
    quint64 nextStep_ = 0;
    std::vector<EditHistory *> members_;
};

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
        qsizetype cursor; // before the step
        qsizetype anchor;
        bool typing = false; // characters typed, which the next typed one may join
        quint64 order = 0; // among all the steps of the histories of one budget
    };

    enum class Kind {
        Typing, // typed characters: joins the step before when it goes on where that ended
        Command, // a step of its own
        WithLast, // joins the step before (a drag moved within the field: out, then in)
    };

    // A history with a budget of its own.
    explicit EditHistory(qsizetype budget = DefaultBudget);
    ~EditHistory();
    EditHistory(const EditHistory &) = delete;
    EditHistory &operator=(const EditHistory &) = delete;
    // From now on within `budget`, with the others that share it; the steps so far go.
    void share(std::shared_ptr<HistoryBudget> budget);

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

    // The memory the steps take, undo and redo together.
    qsizetype bytes() const { return bytes_; }
    // What a step of one edit of this size takes, at the least.
    static qsizetype memoryOf(qsizetype removed, qsizetype inserted);

private:
    friend class HistoryBudget;
    static qsizetype sizeOf(const Step &step);
    void resize(qsizetype delta);
    void dropOldest();

    std::shared_ptr<HistoryBudget> budget_;
    std::deque<Step> undo_; // oldest first
    std::vector<Step> redo_; // the next to redo last
    qsizetype bytes_ = 0;
    bool sealed_ = true;
};
