#pragma once
// Running the window as the program: shown, ended by its close box or by SIGTERM, SIGINT
// or SIGHUP (a logout, a shutdown, Ctrl+C in the terminal that started it) the same way,
// with the port closed first and exit status 0; a field still being saved is written to
// its end before the program ends, and so is the session's recording, as long as the
// disk answers.
//
// How long the end waits for the disk: after a signal, what is left of one second from
// the signal, whatever the disk does: whoever sent it (a shutdown, a logout) waits for
// the process, and a disk that does not answer (a frozen file system, a dead network
// share) would hold it for good. After the close box, as long as the writer keeps
// going (a large save on a slow disk is finished, not thrown away), and until it has
// finished nothing for StallLimit; a signal meanwhile cuts that to its own second. What
// could not be written then is named on standard error, and the process ends with _exit
// without waiting: it is lost as it would be after SIGKILL, and a save left unfinished
// leaves the file it was to replace as it was.

#include "sessionlog/sessionlog.h"
#include "textstore/backgroundwriter.h"

#include <QStringList>

class MainWindow;

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// `started` runs once the window has its writer, before the event loop: what the command
// line asks of the window (a recording); it is given the writer.
int RunProgram(MainWindow &window, const std::function<void(BackgroundWriter &)> &started = {});

// The program's one background thread (the fields' spill file, the saves), handed to the
// window while this lives. At its end the saves still going are written to their end, the
// window is given back its own thread for writes, and the thread is stopped and joined,
// however long the disk takes; unless finishWithin() has done so already. RunProgram
// makes one; a benchmark that runs the window without it does too.
class WindowWriter
{
public:
    using Clock = BackgroundWriter::Clock;

    // After an ending signal, the whole end of the program: within a second, with room
    // left for the process's own end.
    static constexpr std::chrono::milliseconds SignalEndLimit{900};
    // After the close box: how long the writer may go without finishing a task before
    // the disk is taken to have stopped answering. A task is one block of 256 KB at most,
    // or a save's commit, which waits for the disk to have the whole file (fsync): on a
    // slow disk that can take seconds.
    static constexpr std::chrono::milliseconds StallLimit{10000};

    explicit WindowWriter(MainWindow &window);
    ~WindowWriter();
    WindowWriter(const WindowWriter &) = delete;
    WindowWriter &operator=(const WindowWriter &) = delete;

    BackgroundWriter &writer() { return writer_; }

    // What could not be written when the end stopped waiting (the blocks on their way
    // to the fields' own file are not named: that file goes with the process anyway).
    struct Lost
    {
        QStringList saves; // the files of the saves not finished
        std::vector<SessionLog::Unwritten> recordings;
    };
    // The bounded end: the saves and the writer waited for until `signalled` (the time of
    // an ending signal, asked again as the wait goes on; none: the close box) +
    // SignalEndLimit, or while the writer keeps going. None when all is written: the
    // writer is let go as the destructor would. Else the writer's thread still holds a
    // task in a write, and the caller must end the process with _exit.
    std::optional<Lost> finishWithin(const std::function<std::optional<Clock::time_point>()> &signalled);

private:
    MainWindow &window_;
    BackgroundWriter writer_;
    bool finished_ = false;
};

// The lines RunProgram writes on standard error before it ends without the disk, one for
// each thing lost and one for the end itself.
QStringList LostAtEndLines(const WindowWriter::Lost &lost);

// Qt's own texts in Italian, as the window's are: the buttons of a message box (its
// details button among them), the context menus of the selectors' fields, the file
// dialog. From Qt's translations (qtbase_it.qm, Debian's qt6-translations-l10n), or from
// a translations folder beside the program; false when neither has them, and Qt's texts
// stay English. Qt Serial Port's texts come in Italian from the program itself, whatever
// the answer. Needs the application object.
bool LoadQtItalianTranslations();
// The same from the first of `folders` that holds qtbase_it.qm.
bool LoadQtItalianTranslationsFrom(const QStringList &folders);
