#pragma once
// The port's output on Unix: what the driver has not taken yet, held within the port's
// bound and written as the line takes it; what the driver took, counted from its own
// answers about its queue (serial/outputledger.h) and watched while it is unconfirmed;
// the drain before a close; and the last close, which never waits on the window's thread
// for a device that does not read or does not answer.
//
// It writes to the descriptor it is given and asks its driver, nothing else: the port
// opens and closes the line and tells the losses.

#include "serial/backgroundclose.h"
#include "serial/linedriver.h"
#include "serial/outputledger.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

class OutputQueue
{
public:
    // `writeFailed`: a write refused for a reason other than a full line (the system's
    // error). `lineThere`: asked while the driver's queue is watched; false stops the
    // watch (the caller tells the loss).
    OutputQueue(std::function<void(int systemError)> writeFailed, std::function<bool()> lineThere);
    // Gives a last close still under way a moment; past it, the close is left to the
    // process's end and its lock files are removed.
    ~OutputQueue();
    OutputQueue(const OutputQueue &) = delete;
    OutputQueue &operator=(const OutputQueue &) = delete;

    // A fresh open on `fd` (-1: none to write to or ask), of a driver of `kind`;
    // `writeBufferSize` where it counts whole write buffers (cdc_acm).
    void start(int fd, LineDriverKind kind, qint64 writeBufferSize = 0);
    // The line is closed or gone: what is held is dropped, the watch ends.
    void stop();

    // Holds the bytes after what is held and writes what the driver takes now.
    void hold(QByteArrayView bytes);
    // Writes what is held as far as the driver takes it.
    void writeHeld();
    qint64 held() const { return held_.size(); }

    // What the driver answers now about its queue; empty where it cannot tell.
    QueueReport driverQueue() const;
    // What a close now would drop, exactly or at most.
    UnsentCount unsent() const;
    // What went with a device that is gone: what is held and the driver's last answer.
    UnsentCount lost() const;
    // Holds the thread up to `limitMs` while held output goes to the driver and the
    // driver's queue to the line; what is left stays, held still for the close.
    void drain(int limitMs);

    // Before the line's last close: the driver's queue dropped where the driver reports
    // one (never on a pseudo-terminal, whose "queue" is what the other end has not read,
    // bytes already sent).
    void dropDriverQueue();
    // The line's last close of `device` on `fd`, which this takes, with `before` run on
    // the closing thread first; gives whether it ended within `limitMs`. `locks`: the lock
    // files the close holds until it ends (`before` owns them); a close still waiting at
    // the program's end leaves none behind.
    bool closeLast(int fd, const QString &device, std::function<void(int fd)> before, int limitMs,
                   const QStringList &locks = {});
    // Whether the last close of `device` (its path with every link followed) still waits
    // after `limitMs`.
    bool stillClosing(const QString &device, int limitMs) const;
    // `tell` is given, on the closing thread, what a USB driver still held for its device
    // when its last close began (told as not sent at the Close), once that close has
    // ended before its wait for the device gave up, the device still there: the driver
    // gave all of it to the device, which read again.
    void onSentAfterClose(std::function<void(UnsentCount went)> tell);

private:
    void askQueue();
    void watch();

    std::function<void(int)> writeFailed_;
    std::function<bool()> lineThere_;
    int fd_ = -1;
    LineDriverKind kind_ = LineDriverKind::Other;
    qint64 writeBufferSize_ = 0;
    QByteArray held_; // output the driver has not taken yet
    OutputLedger ledger_; // what the driver took and has not answered as gone
    std::unique_ptr<QSocketNotifier> writable_;
    std::unique_ptr<QTimer> watch_; // asks the driver while output is unconfirmed
    bool outputStopped_ = false; // the driver's queue held still for the close
    std::function<void(UnsentCount)> sentAfterClose_;
    BackgroundClose lastClose_;
    QString closingDevice_; // the device of the last close given to the thread
    QStringList closingLocks_; // the lock files of the closes given to the thread
};
