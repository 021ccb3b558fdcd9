#pragma once
// The last close of a line, on a thread of its own, so that neither Close nor the
// program's end waits for what the kernel and the driver do there: the line's settings
// put back and the driver's close, each of which waits on a device that no longer
// answers its control requests (a USB adapter, up to 5 s a request), and the wait for
// output the driver still holds for a device that does not read (its closing_wait, 30 s
// on a USB adapter or cdc_acm, which have nothing a flush can drop). What the driver held
// goes to the device if it reads again within that time, else it is dropped; the
// process's end drops it at once.

#include <functional>
#include <memory>

class BackgroundClose
{
public:
    BackgroundClose();
    // Joins the thread when it has nothing left to close; a close the kernel still holds
    // is left to end with the process.
    ~BackgroundClose();
    BackgroundClose(const BackgroundClose &) = delete;
    BackgroundClose &operator=(const BackgroundClose &) = delete;

    // Takes `fd` and closes it on the thread, after `before` (given the descriptor) has
    // run there; `after` runs there once the close has returned.
    void close(int fd, std::function<void(int fd)> before = {}, std::function<void()> after = {});
    // Whether a close is still waiting or under way.
    bool busy() const;
    // Holds the caller up to `limitMs` while a close is waiting or under way; gives
    // whether none is left.
    bool waitIdle(int limitMs) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
