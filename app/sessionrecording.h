#pragma once
// "Registra su file…" in the trace log's context menu, and --log / --csv / --raw at the
// start: the session recorded to a file as it happens (sessionlog/), a timed log, a table
// and a raw file at once, each to its own file, if they are asked. Checked while recording; the mark on the window, the
// entry's tooltip and the trace log's name the file then. A recording that stops by itself (a full disk, a refused
// write) is told once, through `tell`; the window keeps every byte.

#include "attention/attention.h"
#include "sessionlog/sessionlog.h"
#include "textstore/backgroundwriter.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QWidget;
class TextField;

struct RecordingChoice
{
    QString path;
    LogKind kind = LogKind::Timed;
};

class SessionRecording : public QObject
{
    Q_OBJECT
public:
    using Tell = std::function<void(const AttentionMessage &)>;
    // Asks the user for the file and its kind; none when the user cancels.
    using Ask = std::function<std::optional<RecordingChoice>()>;

    // Adds the menu entry to `trace`; the dialog opens over `window`. The writes go
    // through `post` (the program's writer's); none: on the window's thread.
    SessionRecording(TextField &trace, QWidget *window, BackgroundPost post, Tell tell);
    // Replaces the dialog (tests).
    void setAsk(Ask ask) { ask_ = std::move(ask); }

    // Starts recording the choice's kind (ending a recording of that kind before); gives
    // why it could not. The second form records through a file already opened.
    std::optional<QString> start(const RecordingChoice &choice);
    std::optional<QString> start(LogFileOpened opened, LogKind kind);
    // Ends every recording.
    void stop();
    bool recording() const { return timed_.recording() || csv_.recording() || raw_.recording(); }
    QAction *action() const { return action_; }
    // Shown on the window while it records, hidden otherwise.
    void setMark(QWidget *mark);
    // "Sessione registrata in /home/anna/sessione.log", one line a file; empty when none.
    QString stateText() const;

    // An entry as it happened, to every recording. The connection's entries (its ON and
    // the settings it holds otherwise) are kept while it lasts: a timed log started
    // meanwhile begins with them.
    void record(const LogEntry &entry);
    // Gives the writer what waits for it now (SessionLog::handOver): at the end, before
    // the writer finishes.
    void handOver();
    // What was recorded and has not reached its file yet (SessionLog::unwritten).
    std::vector<SessionLog::Unwritten> unwritten() const;

private:
    void chosenFromMenu(bool checked);
    void showState();
    SessionLog &logOf(LogKind kind);

    TextField &trace_;
    QWidget *window_;
    Tell tell_;
    Ask ask_;
    SessionLog timed_;
    SessionLog csv_;
    SessionLog raw_;
    QAction *action_;
    QWidget *mark_ = nullptr;
    QString traceToolTip_; // the trace log's own, back when recording ends
    std::vector<LogEntry> connection_; // the open connection's entries, none when closed
};

// The program's file dialog for a recording: the kind by the file type chosen.
std::optional<RecordingChoice> AskRecordingFile(QWidget *window);
