#pragma once
// The program's one thread for the work that waits on the disk: the fields' blocks on
// their way to the spill file and the saves. Tasks run one at a time, in the order they
// were posted, so that the writes of one save reach its file in order. The program owns
// it (RunProgram makes it and hands it to the window); stop() lets every task posted so
// far run and then joins the thread, and the destructor stops it if no one did.
//
// The thread waits on a condition variable while there is nothing to do; those who wait
// for a task's outcome wait on their own, told by the task when it is done.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWriter
{
public:
    BackgroundWriter();
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    // Runs `task` on the writer's thread after those posted before it; once stopped, at
    // once on the caller's thread.
    void post(std::function<void()> task);
    // Runs the tasks posted so far, then ends the thread. Called once, by the owner.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs `task` on `writer`, or at once on the calling thread when there is none (a store
// or a save used without the program, as a test does).
void RunOn(BackgroundWriter *writer, std::function<void()> task);
