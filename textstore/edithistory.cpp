// The undo and redo steps of a field, within a budget of memory.
#include "textstore/edithistory.h"

#include <algorithm>

namespace {

// What the allocator adds to each block it gives, and what a byte array adds beside its
// bytes: an estimate that errs high.
constexpr qsizetype AllocationOverhead = 16;
constexpr qsizetype ArrayHeader = 32;

// Counts capacity rather than size, since an append may leave spare room that is still held: a
// capacity of 100 counts as 148, and an array that has allocated nothing counts as 0.
qsizetype MemoryOfArray(const QByteArray &bytes)
{
    return bytes.capacity() > 0 ? bytes.capacity() + ArrayHeader + AllocationOverhead : 0;
}

bool IsBlank(char byte)
{
    return byte == ' ' || byte == '\r' || byte == '\n' || byte == '\t';
}

} // namespace

EditHistory::EditHistory(qsizetype budget) : budget_(std::make_shared<HistoryBudget>(budget))
{
    budget_->members_.push_back(this);
}

EditHistory::~EditHistory()
{
    // Hands this history's bytes back to the budget, which may live on with other members, before
    // its pointer leaves the list that trim() walks.
    clear();
    auto &members = budget_->members_;
    members.erase(std::remove(members.begin(), members.end(), this), members.end());
}

void EditHistory::share(std::shared_ptr<HistoryBudget> budget)
{
    // Must come before budget_ changes, because the bytes are taken off whichever budget budget_
    // points to at that moment.
    clear();
    auto &members = budget_->members_;
    members.erase(std::remove(members.begin(), members.end(), this), members.end());
    budget_ = std::move(budget);
    budget_->members_.push_back(this);
}

bool EditHistory::fits(qsizetype removed, qsizetype inserted) const
{
    // Measured against the whole limit, not what is left of it: record() makes room by dropping
    // older steps.
    return memoryOf(removed, inserted) <= budget_->limit();
}

qsizetype EditHistory::memoryOf(qsizetype removed, qsizetype inserted)
{
    const auto array = [](qsizetype size) { return size > 0 ? size + ArrayHeader + AllocationOverhead : 0; };
    return qsizetype(sizeof(Step)) + AllocationOverhead + qsizetype(sizeof(Edit)) + AllocationOverhead + array(removed)
        + array(inserted);
}

void EditHistory::resize(qsizetype delta)
{
    // The two totals move together, so that used_ stays the sum of bytes_ over the members.
    bytes_ += delta;
    budget_->used_ += delta;
}

void EditHistory::record(Edit edit, qsizetype cursor, qsizetype anchor, Kind kind)
{
    for (const Step &step : redo_)
        resize(-sizeOf(step));
    redo_.clear();

    if (kind == Kind::WithLast && !undo_.empty()) {
        // The old size comes off before the change and the new one goes on after it, as growing
        // the edits may change their capacity.
        resize(-sizeOf(undo_.back()));
        undo_.back().edits.push_back(std::move(edit));
        undo_.back().typing = false;
        resize(sizeOf(undo_.back()));
    } else if (kind == Kind::Typing && !sealed_ && !undo_.empty() && undo_.back().typing && edit.removed.isEmpty()) {
        // Goes on with the word typed before, and the blanks after it; a character after
        // a blank starts the next word, and a step of its own.
        Edit &last = undo_.back().edits.back();
        // With "ab" typed at 10, only a character typed at 12 goes on with the step.
        const bool goesOn = edit.position == last.position + last.inserted.size();
        // After "ab ", a "c" starts a new step, while another space still joins.
        const bool newWord = !last.inserted.isEmpty() && IsBlank(last.inserted.back()) && !edit.inserted.isEmpty()
            && !IsBlank(edit.inserted.front());
        if (goesOn && !newWord) {
            resize(-sizeOf(undo_.back()));
            last.inserted.append(edit.inserted);
            resize(sizeOf(undo_.back()));
        } else {
            // The order comes from the budget's counter, so that steps of different histories can
            // be compared by age.
            undo_.push_back(Step{{std::move(edit)}, cursor, anchor, true, budget_->nextStep_++});
            resize(sizeOf(undo_.back()));
        }
    } else {
        undo_.push_back(Step{{std::move(edit)}, cursor, anchor, kind == Kind::Typing, budget_->nextStep_++});
        resize(sizeOf(undo_.back()));
    }
    // Typing after a command or a joined edit therefore starts a step of its own.
    sealed_ = kind != Kind::Typing;
    budget_->trim(this);
}

void EditHistory::seal()
{
    sealed_ = true;
}

void EditHistory::clear()
{
    undo_.clear();
    redo_.clear();
    resize(-bytes_);
    sealed_ = true;
}

const EditHistory::Step *EditHistory::undo()
{
    if (undo_.empty())
        return nullptr;
    // The total stays as it is: the step moves with its buffers, and redo steps count too.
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
    qsizetype size = qsizetype(sizeof(Step)) + AllocationOverhead + qsizetype(step.edits.capacity() * sizeof(Edit))
        + AllocationOverhead;
    for (const Edit &edit : step.edits)
        size += MemoryOfArray(edit.removed) + MemoryOfArray(edit.inserted);
    return size;
}

void EditHistory::dropOldest()
{
    // Needs a non-empty undo_, which trim() checks before it chooses a history.
    resize(-sizeOf(undo_.front()));
    undo_.pop_front();
}

void HistoryBudget::trim(const EditHistory *keeping)
{
    // The newest step of the history that just grew is kept whole, since fits() let it in.
    while (used_ > limit_) {
        EditHistory *oldest = nullptr;
        for (EditHistory *member : members_) {
            const qsizetype keep = member == keeping ? 1 : 0;
            // Each undo_ is oldest first, so comparing the fronts is enough: between orders 7 and
            // 4, the 4 goes.
            if (qsizetype(member->undo_.size()) > keep
                && (!oldest || member->undo_.front().order < oldest->undo_.front().order))
                oldest = member;
        }
        // Redo steps count in used_ but are not candidates here, so without this exit the loop
        // might never end.
        if (!oldest)
            return;
        oldest->dropOldest();
    }
}
