#pragma once
// "Registra su file…" in the trace log's context menu, and --log / --raw at the start:
// the session recorded to a file as it happens (sessionlog/). Checked while recording;
// the entry's tooltip and the trace log's name the file then. A recording that stops by
// itself (a full disk, a refused write) is told once, through `tell`; the window keeps
// every byte.

#include "attention/attention.h"
#include "sessionlog/sessionlog.h"
#include "textstore/backgroundwriter.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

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

    // Starts recording (ending one before); gives why it could not.
    std::optional<QString> start(const RecordingChoice &choice);
    void stop();
    bool recording() const { return log_.recording(); }
    QAction *action() const { return action_; }

    void record(LogEntry entry) { log_.record(std::move(entry)); }
    // What was recorded and has not reached its file yet (SessionLog::unwritten).
    std::vector<SessionLog::Unwritten> unwritten() const { return log_.unwritten(); }

private:
    void chosenFromMenu(bool checked);
    void showState();

    TextField &trace_;
    QWidget *window_;
    Tell tell_;
    Ask ask_;
    SessionLog log_;
    QAction *action_;
    QString traceToolTip_; // the trace log's own, back when recording ends
};

// The program's file dialog for a recording: the kind by the file type chosen.
std::optional<RecordingChoice> AskRecordingFile(QWidget *window);
