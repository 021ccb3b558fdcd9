// One thread, started at the first close it is given, closing descriptors in turn.
#include "serial/backgroundclose.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

struct BackgroundClose::State
{
    struct Close
    {
        int fd = -1;
        std::function<void(int)> before;
        std::function<void()> after;
    };
    // Guards waiting, closing and stop, which the owner and the thread share.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Close> waiting;
    bool closing = false; // a close under way
    bool stop = false;
    std::thread thread;

    // Runs on the thread; holds the state itself, so that a thread left to the process's
    // end outlives its owner.
    static void run(const std::shared_ptr<State> &state)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stop || !state->waiting.empty(); });
            // A stop ends the loop only with the queue empty, so closes still waiting are carried
            // out first if the process lives that long.
            if (state->waiting.empty())
                return;
            Close next = std::move(state->waiting.front());
            state->waiting.pop_front();
            // Set under the same lock as the pop, so that busy() cannot find the queue empty while
            // this close is yet to run.
            state->closing = true;
            // The callbacks and the close run unlocked: a slow device holds up neither busy() nor
            // a further close().
            lock.unlock();
            if (next.before)
                next.before(next.fd);
#if defined(_WIN32)
            ::_close(next.fd);
#else
            ::close(next.fd);
#endif
            // Runs with closing still true, so waitIdle() reports idle only once this has
            // returned.
            if (next.after)
                next.after();
            lock.lock();
            state->closing = false;
            if (state->waiting.empty())
                state->idle.notify_all();
        }
    }
};

BackgroundClose::BackgroundClose() : state_(std::make_shared<State>())
{}

BackgroundClose::~BackgroundClose()
{
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    // Decides between join and detach: with nothing left, the thread has only to wake and return,
    // so the join is short. Otherwise it is detached, and its own shared_ptr keeps the state
    // alive.
    const bool idle = !state_->closing && state_->waiting.empty();
    lock.unlock();
    state_->wake.notify_all();
    if (!state_->thread.joinable())
        return;
    if (idle)
        state_->thread.join();
    else
        state_->thread.detach();
}

void BackgroundClose::close(int fd, std::function<void(int fd)> before, std::function<void()> after)
{
    // A negative descriptor is ignored, and neither callback runs.
    if (fd < 0)
        return;
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back({fd, std::move(before), std::move(after)});
    if (!state_->thread.joinable())
        state_->thread = std::thread(&State::run, state_);
    state_->wake.notify_all();
}

bool BackgroundClose::busy() const
{
    std::lock_guard lock(state_->mutex);
    return state_->closing || !state_->waiting.empty();
}

bool BackgroundClose::waitIdle(int limitMs) const
{
    std::unique_lock lock(state_->mutex);
    // The condition is tested before waiting, so an idle state returns true at once, even with a
    // limit of 0.
    return state_->idle.wait_for(lock, std::chrono::milliseconds(limitMs),
                                 [&] { return !state_->closing && state_->waiting.empty(); });
}
