/*
 * Fans each session entry out to at most three logs, one for each kind, and keeps the menu entry,
 * the mark and the trace log's tooltip in step with them. A recording starts from the menu, which
 * asks for a file, or from a caller; both ways end in the start() that takes an opened file.
 * record() also remembers the open connection's entries, whether or not anything records, for a
 * log started later. Whatever starts or ends a recording goes on to showState(), which reads the
 * state afresh from the logs.
 */
#include "app/sessionrecording.h"

#include "textfield/textfield.h"
#include "textstore/backgroundwriter.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

// These texts are keys as well as labels: the dialog hands back the chosen one whole, and
// AskRecordingFile() compares it with the same constants to find the kind.
const QString TimedLogFilter = QStringLiteral("Registro con l'ora di ogni invio e ricezione (*.log)");
const QString CsvFilter = QStringLiteral("Tabella per fogli di calcolo, una riga per evento (*.csv)");
const QString RawFilter = QStringLiteral("Byte ricevuti, così come arrivano (*)");

QString ActionText()
{
    return QStringLiteral("Registra su file…");
}

} // namespace

std::optional<RecordingChoice> AskRecordingFile(QWidget *window)
{
    QFileDialog dialog(window, QStringLiteral("Registra su file"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The file is appended to, never replaced: no question about replacing it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({TimedLogFilter, CsvFilter, RawFilter});
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(QStringLiteral("sessione.log"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The file type alone decides the kind, not the name's extension: "sessione.log" with the raw
    // type chosen gives LogKind::Raw. Anything but the raw and table types counts as Timed.
    const QString filter = dialog.selectedNameFilter();
    return RecordingChoice{dialog.selectedFiles().first(),
                           filter == RawFilter       ? LogKind::Raw
                               : filter == CsvFilter ? LogKind::Csv
                                                     : LogKind::Timed};
}

// `post` is copied for timed_ and csv_ and moved only for raw_, the last of the three to be
// declared and so to be initialised; reordering those members would leave a log with an emptied
// `post`. The trace log's tooltip is saved before showState() first touches it.
SessionRecording::SessionRecording(TextField &trace, QWidget *window, BackgroundPost post, Tell tell)
    : QObject(window), trace_(trace), window_(window), tell_(std::move(tell)),
      ask_([window] { return AskRecordingFile(window); }),
      timed_([post](std::function<void()> task) { RunOn(post, std::move(task)); }),
      csv_([post](std::function<void()> task) { RunOn(post, std::move(task)); }),
      raw_([post = std::move(post)](std::function<void()> task) { RunOn(post, std::move(task)); }),
      action_(new QAction(ActionText(), this)), traceToolTip_(trace.toolTip())
{
    action_->setCheckable(true);
    action_->setObjectName(QStringLiteral("recordToFile"));
    trace_.addMenuAction(action_);
    // triggered, not toggled: showState() calls setChecked(), which emits toggled too and would
    // come back here as if the user had clicked.
    connect(action_, &QAction::triggered, this, &SessionRecording::chosenFromMenu);
    for (SessionLog *log : {&timed_, &csv_, &raw_})
        connect(log, &SessionLog::stopped, this, [this](const QString &problem) {
            // The state first: tell_ may return only when the user has dismissed a message, and
            // the window would show the old state until then.
            showState();
            tell_({{QStringLiteral("Registrazione su file interrotta!"),
                    QStringLiteral("La finestra conserva tutti i dati; la registrazione non riprende da sola.")},
                   problem});
        });
    showState();
}

std::optional<QString> SessionRecording::start(const RecordingChoice &choice)
{
    return start(OpenLogFile(choice.path), choice.kind);
}

// A log of the same kind is left out of the comparison, since this start replaces it. A file that
// did not open (negative fd) has nothing to compare and goes on to SessionLog::start().
std::optional<QString> SessionRecording::start(LogFileOpened opened, LogKind kind)
{
    // One file for two kinds would have the device's bytes among the timed lines.
    for (const SessionLog *other : {&timed_, &csv_, &raw_})
        if (opened.fd >= 0 && other != &logOf(kind) && other->recording() && other->file() == opened.id) {
            // No log takes the descriptor on this path, so it is closed here.
            CloseLogFile(opened.fd);
            return RecordedTwiceProblem(opened.path, other->path());
        }
    std::optional<QString> problem = logOf(kind).start(std::move(opened), kind);
    // Started while connected, a timed log or a table first names the line it records.
    if (!problem && kind != LogKind::Raw)
        for (const LogEntry &entry : connection_)
            logOf(kind).record(entry);
    // After a failure too: the click has already checked the menu entry, which must be unchecked
    // again if nothing records.
    showState();
    return problem;
}

void SessionRecording::stop()
{
    timed_.stop();
    csv_.stop();
    raw_.stop();
    showState();
}

// The mark is not owned, and each showState() uses it: it must stay alive as long as it is set
// here.
void SessionRecording::setMark(QWidget *mark)
{
    mark_ = mark;
    showState();
}

// connection_ is updated before the early return, so it is right even while nothing records. An ON
// followed by two kept settings leaves three entries, which a timed log started then writes first;
// Closed or Lost empties it.
void SessionRecording::record(const LogEntry &entry)
{
    switch (entry.direction) {
    case LogDirection::Connected:
        connection_ = {entry};
        break;
    case LogDirection::SettingsKept:
        if (!connection_.empty())
            connection_.push_back(entry);
        break;
    case LogDirection::Closed:
    case LogDirection::Lost:
        connection_.clear();
        break;
    default:
        break;
    }
    const bool timed = timed_.recording();
    const bool csv = csv_.recording();
    const bool raw = raw_.recording() && entry.direction == LogDirection::Received;
    if (!timed && !csv && !raw)
        return;
    // The entry's bytes kept once, in a block of their own size, for every kind that
    // records: the chunk the window holds is shared with a larger block.
    LogEntry kept = entry;
    if (kept.bytes.capacity() > kept.bytes.size())
        kept.bytes.squeeze();
    if (timed)
        timed_.record(kept);
    if (csv)
        csv_.record(kept);
    // Last, because it gives `kept` away: the other two logs must have had it before.
    if (raw)
        raw_.record(std::move(kept));
}

void SessionRecording::handOver()
{
    timed_.handOver();
    csv_.handOver();
    raw_.handOver();
}

std::vector<SessionLog::Unwritten> SessionRecording::unwritten() const
{
    std::vector<SessionLog::Unwritten> tails = timed_.unwritten();
    for (const SessionLog *log : {&csv_, &raw_})
        for (SessionLog::Unwritten &tail : log->unwritten())
            tails.push_back(std::move(tail));
    return tails;
}

QString SessionRecording::stateText() const
{
    QStringList lines;
    if (timed_.recording())
        lines << QStringLiteral("Sessione registrata in %1").arg(QDir::toNativeSeparators(timed_.path()));
    if (csv_.recording())
        lines << QStringLiteral("Tabella della sessione registrata in %1").arg(QDir::toNativeSeparators(csv_.path()));
    if (raw_.recording())
        lines << QStringLiteral("Byte ricevuti registrati in %1").arg(QDir::toNativeSeparators(raw_.path()));
    return lines.join(u'\n');
}

// Timed leaves the switch for the final return, so every path answers with a log.
SessionLog &SessionRecording::logOf(LogKind kind)
{
    switch (kind) {
    case LogKind::Timed:
        break;
    case LogKind::Csv:
        return csv_;
    case LogKind::Raw:
        return raw_;
    }
    return timed_;
}

// `checked` is the state after the click. Unchecking ends all the recordings, not just one.
void SessionRecording::chosenFromMenu(bool checked)
{
    if (!checked) {
        stop();
        return;
    }
    const std::optional<RecordingChoice> choice = ask_();
    // Cancelled: the entry is already checked by the click, and showState() puts it back.
    if (!choice) {
        showState();
        return;
    }
    if (const std::optional<QString> problem = start(*choice))
        tell_({{QStringLiteral("Registrazione su file non avviata!"), QStringLiteral("Scegli un altro file.")},
               *problem});
}

void SessionRecording::showState()
{
    const bool on = recording();
    action_->setChecked(on);
    const QString text = stateText();
    if (mark_) {
        mark_->setVisible(on);
        mark_->setToolTip(text);
        mark_->setAccessibleDescription(text);
    }
    if (!on) {
        action_->setToolTip(ActionText());
        trace_.setToolTip(traceToolTip_);
        return;
    }
    action_->setToolTip(text);
    // Built from the saved tooltip, not the one now shown, so that repeated calls do not pile up
    // file names.
    trace_.setToolTip(traceToolTip_.isEmpty() ? text : traceToolTip_ + u'\n' + text);
}
