#pragma once
// One handler at a time. A handler that sets a field whose change handler then runs is
// the one nesting allowed: run() inside run() just calls through. A modal box or a pause
// inside a handler must not let the timer or the port run a handler in the middle of it:
// a tick that comes then is dropped (it was never delivered), and a port notification
// waits until the outer handler has returned.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The port's notifications, which may wait for a handler to finish.
enum class PortNotification { Received, Lost };

class EventGate
{
public:
    template<typename Handler> void run(Handler &&handler)
    {
        if (depth_ > 0) {
            handler();
            return;
        }
        ++depth_;
        handler();
        --depth_;
        flushDeferred();
    }

    // For timer ticks.
    template<typename Handler> void runOrDrop(Handler &&handler)
    {
        if (depth_ == 0)
            run(std::forward<Handler>(handler));
    }

    // For port notifications: while busy, one of each kind waits. A receive notification
    // reads everything waiting, so a second one would only log an empty chunk.
    void runOrDefer(PortNotification kind, std::function<void()> handler)
    {
        if (depth_ == 0) {
            run(handler);
            return;
        }
        for (const auto &waiting : deferred_)
            if (waiting.first == kind)
                return;
        deferred_.emplace_back(kind, std::move(handler));
    }

    // For what is to be told (the fields' store's notices, a save's failure): while busy,
    // each waits and runs after the handler, in turn.
    void runOrQueue(std::function<void()> handler)
    {
        if (depth_ == 0)
            run(handler);
        else
            deferred_.emplace_back(std::nullopt, std::move(handler));
    }

private:
    void flushDeferred()
    {
        if (deferred_.empty())
            return;
        auto pending = std::move(deferred_);
        deferred_.clear();
        // Each runs now, after the handler it waited for, as a handler of its own.
        for (auto &[kind, handler] : pending)
            run(handler);
    }

    int depth_ = 0;
    std::vector<std::pair<std::optional<PortNotification>, std::function<void()>>> deferred_;
};
