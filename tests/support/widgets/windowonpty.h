#pragma once
// The widget half of the test support (header-only): the fixture of the tests that drive
// the window over a pseudo-terminal, as a base of the test's class: for each test function
// a fresh pty, the window shown with port 1 on it, and what it told kept in `attention`.
// The test's init() calls openWindow() (and goes on from there: connects, fills fields),
// its cleanup() closeWindow().

#include "tests/support/attentiondoubles.h"
#include "tests/support/pty.h"
#include "tests/support/widgets/shownwindow.h"

#include <QTest>

#include <memory>

class WindowOnPty
{
protected:
    // False when the window did not come up on the screen. A window already open goes first.
    bool openWindow(TestWrites writes = TestWrites::OnWindowThread)
    {
        closeWindow();
        pty = std::make_unique<Pty>();
        attention.shown.clear();
        window = ShowWindow(attention, pty->path(), writes);
        return QTest::qWaitForWindowExposed(window.get());
    }
    // The window first, then its line.
    void closeWindow()
    {
        window.reset();
        pty.reset();
    }

    RecordingAttention attention;
    std::unique_ptr<Pty> pty;
    ShownWindow window;
};
