#pragma once
// The widget half of the test support (header-only; a test that includes it links app):
// the main window as the tests open it: shown, port 1 aimed at a pseudo-terminal's port
// end (or, with no path, at no device), problems kept by the test's Attention; and what
// the device sends, delivered until the window shows it.

#include "app/mainwindow.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "textfield/textfield.h"

#include <QTest>

#include <memory>
#include <thread>

inline std::unique_ptr<MainWindow> ShowWindow(Attention &attention, const QString &portOnePath = {})
{
    auto window = std::make_unique<MainWindow>(PortOneAt(portOnePath), &attention);
    window->show();
    return window;
}

// What the device sends, while the test waits (a minute at most) until the window's
// received characters have grown by all of it.
inline void DeliverToWindow(Pty &pty, MainWindow &window, const QByteArray &bytes)
{
    const qsizetype shown = window.Txt_RX_A->length() + bytes.size();
    std::thread device([&] { pty.write(bytes); });
    QTRY_COMPARE_WITH_TIMEOUT(window.Txt_RX_A->length(), shown, 60000);
    device.join();
}
