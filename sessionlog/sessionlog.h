#pragma once
// The session recorded to a file while it runs: every send, receive and not-sent notice
// of the trace, and each status the connection takes, as a timed line (logformat.h) or a
// table's row (csvformat.h), or the received bytes alone. The window hands each entry
// over as it happens; the formatting and the writes run on the background writer, so the
// window's thread only keeps the entry. The writer is given what waits once a batch's
// worth (1 MB) has come, or HandOverDelay after the first entry that waits, so that it is
// woken once for many entries (each wake costs the window's thread more than the entry
// itself); an entry is on its way to the file within that delay, as soon as the writer is
// free, long before 100 ms unless the disk stalls.
//
// What waits for the writer is bounded (PendingLimit): beyond it, or when a write fails
// (a full disk, a quota, the file size limit), recording stops and `stopped` tells why,
// once. The window keeps every byte either way. A timed log or a table that a write
// refused part-way is cut back to its last whole line.

#include "sessionlog/logfile.h"
#include "sessionlog/logformat.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionLog : public QObject
{
    Q_OBJECT
public:
    // Runs a task on the background writer, after those posted before it.
    using Post = std::function<void(std::function<void()>)>;

    // The most entry bytes waiting for the writer before recording gives up: the memory
    // they hold, each entry's bytes kept in a block of their own size.
    static constexpr qint64 PendingLimit = 32 << 20;
    // The longest an entry waits before the writer is given it.
    static constexpr std::chrono::milliseconds HandOverDelay{10};

    explicit SessionLog(Post post, QObject *parent = nullptr);
    ~SessionLog() override;

    // Starts recording to `path`, ending a recording before; gives why it could not, in
    // Italian.
    std::optional<QString> start(const QString &path, LogKind kind);
    // The same with the file already opened (OpenLogFile): its descriptor records.
    std::optional<QString> start(LogFileOpened opened, LogKind kind);
    // Ends the recording; what was handed over still reaches the file.
    void stop();
    // Gives the writer what waits now, without the delay: before the writer is told to
    // finish, as the event loop that runs the delay's timer has ended.
    void handOver();
    bool recording() const;
    QString path() const;
    LogKind kind() const;
    // Which file records, while it records.
    LogFileId file() const { return file_; }

    // An entry of the trace, as it happened.
    void record(LogEntry entry);

    // What was handed over and has not reached its file yet: the entries, and the bytes
    // sent or received they carry.
    struct Unwritten
    {
        QString path;
        qint64 entries = 0;
        qint64 bytes = 0;
    };
    // For the recording and for those stopped before whose tail the writer still has:
    // what a process that ends now, without waiting for the disk, loses. A tail given up
    // when recording stopped by itself is not counted: `stopped` told it.
    std::vector<Unwritten> unwritten() const;

signals:
    // Recording stopped by itself: the file refused a write, or the writer fell too far
    // behind. Delivered on the window's thread.
    void stopped(const QString &problem);

private:
    struct Recording;
    void tellStopped(const QString &problem);

    Post post_;
    QTimer handOver_; // on the window's thread: HandOverDelay after the first entry that waits
    std::shared_ptr<Recording> recording_;
    std::vector<std::weak_ptr<Recording>> earlier_; // stopped, with a tail on the writer
    QString path_;
    LogKind kind_ = LogKind::Timed;
    LogFileId file_;
};
