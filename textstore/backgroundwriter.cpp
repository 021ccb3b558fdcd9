// One thread, a queue of tasks and a condition variable: nothing polls.
#include "textstore/backgroundwriter.h"

#include <utility>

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
    task();
}

void BackgroundWriter::stop()
{
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void BackgroundWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
        if (tasks_.empty())
            return; // stopping, and all that was posted has run
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr; // what it held goes on this thread, outside the lock
        lock.lock();
    }
}

void RunOn(BackgroundWriter *writer, std::function<void()> task)
{
    if (writer)
        writer->post(std::move(task));
    else
        task();
}
