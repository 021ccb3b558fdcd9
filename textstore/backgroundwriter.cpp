// One thread, a queue of tasks and a condition variable: nothing polls.
#include "textstore/backgroundwriter.h"

#include <utility>

// `thread_` is the last member declared, so the mutex, the conditions, the queue and the flags
// exist before run() touches them.
BackgroundWriter::BackgroundWriter() : thread_([this] { run(); })
{}

BackgroundWriter::~BackgroundWriter()
{
    stop();
}

void BackgroundWriter::post(std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            tasks_.push_back(std::move(task));
            work_.notify_one();
            return;
        }
    }
    // Out of the lock's scope, so a task that itself posts does not deadlock; it may run while
    // earlier tasks are still going on the thread.
    task();
}

void BackgroundWriter::requestStop()
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    work_.notify_one();
}

void BackgroundWriter::stop()
{
    requestStop();
    // Not joinable once an earlier stop() or finishBy() has joined it, so a repeated call does
    // nothing.
    if (thread_.joinable())
        thread_.join();
}

bool BackgroundWriter::finishBy(Clock::time_point deadline)
{
    requestStop();
    if (!thread_.joinable())
        return true;
    {
        std::unique_lock lock(mutex_);
        // The flag is set under the same mutex, so an end that came before this wait is seen at
        // once.
        if (!ended_.wait_until(lock, deadline, [this] { return threadEnded_; }))
            return false;
    }
    thread_.join(); // the thread has left its loop: this returns at once
    return true;
}

std::uint64_t BackgroundWriter::tasksRun() const
{
    const std::lock_guard lock(mutex_);
    return tasksRun_;
}

void BackgroundWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
        // The queue is looked at before the flag: with three tasks left when the stop comes, all
        // three run first.
        if (tasks_.empty()) {
            // Stopping, and all that was posted has run.
            threadEnded_ = true;
            ended_.notify_all();
            return;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // post() and tasksRun() need the mutex, and must not wait for a slow task.
        lock.unlock();
        task();
        task = nullptr; // what it held goes on this thread, outside the lock
        lock.lock();
        ++tasksRun_;
    }
}

void RunOn(BackgroundWriter *writer, std::function<void()> task)
{
    if (writer)
        writer->post(std::move(task));
    else
        task();
}

BackgroundPost PostTo(BackgroundWriter &writer)
{
    return [&writer](std::function<void()> task) { writer.post(std::move(task)); };
}

void RunOn(const BackgroundPost &post, std::function<void()> task)
{
    if (post)
        post(std::move(task));
    else
        task();
}
