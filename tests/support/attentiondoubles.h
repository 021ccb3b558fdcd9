#pragma once
// Attentions for tests and benchmarks, in place of the window's modal box: one keeps
// every message it is given, one hands each to a callback that fails the run.

#include "attention/attention.h"

#include <QList>
#include <functional>
#include <utility>

// Keeps the messages the program would have shown, in order.
class RecordingAttention : public Attention
{
public:
    void show(const AttentionMessage &message) override
    {
        shown.append(message);
        if (whileShown)
            whileShown();
    }
    QList<AttentionMessage> shown;
    // Runs as if the box were up, for a caller that lets the event loop turn meanwhile.
    std::function<void()> whileShown;
};

// For a run in which no message is due: each message goes to `fail`, which records the
// failure the caller's way (a benchmark's failed check, say) and returns.
class FailingAttention : public Attention
{
public:
    explicit FailingAttention(std::function<void(const AttentionMessage &)> fail) : fail_(std::move(fail)) {}
    void show(const AttentionMessage &message) override { fail_(message); }

private:
    std::function<void(const AttentionMessage &)> fail_;
};
