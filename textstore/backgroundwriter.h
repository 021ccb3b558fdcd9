#pragma once
// The program's one thread for the work that waits on the disk: the fields' blocks on
// their way to the spill file and the saves. Tasks run one at a time, in the order they
// were posted, so that the writes of one save reach its file in order. The program owns
// it (RunProgram makes it, with the pool whose writes it makes, before the window, and
// hands its post function down); stop() lets every task posted so
// far run and then joins the thread, and the destructor stops it if no one did.
//
// The thread waits on a condition variable while there is nothing to do; those who wait
// for a task's outcome wait on their own, told by the task when it is done.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWriter
{
public:
    using Clock = std::chrono::steady_clock;

    BackgroundWriter();
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    // Runs `task` on the writer's thread after those posted before it; once stopped, at
    // once on the caller's thread.
    void post(std::function<void()> task);
    // Runs the tasks posted so far, then ends the thread, however long the disk takes.
    // Called by the owner (tests and benchmarks, and finishBy's callers that may wait).
    void stop();
    // The same, waiting no later than `deadline`: true once every task has run and the
    // thread is joined; false when the deadline came first (a disk that does not answer
    // holds a task in a write). The thread then goes on with what it was given, and the
    // owner may call finishBy or stop again to wait more; if it does not, it must end
    // the process with _exit before anything those tasks use goes (this writer, the
    // stores, the saves, the recording), since returning from main would destroy them
    // under the running thread.
    bool finishBy(Clock::time_point deadline);
    // How many tasks have run to their end: what the owner watches to tell a slow disk
    // from one that has stopped.
    std::uint64_t tasksRun() const;

private:
    void run();
    void requestStop();

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable ended_; // told when the thread has run its last task
    std::deque<std::function<void()>> tasks_;
    std::uint64_t tasksRun_ = 0;
    bool stopping_ = false;
    bool threadEnded_ = false;
    std::thread thread_;
};

// Runs `task` on `writer`, or at once on the calling thread when there is none (a store
// or a save used without the program, as a test does).
void RunOn(BackgroundWriter *writer, std::function<void()> task);

// What a part that writes to the disk is handed instead of the writer itself (a save, the
// session's recording): the writer's post(), or none for a part used without the program.
using BackgroundPost = std::function<void(std::function<void()>)>;
// `writer`'s post(); the writer must outlive the function.
BackgroundPost PostTo(BackgroundWriter &writer);
// Runs `task` through `post`, or at once on the calling thread when there is none.
void RunOn(const BackgroundPost &post, std::function<void()> task);
