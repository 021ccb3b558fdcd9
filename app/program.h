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

#include "attention/attention.h"
#include "serial/platform.h"
#include "sessionlog/sessionlog.h"
#include "textstore/backgroundwriter.h"
#include "textstore/spillpool.h"

#include <QStringList>

class MainWindow;

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// What the program makes before its window and hands down to it: the one background
// writer (the fields' spill file, the saves, the recording), and the pool of every
// field's blocks, whose writes that writer makes. Made first, so gone last, after the
// window; nothing reaches either but through the window that was handed them.
class ProgramStorage
{
public:
    // The pool as `options` say, its writes on this storage's writer.
    explicit ProgramStorage(SpillPool::Options options = {});
    ProgramStorage(const ProgramStorage &) = delete;
    ProgramStorage &operator=(const ProgramStorage &) = delete;

    BackgroundWriter &writer() { return writer_; }
    SpillPool &pool() { return pool_; }

private:
    BackgroundWriter writer_;
    SpillPool pool_;
};

// Makes the program's storage, then the window on it (port numbers aimed by `devices`,
// problems shown by `attention`: a message box unless given), and runs it. `started` runs
// once the window is made, before the event loop: what the command line asks of the
// window (a recording); it is given the writer. When it answers false the program ends
// at once, with status 1.
using ProgramStarted = std::function<bool(MainWindow &window, BackgroundWriter &writer)>;
int RunProgram(const ProgramStarted &started = {}, PortDeviceTable devices = PortDeviceName,
               Attention *attention = nullptr);

// The end of the program's one background thread, as the window uses it: at the end of
// this the saves still going are written to their end, and the thread is stopped and
// joined, however long the disk takes; unless finishWithin() has done so already. Made
// after the window, so gone before it. RunProgram makes one; a benchmark or a test that
// runs the window with the writer does too.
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

    // `writer` is the one the window was handed, which outlives this.
    WindowWriter(MainWindow &window, BackgroundWriter &writer);
    ~WindowWriter();
    WindowWriter(const WindowWriter &) = delete;
    WindowWriter &operator=(const WindowWriter &) = delete;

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
    // writer is stopped as the destructor would; what is posted to it from then on runs
    // at once, on the caller's thread. Else the writer's thread still holds a
    // task in a write, and the caller must end the process with _exit.
    std::optional<Lost> finishWithin(const std::function<std::optional<Clock::time_point>()> &signalled);

private:
    MainWindow &window_;
    BackgroundWriter &writer_;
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
