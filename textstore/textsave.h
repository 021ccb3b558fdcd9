#pragma once
// Writing a text to a file the user named: its exact bytes (code-page bytes, CR LF as
// stored), all or nothing, through a QSaveFile: the file ends up holding all of them, or
// keeps what it held before and nothing of the write is left beside it.

#include "textstore/backgroundwriter.h"
#include "textstore/textstore.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Writes `bytes` to `path` on this thread; the system's reason when it could not.
std::optional<QString> SaveBytesToFile(QByteArrayView bytes, const QString &path);

// One save of a text as it was when taken (a snapshot of its blocks), written on the
// program's BackgroundWriter so that the window answers while a large field goes to the
// disk. The blocks are read on the thread of the store, a few between its events, and
// handed to the writer with at most InFlightLimit bytes waiting for it: a text far larger
// than memory is saved with no more of it in memory than that. When the writer has taken
// all it was given, it asks for more through the event loop; nothing polls.
//
// `finished` runs on the save's thread once the file is written or has failed, with the
// system's reason; then the save deletes itself. Made with `new`, it starts at once.
class TextSave : public QObject
{
    Q_OBJECT
public:
    using Finished = std::function<void(const std::optional<QString> &failure)>;

    static constexpr qsizetype TurnLimit = 4 * 1024 * 1024;
    static constexpr qint64 InFlightLimit = 16 * 1024 * 1024;

    // The writes go through `post` (the program's writer's); without one, on this thread.
    TextSave(TextSnapshot text, const QString &path, BackgroundPost post, Finished finished, QObject *parent = nullptr);
    ~TextSave() override;

    // The end of the program: all that is left handed to the writer now, waiting for room
    // as needed, then for the file to be committed (or to fail); true when it is, false
    // when `deadline` came first (the disk does not answer). May be called again to wait
    // more; the latest time point waits as long as it takes. A save that never finishes
    // leaves no file behind on Linux: QSaveFile writes an unnamed file (O_TMPFILE) that
    // is named only in its commit, so the process may end meanwhile. Where the file
    // system refuses O_TMPFILE, Qt writes a named "FILE.XXXXXX" beside the target, which
    // a process that ends with _exit leaves. `finished` runs only if the event loop
    // turns again.
    bool finishBy(std::chrono::steady_clock::time_point deadline);
    // The file it writes to.
    QString path() const;

    struct Writing;

private:
    // Asked for by the writer through the event loop, by name, so that nothing of this
    // side's is made on the writer's thread.
    Q_INVOKABLE void feed();
    Q_INVOKABLE void writerFinished();
    qsizetype handOne();
    void end();

    TextSnapshot text_;
    std::size_t next_ = 0;
    std::shared_ptr<Writing> writing_;
    Finished finished_;
    BackgroundPost post_;
    bool ended_ = false;
};
