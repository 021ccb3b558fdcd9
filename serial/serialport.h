#pragma once
// The serial port component of the main window (MSComm1): the only code that touches
// QSerialPort. It offers the operations the rest of the program uses, each with the
// effect it relies on; failures come back as a reason text, never as an exception.
//
// What "sent" means here: a byte is sent once the system's serial driver has taken it.
// The port holds a small, bounded amount of output of its own for a device that reads
// slowly (outputHoldLimit()); a send that would not fit is refused by its caller before
// anything is logged, so every byte handed to output() either reaches the driver or is
// counted as unsent when the port closes or the device goes away. What the driver took
// and may still hold is counted from the driver's own answers, as its kind of driver
// means them (serial/linedriver.h): exactly where it counts bytes, as a bound where it
// counts whole buffers or hardware lies past its count, and not at all once it has
// answered that its queue is empty since the last write.

#include "serial/inputbacklog.h"
#include "serial/linedriver.h"
#include "serial/linesettings.h"
#include "serial/linestatus.h"
#include "serial/outputqueue.h"
#include "serial/platform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QLockFile;
class QSerialPort;
class SpillPool;

// An operation's outcome: ok, or the operating system's reason for the failure.
struct PortResult
{
    bool ok = true;
    QString reason;
    explicit operator bool() const { return ok; }
    static PortResult failure(QString reason) { return {false, std::move(reason)}; }
};

class SerialPort : public QObject
{
    Q_OBJECT
public:
    // Values of commEvent().
    enum CommEventCode : qint16 { NoEvent = 0, EvReceive = 2 };

    // The most one read of input() gives: a backlog is taken in slices of this size, one
    // notification each, so the window answers between them.
    static constexpr qsizetype ReceiveSliceLimit = 1 << 20;
    // Received bytes the window has not taken beyond this many leave the port's buffer
    // for the backlog, whose memory is bounded.
    static constexpr qsizetype BacklogFrom = 1 << 20;

    // The backlog's blocks in `backlogPool` (the window's, beside its fields'); with none,
    // in a pool of the port's own (a port used without the window).
    explicit SerialPort(PortDeviceTable devices = PortDeviceName, QObject *parent = nullptr,
                        SpillPool *backlogPool = nullptr);
    ~SerialPort() override;

    bool portOpen() const;
    // true: opens CommPort with the current Settings and Handshaking (raw mode, no flow
    // control). Modem-line calls that a pseudo-terminal refuses are no failure. From the
    // first instant the line is open it neither echoes nor answers the device on its own;
    // what arrived before its settings held is dropped. A device whose last close still
    // waits (by any name) is refused at once, with the reason.
    // false: closes the port, dropping any output still held (drainOutput() first to
    // give it its chance); closing a closed port does nothing. The line keeps the settings
    // it was found with, less whatever would answer the device (echo, flow control); the
    // last close runs on a thread of its own, so that a device that does not read or
    // does not answer holds the caller a frame at most.
    PortResult setPortOpen(bool open);

    // The next open uses this port; fails while the port is open.
    PortResult setCommPort(qint16 portNumber);
    qint16 commPort() const;
    // 0 only: no flow control.
    PortResult setHandshaking(qint32 mode);
    // The line settings text; fails on a text ParseLineSettings refuses.
    PortResult setSettings(QStringView text);
    LineSettings settings() const;
    void setInputLen(qint16 length);
    void setRThreshold(qint16 threshold);

    // Drops every received byte not read yet.
    void discardInput();

