#pragma once
// Which kernel driver is behind a serial line, what its answer about queued output means,
// and the line settings it actually holds. On Linux the driver is named by the tty's
// device in sysfs; elsewhere nothing is known and the answers are taken as bounds.

#include "serial/linesettings.h"
#include "serial/outputledger.h"

#include <QString>
#include <QStringList>
#include <optional>

enum class LineDriverKind {
    // A pseudo-terminal: no line and no queue worth asking; never flushed.
    PseudoTerminal,
    // A UART of the kernel's serial core (8250 and the like): TIOCOUTQ counts bytes
    // exactly; its transmit FIFO, beyond that count, is told only as a bound.
    Uart,
    // A USB adapter chip under usb-serial (ftdi_sio, ch341, cp210x, pl2303): TIOCOUTQ
    // counts the driver's buffer and the transfers in flight, which a close may have
    // partly sent; the chip's own buffer lies beyond it.
    UsbSerial,
    // A CDC-ACM device (cdc_acm): TIOCOUTQ counts whole write buffers, however little
    // each holds.
    CdcAcm,
    // Any other driver: its answer is taken as a bound.
    Other,
};

struct LineDriver
{
    LineDriverKind kind = LineDriverKind::Other;
    QString name; // the kernel driver's name ("cdc_acm", "ftdi_sio"), empty when unknown
    qint64 writeBufferSize = 0; // cdc_acm: each write buffer's size; 0 when not known
};

// The driver of the tty open on `fd`.
LineDriver IdentifyLineDriver(int fd);
// The driver of the tty `ttyName` ("ttyUSB0") as sysfs under `sysfsRoot` names it; also
// used by the tests on a tree of their own.
LineDriver LineDriverOfTty(const QString &sysfsRoot, const QString &ttyName);

// The most a USB adapter chip holds past its driver's count: what an unplug may take with
// it after the driver's last answer.
inline constexpr qint64 UsbChipHoldLimit = 4096;

// cdc_acm's write buffers: 20 packets of its device's bulk OUT endpoint each.
inline constexpr qint64 AcmPacketsPerBuffer = 20;

// What the driver's answer means: `outq` from TIOCOUTQ, `transmitterEmpty` from the
// line status where the driver gives it, `fifoSize` the UART's transmit FIFO,
// `writeBufferSize` cdc_acm's write buffer (its count is whole buffers).
QueueReport InterpretQueue(LineDriverKind kind, qint64 outq, std::optional<bool> transmitterEmpty, qint64 fifoSize,
                           qint64 writeBufferSize = 0);
// The driver's answer now, asked on `fd`; nothing when the driver does not answer.
std::optional<QueueReport> AskQueue(LineDriverKind kind, int fd, qint64 writeBufferSize = 0);

// The line settings the driver holds on `fd`, with the baud it actually runs where the
// kernel tells it; nothing when they cannot be read.
std::optional<LineSettings> ReadLineSettings(int fd);
// What the driver keeps instead of what was asked, one piece each ("8 bit di dati invece
// di 6"); a baud counts only when it is off by more than 2 %.
QStringList SettingsDifferences(const LineSettings &asked, const LineSettings &kept);
// What a driver is known to set on its chip while the line reads back what was asked, as
// the chips' own side showed it: ftdi_sio gives the chip no data bits for 5 (its CS5
// quirk); pl2303 sets 1.5 stop bits when 2 are asked with 5 data bits.
QStringList KnownChipDifferences(const QString &driverName, const LineSettings &asked);
