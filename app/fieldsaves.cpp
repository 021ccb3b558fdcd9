// The window's side of saving a field: the dialog, the folder it starts in, the failure
// as a message.
#include "app/fieldsaves.h"

#include "textfield/textfield.h"
#include "textstore/textsave.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Where the dialog starts: the folder of the last save, and a name after the field.
QString SuggestedPath(const TextField &field, const QString &lastFolder)
{
    const QString folder = !lastFolder.isEmpty() ? lastFolder
                                                 : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString name = field.accessibleName().isEmpty() ? field.objectName() : field.accessibleName();
    name.replace(u'/', u'-');
    if (name.isEmpty())
        name = QStringLiteral("testo");
    return QDir(folder).filePath(name + QStringLiteral(".txt"));
}

AttentionMessage SaveFailure(const QString &path, const QString &reason)
{
    return {{QStringLiteral("Impossibile salvare il file!"),
             QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason},
            {}};
}

} // namespace

FieldSaves::FieldSaves(QWidget *window, BackgroundPost post, Tell tell)
    : window_(window), tell_(std::move(tell)), post_(std::move(post))
{}

void FieldSaves::saveAs(const TextField &field)
{
    const QString path = QFileDialog::getSaveFileName(window_, QStringLiteral("Salva con nome"),
                                                      SuggestedPath(field, lastFolder_),
                                                      QStringLiteral("Testo (*.txt);;Tutti i file (*)"));
    if (path.isEmpty())
        return;
    lastFolder_ = QFileInfo(path).absolutePath();
    saveTo(field, path);
}

void FieldSaves::saveTo(const TextField &field, const QString &path)
{
    going_.erase(std::remove(going_.begin(), going_.end(), nullptr), going_.end());
    // The field's text as it is now, held rather than copied: the window's thread is not
    // held by the size of the field, and memory holds no more of it than before.
    going_.emplace_back(new TextSave(
        field.snapshot(), path, post_,
        [tell = tell_, path](const std::optional<QString> &failure) {
            if (failure)
                tell(SaveFailure(path, *failure));
        },
        window_));
}

QStringList FieldSaves::finishAll(std::chrono::steady_clock::time_point deadline)
{
    QStringList unfinished;
    std::vector<QPointer<TextSave>> left;
    for (const QPointer<TextSave> &save : going_) {
        if (save && !save->finishBy(deadline)) {
            unfinished.append(save->path());
            left.push_back(save);
        }
    }
    going_ = std::move(left);
    return unfinished;
}
