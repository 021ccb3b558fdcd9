#pragma once
// The widget half of the test support (header-only; a test that includes it links app):
// the main window as the tests open it: shown, port 1 aimed at a pseudo-terminal's port
// end (or, with no path, at no device), problems kept by the test's Attention, on a pool
// of its own and, when the test asks, a writer of its own, as RunProgram hands them
// down; and what the device sends, delivered until the window shows it.

#include "app/mainwindow.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "textfield/textfield.h"
#include "textstore/backgroundwriter.h"
#include "textstore/spillpool.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

// Where the window's saves, recording and spill file are written.
enum class TestWrites {
    OnWindowThread, // as a window without the program: no writer
    OnWriter, // on a BackgroundWriter of the window's own, as in the program
};

// A window and what it was handed, which outlive it: read as the window it holds.
class ShownWindow
{
public:
    ShownWindow() = default;
    ShownWindow(Attention &attention, const QString &portOnePath, TestWrites writes, SpillPool::Options options)
    {
        if (writes == TestWrites::OnWriter) {
            writer_ = std::make_unique<BackgroundWriter>();
            options.writer = writer_.get();
        }
        pool_ = std::make_unique<SpillPool>(std::move(options));
        window_ = std::make_unique<MainWindow>(*pool_, writer_ ? PostTo(*writer_) : BackgroundPost(),
                                               PortOneAt(portOnePath), &attention);
    }
    ~ShownWindow() { reset(); }
    ShownWindow(ShownWindow &&) noexcept = default;
    ShownWindow &operator=(ShownWindow &&other) noexcept
    {
        reset();
        writer_ = std::move(other.writer_);
        pool_ = std::move(other.pool_);
        window_ = std::move(other.window_);
        return *this;
    }

    MainWindow *get() const { return window_.get(); }
    MainWindow *operator->() const { return window_.get(); }
    MainWindow &operator*() const { return *window_; }
    explicit operator bool() const { return bool(window_); }
    SpillPool &pool() const { return *pool_; }
    // The window's writer (TestWrites::OnWriter only).
    BackgroundWriter &writer() const { return *writer_; }

    // The window goes, as at the program's end: its saves finished and the writer stopped
    // first, then the window, then what it was handed.
    void reset()
    {
        if (window_ && writer_) {
            window_->finishSaves(std::chrono::steady_clock::time_point::max());
            writer_->stop();
        }
        window_.reset();
        pool_.reset();
        writer_.reset();
    }

private:
    std::unique_ptr<BackgroundWriter> writer_;
    std::unique_ptr<SpillPool> pool_;
    std::unique_ptr<MainWindow> window_;
};

inline ShownWindow ShowWindow(Attention &attention, const QString &portOnePath = {},
                              TestWrites writes = TestWrites::OnWindowThread, SpillPool::Options options = {})
{
    ShownWindow window(attention, portOnePath, writes, std::move(options));
    window->show();
    return window;
}

// What the device sends, while the test waits (a minute at most) until the window's
// received characters have grown by all of it.
inline void DeliverToWindow(Pty &pty, MainWindow &window, const QByteArray &bytes)
{
    const qsizetype shown = window.controls().Txt_RX_A->length() + bytes.size();
    std::thread device([&] { pty.write(bytes); });
    QTRY_COMPARE_WITH_TIMEOUT(window.controls().Txt_RX_A->length(), shown, 60000);
    device.join();
}
