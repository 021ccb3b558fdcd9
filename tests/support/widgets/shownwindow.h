#pragma once
// The widget half of the test support (header-only; a test that includes it links app):
// the main window as the tests open it: shown, port 1 aimed at a pseudo-terminal's port
// end (or, with no path, at no device), problems kept by the test's Attention.

#include "app/mainwindow.h"
#include "tests/support/ports.h"

#include <memory>

inline std::unique_ptr<MainWindow> ShowWindow(Attention &attention, const QString &portOnePath = {})
{
    auto window = std::make_unique<MainWindow>(PortOneAt(portOnePath), &attention);
    window->show();
    return window;
}