    // The most output the port holds for the device: what the line carries in half a
    // second at its baud rate, and never less than two full messages.
    qint64 outputHoldLimit() const;
    // Output handed to output() that the driver has not taken yet.
    qint64 pendingOutput() const;
    // Whether output() would take `count` more bytes whole: the port is open and they fit.
    bool canTake(qint64 count) const;
    // Whether the device is still on the line; when it is gone, the loss is reported
    // (from the event loop) and the reason given.
    bool checkLine(QString *reason = nullptr);
    // Hands the bytes to the port, in order, nothing added. What the driver does not take
    // at once is held and follows as the device reads. The caller has checked canTake().
    void output(QByteArrayView bytes);
    // The driver behind the open line.
    LineDriver lineDriver() const;
    // What the driver answers now about the output it has taken and still queues for the
    // line, as its kind of driver means it; empty where the system cannot tell, as on a
    // pseudo-terminal.
    QueueReport driverQueue() const;
    // What a close now would drop: the output held here, exactly, and of the driver's
    // queue what was taken since the driver last answered it empty, exactly or at most.
    // A close drops both, so that it never waits on a device that does not read.
    UnsentCount unsentOutput() const;
    // Holds the thread up to `limitMs` while held output goes to the driver and the
    // driver's queue to the line; gives unsentOutput() then. Called before a close: what
    // is left in the driver's queue stays there, unsent, until the close drops it.
    UnsentCount drainOutput(int limitMs);
    // The settings the driver holds since the open, read back from it; nothing where
    // they cannot be read or on a pseudo-terminal, which carries no line.
    std::optional<LineSettings> keptSettings() const;
    // How long the line needs to carry `count` bytes at the current baud rate.
    int lineTimeMs(qint64 count) const;

    // The event of the last notification: EvReceive for received data.
    qint16 commEvent() const;
    // Everything waiting, in arrival order, up to ReceiveSliceLimit; read bytes leave the
    // input. What is left is announced again from the event loop. After a loss, what had
    // arrived before it is still read once.
    QByteArray input();
    // What the line said besides bytes since the last call (since the open, the first
    // time). A break or an overrun adds no byte to input(); a byte with a parity or
    // framing error is in it as it came, in its place. On Unix the line discipline marks
    // a break where the driver can hand one over (PARMRK), and the driver's counters
    // (TIOCGICOUNT, on Linux) count parity and framing errors and overruns
    // (serial/linestatus.h); on Windows, ClearCommError's flags, each at least one. A
    // pseudo-terminal has none.
    LineErrors takeLineErrors();

signals:
    // Received data (commEvent() is EvReceive). Delivered from the event loop.
    void onComm();
    // The device went away while open (hang-up, the device node gone): the port is
    // already closed, and `unsent` bytes of output could not go, or at most that many
    // (`unsentAtMost`) where the driver could only bound what it still held.
    void lost(const QString &reason, qint64 unsent, bool unsentAtMost);
    // Output told as not sent at a Close, `went` bytes (or at most that many,
    // `wentAtMost`) that the driver still held, reached the device after all: it read
    // again before the driver's close gave up on it. Delivered from the event loop.
    void sentAfterClose(qint64 went, bool wentAtMost);

private:
    int lineDescriptor() const; // the open line's descriptor where it has one, else -1
    void handleError(int error);
    PortResult closeDevice();
    void writeFailed(int systemError);
    bool lineGone() const;
    void reportLoss(const QString &reason);
    void resumeReadingSoon();
    void announceRestLater();
    qsizetype waitingInput() const;
    void setInputFlags();
    std::optional<LineCounts> driverCounts() const;

    PortDeviceTable devices_;
    std::unique_ptr<QSerialPort> port_;
    QString device_; // the device of the current open
    qint16 commPort_ = 1;
    LineSettings settings_;
    qint16 commEvent_ = NoEvent;
    qint16 inputLen_ = 0; // 0: input() takes everything waiting
    qint16 rThreshold_ = 1; // 0: no receive notification
    quint64 openCount_ = 0; // tells a loss of an earlier open from the current one
    bool closing_ = false; // errors raised by our own close are the close's result
    LineDriver driver_; // the driver of the current open
    std::optional<LineSettings> kept_; // the settings read back after the open
#if defined(Q_OS_UNIX)
    std::optional<termios> givenBack_; // the line's settings at a close: as found, answering nothing
#endif
    std::shared_ptr<QLockFile> linkLock_; // the lock of the device a link names, while open
    QString linkLockPath_;
    // Where the closing thread tells what went after a Close: this port while it lives.
    struct CloseNotices;
    std::shared_ptr<CloseNotices> closeNotices_;
    OutputQueue output_;
    LineStatus lineStatus_;
    QByteArray unreadAtLoss_; // taken in and announced, not yet read, when the device went away
    InputBacklog backlog_; // received, not yet read, before what the port holds
    bool lossPending_ = false;
    bool announcePending_ = false;
    bool resumePending_ = false;
};
