#include "app/sessionrecording.h"

#include "textfield/textfield.h"
#include "textstore/backgroundwriter.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

const QString TimedLogFilter = QStringLiteral("Registro con l'ora di ogni invio e ricezione (*.log)");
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
    dialog.setNameFilters({TimedLogFilter, RawFilter});
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog.selectFile(QStringLiteral("sessione.log"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return RecordingChoice{dialog.selectedFiles().first(),
                           dialog.selectedNameFilter() == RawFilter ? LogKind::Raw : LogKind::Timed};
}

SessionRecording::SessionRecording(TextField &trace, QWidget *window, BackgroundPost post, Tell tell)
    : QObject(window), trace_(trace), window_(window), tell_(std::move(tell)),
      ask_([window] { return AskRecordingFile(window); }),
      log_([post = std::move(post)](std::function<void()> task) { RunOn(post, std::move(task)); }),
      action_(new QAction(ActionText(), this)), traceToolTip_(trace.toolTip())
{
    action_->setCheckable(true);
    action_->setObjectName(QStringLiteral("recordToFile"));
    trace_.addMenuAction(action_);
    connect(action_, &QAction::triggered, this, &SessionRecording::chosenFromMenu);
    connect(&log_, &SessionLog::stopped, this, [this](const QString &problem) {
        showState();
        tell_({{QStringLiteral("Registrazione su file interrotta!"),
                QStringLiteral("La finestra conserva tutti i dati; la registrazione non riprende da sola.")},
               problem});
    });
    showState();
}

std::optional<QString> SessionRecording::start(const RecordingChoice &choice)
{
    std::optional<QString> problem = log_.start(choice.path, choice.kind);
    showState();
    return problem;
}

void SessionRecording::stop()
{
    log_.stop();
    showState();
}

void SessionRecording::chosenFromMenu(bool checked)
{
    if (!checked) {
        stop();
        return;
    }
    const std::optional<RecordingChoice> choice = ask_();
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
    const bool on = log_.recording();
    action_->setChecked(on);
    if (!on) {
        action_->setToolTip(ActionText());
        trace_.setToolTip(traceToolTip_);
        return;
    }
    const QString what = log_.kind() == LogKind::Timed ? QStringLiteral("Sessione registrata in %1")
                                                       : QStringLiteral("Byte ricevuti registrati in %1");
    const QString text = what.arg(QDir::toNativeSeparators(log_.path()));
    action_->setToolTip(text);
    trace_.setToolTip(traceToolTip_.isEmpty() ? text : traceToolTip_ + u'\n' + text);
}
