// Saving a field: QSaveFile for an all-or-nothing write, the write on a thread of its own
// (one at a time, in the order asked) from the field's blocks as they were when it was
// asked, the outcome back on the field's thread.
#include "textfield/savetofile.h"

#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

namespace {

QThreadPool *SavePool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return pool;
}

void TellFailure(QWidget *window, const QString &path, const QString &reason)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Attenzione"),
                    QStringLiteral("Impossibile salvare il file!\n") + QDir::toNativeSeparators(path)
                        + QStringLiteral(": ") + reason,
                    QMessageBox::Ok, window);
    box.exec();
}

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

// The pieces, in order, through one QSaveFile.
std::optional<QString> SavePieces(const std::vector<QByteArray> &pieces, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    for (const QByteArray &piece : pieces) {
        if (file.write(piece) != piece.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace

std::optional<QString> SaveBytesToFile(QByteArrayView bytes, const QString &path)
{
    return SavePieces({QByteArray::fromRawData(bytes.data(), bytes.size())}, path);
}

void SaveFieldAs(TextField &field)
{
    static QString lastFolder;
    const QString path = QFileDialog::getSaveFileName(field.window(), QStringLiteral("Salva con nome"),
                                                      SuggestedPath(field, lastFolder),
                                                      QStringLiteral("Testo (*.txt);;Tutti i file (*)"));
    if (path.isEmpty())
        return;
    lastFolder = QFileInfo(path).absolutePath();
    SaveFieldTo(field, path);
}

void SaveFieldTo(TextField &field, const QString &path, SaveFinished finished)
{
    if (!finished) {
        QPointer<QWidget> window = field.window();
        finished = [window, path](const std::optional<QString> &failure) {
            if (failure)
                TellFailure(window, path, *failure);
        };
    }
    QThreadPool *pool = SavePool();
    // The field's bytes as they are now, shared rather than copied: the window's thread
    // is not held by the size of the field.
    pool->start([pieces = field.bytesInPieces(), path, finished = std::move(finished), pool] {
        const std::optional<QString> failure = SavePieces(pieces, path);
        QMetaObject::invokeMethod(pool, [finished, failure] { finished(failure); }, Qt::QueuedConnection);
    });
}

void WaitForSaves()
{
    SavePool()->waitForDone();
}
