#pragma once
// The serial port component of the main window (MSComm1): the only code that touches
// QSerialPort. It offers the operations the rest of the program uses, each with the
// effect it relies on; failures come back as a reason text, never as an exception.

#include "serial/linesettings.h"
#include "serial/platform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <memory>

class QSerialPort;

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

    explicit SerialPort(PortDeviceTable devices = PortDeviceName, QObject *parent = nullptr);
    ~SerialPort() override;

    bool portOpen() const;
    // true: opens CommPort with the current Settings and Handshaking (raw mode, no flow
    // control). Modem-line calls that a pseudo-terminal refuses are no failure.
    // false: closes the port; closing a closed port does nothing.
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
    // Hands the bytes to the port in one write, nothing added; gives how many it took
    // (all of them, or fewer with the reason when the port refuses the rest).
    struct Written { qint64 count = 0; QString reason; };
    Written output(QByteArrayView bytes);

    // The event of the last notification: EvReceive for received data.
    qint16 commEvent() const;
    // Everything waiting, in arrival order; read bytes leave the input. After a loss,
    // what had arrived before it is still read once.
    QByteArray input();

signals:
    // Received data (commEvent() is EvReceive). Delivered from the event loop.
    void onComm();
    // The device went away while open (hang-up, I/O error): the port is already closed.
    void lost(const QString &reason);

private:
    void handleError(int error);
    PortResult closeDevice();

    PortDeviceTable devices_;
    std::unique_ptr<QSerialPort> port_;
    qint16 commPort_ = 1;
    LineSettings settings_;
    qint16 commEvent_ = NoEvent;
    qint16 inputLen_ = 0;      // 0: input() takes everything waiting
    qint16 rThreshold_ = 1;    // 0: no receive notification
    quint64 openCount_ = 0;    // tells a loss of an earlier open from the current one
    bool closing_ = false;     // errors raised by our own close are the close's result
    QByteArray unreadAtLoss_;  // taken in and announced, not yet read, when the device went away
    bool lossPending_ = false;
};
