#pragma once
// The last close of a line whose driver still holds output for a device that does not
// read: the kernel holds such a close up to the driver's closing_wait (30 s on a USB
// adapter or cdc_acm, which have nothing a flush can drop), so it runs on a thread of its
// own and neither Close nor the program's end waits for it. What the driver held goes to
// the device if it reads again within that time, else it is dropped; the process's end
// drops it at once.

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

    // Takes `fd` and closes it on the thread.
    void close(int fd);
    // Whether a close is still waiting or under way.
    bool busy() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
