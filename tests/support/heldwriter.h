#pragma once
// The background writer stuck as on a disk that does not answer (a frozen file system, a
// file server gone): a task of its own that waits until the test lets it go, a minute at
// most, so that code that waits for the writer fails its test instead of hanging it.
// Header-only.

#include "textstore/backgroundwriter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class HeldWriter
{
public:
    explicit HeldWriter(BackgroundWriter &writer) : writer_(writer) {}
    ~HeldWriter() { release(); }
    HeldWriter(const HeldWriter &) = delete;
    HeldWriter &operator=(const HeldWriter &) = delete;

    // From now on the writer runs nothing until release().
    void hold()
    {
        {
            const std::lock_guard lock(mutex_);
            released_ = false;
        }
        writer_.post([this] {
            std::unique_lock lock(mutex_);
            if (!letGo_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; }))
                gaveUp_ = true;
        });
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        letGo_.notify_all();
    }
    // Whether a hold ran out before the test let it go.
    bool gaveUp() const { return gaveUp_; }

private:
    BackgroundWriter &writer_;
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool released_ = false;
    std::atomic<bool> gaveUp_ = false;
};
