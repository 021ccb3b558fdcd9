#pragma once
// Running the window as the program: shown, ended by its close box or by SIGTERM, SIGINT
// or SIGHUP (a logout, a shutdown, Ctrl+C in the terminal that started it) the same way,
// with the port closed first and exit status 0; a field still being saved is written to
// its end before the program ends.

#include "textstore/backgroundwriter.h"

#include <QStringList>

class MainWindow;

#include <functional>

// `started` runs once the window has its writer, before the event loop: what the command
// line asks of the window (a recording).
int RunProgram(MainWindow &window, const std::function<void()> &started = {});

// The program's one background thread (the fields' spill file, the saves), handed to the
// window while this lives. At its end the saves still going are written to their end, the
// window is given back its own thread for writes, and the thread is stopped and joined.
// RunProgram makes one; a benchmark that runs the window without it does too.
class WindowWriter
{
public:
    explicit WindowWriter(MainWindow &window);
    ~WindowWriter();
    WindowWriter(const WindowWriter &) = delete;
    WindowWriter &operator=(const WindowWriter &) = delete;

private:
    MainWindow &window_;
    BackgroundWriter writer_;
};

// Qt's own texts in Italian, as the window's are: the buttons of a message box (its
// details button among them), the context menus of the selectors' fields, the file
// dialog. From Qt's translations (qtbase_it.qm, Debian's qt6-translations-l10n), or from
// a translations folder beside the program; false when neither has them, and Qt's texts
// stay English. Qt Serial Port's texts come in Italian from the program itself, whatever
// the answer. Needs the application object.
bool LoadQtItalianTranslations();
// The same from the first of `folders` that holds qtbase_it.qm.
bool LoadQtItalianTranslationsFrom(const QStringList &folders);
