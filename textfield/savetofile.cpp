// Saving a field: QSaveFile for an all-or-nothing write, on a thread of its own, of the
// field's text as it was when asked (a snapshot of its blocks). The blocks are read on the
// field's thread, a few between its events, and handed to the writer, with at most
// InFlightLimit bytes waiting for it: a field far larger than memory is saved with no
// more of it in memory than that. The outcome comes back on the field's thread.
#include "textfield/savetofile.h"

#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// What a turn of the field's thread hands to the writer at most, and how much may wait
// for the writer: a turn takes a few milliseconds when the blocks come from the file.
constexpr qsizetype TurnLimit = 4 * 1024 * 1024;
constexpr qint64 InFlightLimit = 16 * 1024 * 1024;

QThreadPool *SavePool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
        // The one thread stays, so that a save's file is used by one thread throughout.
        pool->setExpiryTimeout(-1);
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

// The writer's side of one save, touched only by the save thread, but for the counts.
struct Writing
{
    QString path;
    std::unique_ptr<QSaveFile> file;
    std::optional<QString> failure;
    std::atomic<bool> failed{false};
    std::atomic<qint64> waiting{0}; // bytes handed over, not yet written

    void open()
    {
        file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly))
            fail(file->errorString());
    }
    void write(const QByteArray &piece)
    {
        if (!failed && file->write(piece) != piece.size())
            fail(file->errorString());
        waiting -= piece.size();
    }
    void finish()
    {
        if (!failed && !file->commit())
            fail(file->errorString());
        file.reset(); // without a commit, nothing of the write stays
    }
    void fail(const QString &reason)
    {
        failure = reason;
        failed = true;
        file->cancelWriting();
    }
};

// The field's side of one save: hands the snapshot's pieces to the save thread, in turns.
// A child of the save pool, so that the end of the program finds the saves still going.
class FieldSave : public QObject
{
public:
    FieldSave(TextSnapshot text, const QString &path, SaveFinished finished, QThreadPool *pool)
        : QObject(pool)
        , text_(std::move(text))
        , writing_(std::make_shared<Writing>())
        , finished_(std::move(finished))
        , pool_(pool)
    {
        writing_->path = path;
        pool_->start([writing = writing_] { writing->open(); });
    }

    // The next pieces, then again from the event loop until all are handed over.
    void feed()
    {
        qsizetype handed = 0;
        while (next_ < text_.pieceCount() && !writing_->failed && handed < TurnLimit
               && writing_->waiting < InFlightLimit)
            handed += handOne();
        if (next_ < text_.pieceCount() && !writing_->failed) {
            QTimer::singleShot(writing_->waiting < InFlightLimit ? 0 : 2, this, [this] { feed(); });
            return;
        }
        end();
    }

    // All that is left, waiting for the writer as needed: the end of the program.
    void feedToTheEnd()
    {
        while (next_ < text_.pieceCount() && !writing_->failed) {
            if (writing_->waiting >= InFlightLimit)
                QThread::msleep(1);
            else
                handOne();
        }
        end();
    }

private:
    qsizetype handOne()
    {
        QByteArray piece = text_.piece(next_++);
        const qsizetype size = piece.size();
        writing_->waiting += size;
        pool_->start([writing = writing_, piece = std::move(piece)] { writing->write(piece); });
        return size;
    }

    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        text_ = TextSnapshot(); // the blocks are the field's alone again
        pool_->start([writing = writing_, finished = std::move(finished_), pool = pool_] {
            writing->finish();
            QMetaObject::invokeMethod(pool, [finished, failure = writing->failure] { finished(failure); },
                                      Qt::QueuedConnection);
        });
        deleteLater();
    }

    TextSnapshot text_;
    std::size_t next_ = 0;
    std::shared_ptr<Writing> writing_;
    SaveFinished finished_;
    QThreadPool *pool_;
    bool ended_ = false;
};

} // namespace

std::optional<QString> SaveBytesToFile(QByteArrayView bytes, const QString &path)
{
    // The same steps as a field's save, on this thread.
    Writing writing;
    writing.path = path;
    writing.open();
    writing.write(QByteArray::fromRawData(bytes.data(), bytes.size()));
    writing.finish();
    return writing.failure;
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
    // The field's text as it is now, held rather than copied: the window's thread is not
    // held by the size of the field, and memory holds no more of it than before.
    auto *save = new FieldSave(field.snapshot(), path, std::move(finished), SavePool());
    save->feed();
}

void WaitForSaves()
{
    QThreadPool *pool = SavePool();
    for (FieldSave *save : pool->findChildren<FieldSave *>(Qt::FindDirectChildrenOnly))
        save->feedToTheEnd();
    pool->waitForDone();
}
