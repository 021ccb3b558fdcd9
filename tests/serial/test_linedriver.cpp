// What is told as not sent, from the answers each kind of driver gives about its queue,
// which driver sysfs names behind a tty, and the settings a driver keeps instead of those
// asked. The drivers' answers are played here as the values the kernel gives (cdc_acm's
// whole write buffers, a UART's FIFO, a USB chip's count); the rig runs the drivers.
#include "serial/backgroundclose.h"
#include "serial/linedriver.h"
#include "serial/serialport.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// One step of a port's life as the ledger sees it.
struct Step
{
    // Take is bytes handed to the driver, Answer is what the driver says about its queue, and
    // LineThere is the line seen alive after that answer.
    enum Kind { Take, Answer, LineThere } kind;
    qint64 bytes = 0;
    bool exact = true;
    // Zero means that the answer is a plain byte count. Played looks at this field to choose which
    // kind of report to build.
    qint64 buffers = 0; // an answer in whole buffers (cdc_acm)
    qint64 bufferSize = 0;
};
Step Take(qint64 bytes)
{
    return {Step::Take, bytes};
}
Step Answer(qint64 bytes, bool exact)
{
    return {Step::Answer, bytes, exact};
}
// An answer of "empty" settles the bytes taken before it once this step follows. At a loss, an
// empty answer without it is not believed.
constexpr Step Seen{Step::LineThere};
// Gives the ledger the number of buffers as well as the bytes. Answer(2 * AcmBuffer, false)
// carries bytes alone, so it can't be matched to the last pieces written.
Step BuffersInUse(qint64 buffers, qint64 bufferSize)
{
    return {Step::Answer, buffers * bufferSize, false, buffers, bufferSize};
}

// cdc_acm on a high-speed link: 20 packets of 512 bytes in each write buffer; on a
// full-speed one, of 64.
constexpr qint64 AcmBuffer = 20 * 512;
// 1,280 bytes, against 10,240 for the high-speed buffer above.
constexpr qint64 AcmFullSpeedBuffer = 20 * 64;
// The same answer as BuffersInUse, in the form the ledger takes. The count is marked inexact
// because a buffer in use counts in full however little it holds: 2 buffers of 1,280 report 2,560
// bytes.
QueueReport AcmBuffers(qint64 inUse, qint64 bufferSize)
{
    return {inUse * bufferSize, false, inUse, bufferSize};
}

// Replays the steps in order on a fresh ledger and returns it, so that the caller can ask what a
// close or a loss would tell at that point. Order matters: a Take after an empty answer stays
// outstanding.
OutputLedger Played(const std::vector<Step> &steps)
{
    OutputLedger ledger;
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::Take:
            ledger.taken(step.bytes);
            break;
        case Step::Answer:
            // For whole buffers the bytes are worked out again from count and size; otherwise the
            // report leaves the buffer fields at their defaults.
            ledger.report(step.buffers > 0 ? AcmBuffers(step.buffers, step.bufferSize)
                                           : QueueReport{step.bytes, step.exact});
            break;
        case Step::LineThere:
            ledger.lineThere();
            break;
        }
    }
    return ledger;
}

} // namespace

// These types are used as test data columns. The macro has to stand at global scope, outside the
// unnamed namespace where Step is declared.
Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(UnsentCount)

class TestLineDriver : public QObject
{
    Q_OBJECT
private slots:
    void interpretQueue_data();
    void interpretQueue();
    void toldAtClose_data();
    void toldAtClose();
    void toldAtLoss_data();
    void toldAtLoss();
    void driverOfTty_data();
    void driverOfTty();
    void settingsDifferences_data();
    void settingsDifferences();
    void knownChipDifferences_data();
    void knownChipDifferences();
    void pseudoTerminal();
    void backgroundClose();
};

void TestLineDriver::interpretQueue_data()
{
    QTest::addColumn<LineDriverKind>("kind");
    QTest::addColumn<qint64>("outq");
    QTest::addColumn<int>("transmitter"); // -1 not told, 0 busy, 1 empty
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("exact");
    // The 100 is dropped, and the answer is an exact zero: bytes that the other end of a pty
    // hasn't read are not counted as unsent.
    QTest::newRow("pty: never a queue") << LineDriverKind::PseudoTerminal << qint64(100) << -1 << qint64(0) << true;
    // With the transmitter known to be empty, nothing sits past the driver's count, so the count
    // is exact.
    QTest::newRow("8250: count, transmitter empty")
        << LineDriverKind::Uart << qint64(4095) << 1 << qint64(4095) << true;
    // A busy transmitter may hold up to a full FIFO on top of the queue: 4,095 + 16 = 4,111, told
    // as a bound.
    QTest::newRow("8250: FIFO busy, a FIFO at most")
        << LineDriverKind::Uart << qint64(4095) << 0 << qint64(4095 + 16) << false;
    QTest::newRow("8250: empty") << LineDriverKind::Uart << qint64(0) << 1 << qint64(0) << true;
    // The test hands over the full-speed buffer size, so these 10,240 bytes are expected back as 8
    // buffers of 1,280.
    QTest::newRow("cdc_acm: one whole buffer") << LineDriverKind::CdcAcm << AcmBuffer << -1 << AcmBuffer << false;
    QTest::newRow("cdc_acm: three buffers of a full-speed device, counted")
        << LineDriverKind::CdcAcm << 3 * AcmFullSpeedBuffer << -1 << 3 * AcmFullSpeedBuffer << false;
    // Zero is the one cdc_acm count that is exact: with no buffer in use there is no part-filled
    // one to overstate.
    QTest::newRow("cdc_acm: empty") << LineDriverKind::CdcAcm << qint64(0) << -1 << qint64(0) << true;
    // The transmitter is busy here too, but no FIFO is added as it is for the 8250; the count
    // passes through as a bound.
    QTest::newRow("usb-serial: transfers in flight")
        << LineDriverKind::UsbSerial << qint64(5400) << 0 << qint64(5400) << false;
    // An unknown driver's count is kept but not taken as exact.
    QTest::newRow("other: a bound") << LineDriverKind::Other << qint64(7) << -1 << qint64(7) << false;
}

void TestLineDriver::interpretQueue()
{
    QFETCH(LineDriverKind, kind);
    QFETCH(qint64, outq);
    QFETCH(int, transmitter);
    QFETCH(qint64, bytes);
    QFETCH(bool, exact);
    // Turns the column's -1, 0 and 1 into no answer, busy and empty, so that "not told" stays
    // apart from "busy".
    const std::optional<bool> empty = transmitter < 0 ? std::nullopt : std::optional<bool>(transmitter == 1);
    // 16 is the FIFO size that the busy 8250 row adds. The buffer size is given for cdc_acm alone
    // and is 0 for the other kinds.
    const QueueReport report = InterpretQueue(kind, outq, empty, 16,
                                              kind == LineDriverKind::CdcAcm ? AcmFullSpeedBuffer : 0);
    QCOMPARE(report.bytes, bytes);
    QCOMPARE(report.exact, exact);
    // cdc_acm's count in whole buffers, where it is one.
    const bool whole = kind == LineDriverKind::CdcAcm && outq % AcmFullSpeedBuffer == 0;
    // An empty cdc_acm queue also divides evenly, so it reports 0 buffers but still carries the
    // buffer size of 1,280.
    QCOMPARE(report.buffers, whole ? outq / AcmFullSpeedBuffer : 0);
    QCOMPARE(report.bufferSize, whole ? AcmFullSpeedBuffer : 0);
}

void TestLineDriver::toldAtClose_data()
{
    // In these rows the told count never exceeds what was taken since the queue was last settled
    // as empty, however large the driver's answer is.
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QueueReport>("answer"); // the driver's answer just before the close
    // The second value is true when the bytes are a bound and false when they are exact; a default
    // UnsentCount means nothing unsent.
    QTest::addColumn<UnsentCount>("told");
    // A device that stops reading: two 200-byte messages wait in two write buffers,
    // counted 20,480 bytes.
    QTest::newRow("cdc_acm stalled: at most the 400 taken, not 20,480")
        << std::vector<Step>{Take(10'404),
                             Answer(0, true),
                             Seen,
                             Take(200),
                             Answer(AcmBuffer, false),
                             Take(200),
                             Answer(2 * AcmBuffer, false)}
        << QueueReport{2 * AcmBuffer, false} << UnsentCount{400, true};
    // Whole buffers hold the last pieces written: each 261-byte message one, a large
    // write a buffer per piece of each 2048-byte chunk the tty hands over.
    QTest::newRow("cdc_acm stalled: two buffers in use hold the last two messages, not 2560")
        << std::vector<Step>{Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             Take(261),
                             BuffersInUse(2, AcmFullSpeedBuffer)}
        << AcmBuffers(2, AcmFullSpeedBuffer) << UnsentCount{522, true};
    // The tty hands over 2,048 + 2,048 + 1,664 bytes. The last chunk fills one buffer of 1,280 and
    // puts 384 in a second, so two buffers hold 1,664, not 2,560.
    QTest::newRow("cdc_acm stalled: a 5760-byte write, two buffers of its last chunk")
        << std::vector<Step>{Take(5760), BuffersInUse(2, AcmFullSpeedBuffer)} << AcmBuffers(2, AcmFullSpeedBuffer)
        << UnsentCount{1664, true};
    // Two buffers cover the last chunk, as above. The third holds the tail of the chunk before:
    // 2,048 - 1,280 = 768 bytes.
    QTest::newRow("cdc_acm stalled: a 5760-byte write, three buffers reach into the chunk before")
        << std::vector<Step>{Take(5760), BuffersInUse(3, AcmFullSpeedBuffer)} << AcmBuffers(3, AcmFullSpeedBuffer)
        << UnsentCount{1664 + 768, true};
    // The buffer has room for 10,240 bytes, but chunks are not merged into one, so a single buffer
    // in use holds at most the last chunk of 1,664.
    QTest::newRow("cdc_acm high speed: a buffer holds one tty chunk at most")
        << std::vector<Step>{Take(5760), BuffersInUse(1, AcmBuffer)} << AcmBuffers(1, AcmBuffer)
        << UnsentCount{1664, true};
    // Three buffers could hold 3,840 bytes, yet the two known writes come to 100 + 50 = 150, which
    // caps the result.
    QTest::newRow("cdc_acm: more buffers in use than writes known, what was taken")
        << std::vector<Step>{Take(100), Take(50)} << AcmBuffers(3, AcmFullSpeedBuffer) << UnsentCount{150, true};
    // The queue was settled as empty and nothing was taken afterwards, so there is nothing to
    // tell.
    QTest::newRow("cdc_acm: the queue answered empty since the last write")
        << std::vector<Step>{Take(2), Answer(AcmBuffer, false), Answer(0, true), Seen} << QueueReport{0, true}
        << UnsentCount{};
    // Bytes that this port never handed over are not told as its own: with nothing taken, a full
    // buffer in the answer still gives zero.
    QTest::newRow("cdc_acm: nothing written since the open, a buffer answered")
        << std::vector<Step>{} << QueueReport{AcmBuffer, false} << UnsentCount{};
    // The 2 bytes were settled by the empty answer and the line seen after it, so a later count of
    // 1 has nothing left to refer to.
    QTest::newRow("ftdi_sio: a byte answered after every byte went")
        << std::vector<Step>{Take(2), Answer(0, true), Seen} << QueueReport{1, false} << UnsentCount{};
    // The count is below the 9,000 taken, so it stands as it is; being inexact, it is told as "at
    // most".
    QTest::newRow("ch341 stalled: the driver's count, as a bound")
        << std::vector<Step>{Take(9'000), Answer(5'400, false)} << QueueReport{5'400, false}
        << UnsentCount{5'400, true};
    // The one row with bytes left and no "at most": the answer is exact and lies below the 5,000
    // taken.
    QTest::newRow("8250 stalled, transmitter empty: exact")
        << std::vector<Step>{Take(5'000), Answer(4'095, true)} << QueueReport{4'095, true} << UnsentCount{4'095, false};
    // 4,111 is the 4,095 queued plus a FIFO of 16, the sum that interpretQueue expects for a busy
    // transmitter.
    QTest::newRow("8250 stalled, FIFO busy: at most") << std::vector<Step>{Take(5'000), Answer(4'111, false)}
                                                      << QueueReport{4'111, false} << UnsentCount{4'111, true};
    // Capping 12 to 10 also turns the result into a bound, although the driver called its answer
    // exact.
    QTest::newRow("an exact count above what was taken: at most what was taken")
        << std::vector<Step>{Take(10)} << QueueReport{12, true} << UnsentCount{10, true};
    // An empty answer not yet believed still bounds nothing at a close; the close's own
    // answer, with the line there, is what counts.
    QTest::newRow("the close's own empty answer")
        << std::vector<Step>{Take(300), Answer(300, false)} << QueueReport{0, true} << UnsentCount{};
}

void TestLineDriver::toldAtClose()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QueueReport, answer);
    QFETCH(UnsentCount, told);
    // The final answer goes to atClose directly and is not replayed as a step, so no line check
    // needs to follow it.
    const UnsentCount atClose = Played(steps).atClose(answer);
    QCOMPARE(atClose.bytes, told.bytes);
    QCOMPARE(atClose.atMost, told.atMost);
}

void TestLineDriver::toldAtLoss_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    // After a loss the driver can't be asked again, so the result rests on the last answer, this
    // allowance and the bytes taken since.
    QTest::addColumn<qint64>("beyond"); // what hardware past the driver's count may hold
    QTest::addColumn<UnsentCount>("told");
    QTest::newRow("cdc_acm: a 2-byte send the device had read")
        << std::vector<Step>{Take(2), Answer(AcmBuffer, false), Seen, Answer(0, true), Seen} << qint64(0)
        << UnsentCount{};
    // The answer counts a whole buffer of 10,240 bytes, but 2 were taken, so 2 is the most that
    // can be lost.
    QTest::newRow("cdc_acm: unplugged with a buffer in flight")
        << std::vector<Step>{Take(2), Answer(AcmBuffer, false)} << qint64(0) << UnsentCount{2, true};
    // The driver of a device just gone answers "empty" before the line hangs up.
    QTest::newRow("cdc_acm: an empty answer the line did not outlive")
        << std::vector<Step>{Take(2), Answer(AcmBuffer, false), Seen, Answer(0, true)} << qint64(0)
        << UnsentCount{2, true};
    // The first 10,404 bytes are settled before the next 400 are taken, and those are settled by
    // the second empty answer with the line seen after it.
    QTest::newRow("cdc_acm: a session of 10,804 bytes, all answered gone")
        << std::vector<Step>{Take(10'404), Answer(0, true), Seen, Take(400), Answer(AcmBuffer, false),
                             Seen,         Answer(0, true), Seen}
        << qint64(0) << UnsentCount{};
    // The allowance for the chip is not added once the queue has been settled as empty; otherwise
    // each short send would be told as lost.
    QTest::newRow("ftdi_sio: a 2-byte send the chip had read")
        << std::vector<Step>{Take(2), Answer(2, false), Seen, Answer(0, true), Seen} << UsbChipHoldLimit
        << UnsentCount{};
    // The last count and the chip's allowance add up. The row needs 10,000 bytes taken so that the
    // sum isn't capped; a larger UsbChipHoldLimit may call for a larger number here.
    QTest::newRow("ftdi_sio: in flight, with what the chip holds")
        << std::vector<Step>{Take(10'000), Answer(300, false), Seen} << UsbChipHoldLimit
        << UnsentCount{300 + UsbChipHoldLimit, true};
    // 60 plus the allowance would pass the 100 bytes taken, so the result stops at 100.
    QTest::newRow("ftdi_sio: never more than was taken")
        << std::vector<Step>{Take(100), Answer(60, false), Seen} << UsbChipHoldLimit << UnsentCount{100, true};
    // 10 bytes were left at the answer and 20 were taken after it, which makes 30. No later answer
    // says how many of those went out, so even an exact count becomes a bound.
    QTest::newRow("written after the last answer")
        << std::vector<Step>{Take(50), Answer(10, true), Take(20)} << qint64(0) << UnsentCount{30, true};
    // The same exact 10, with nothing taken after it and nothing allowed beyond it, stays exact.
    QTest::newRow("an exact count, nothing past it")
        << std::vector<Step>{Take(50), Answer(10, true)} << qint64(0) << UnsentCount{10, false};
    // With nothing taken, the allowance alone must not produce a loss.
    QTest::newRow("nothing written") << std::vector<Step>{} << UsbChipHoldLimit << UnsentCount{};
}

void TestLineDriver::toldAtLoss()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(qint64, beyond);
    QFETCH(UnsentCount, told);
    const UnsentCount atLoss = Played(steps).atLoss(beyond);
    QCOMPARE(atLoss.bytes, told.bytes);
    QCOMPARE(atLoss.atMost, told.atMost);
}

void TestLineDriver::driverOfTty_data()
{
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("driver"); // the link device/driver points to
    QTest::addColumn<QString>("bus"); // the link device/subsystem points to
    // Whether the tty's own folder gets the uartclk and xmit_fifo_size files, which the two 8250
    // rows have in common.
    QTest::addColumn<bool>("uartAttributes");
    QTest::addColumn<LineDriverKind>("kind");
    // Without endpoint files the kind is still recognised, but the write buffer size stays 0.
    QTest::newRow("cdc_acm") << "ttyACM0"
                             << "cdc_acm"
                             << "usb" << false << LineDriverKind::CdcAcm;
    // The test body looks for this tty name to add the endpoint files, so renaming it here means
    // changing it there too.
    QTest::newRow("cdc_acm, its bulk OUT endpoint beside it") << "ttyACM1"
                                                              << "cdc_acm"
                                                              << "usb" << false << LineDriverKind::CdcAcm;
    // This row and the next three have different driver names but share the usb-serial bus and
    // give the same kind, so a driver needn't be known by name.
    QTest::newRow("ftdi_sio") << "ttyUSB0"
                              << "ftdi_sio"
                              << "usb-serial" << false << LineDriverKind::UsbSerial;
    // The name is kept as the link gives it, "ch341-uart", and that is the form
    // knownChipDifferences passes on.
    QTest::newRow("ch341") << "ttyUSB1"
                           << "ch341-uart"
                           << "usb-serial" << false << LineDriverKind::UsbSerial;
    QTest::newRow("cp210x") << "ttyUSB2"
                            << "cp210x"
                            << "usb-serial" << false << LineDriverKind::UsbSerial;
    QTest::newRow("pl2303") << "ttyUSB3"
                            << "pl2303"
                            << "usb-serial" << false << LineDriverKind::UsbSerial;
    // The two 8250 rows share neither driver name nor bus; what they have in common is the UART
    // attributes.
    QTest::newRow("8250 on pnp") << "ttyS0"
                                 << "serial"
                                 << "pnp" << true << LineDriverKind::Uart;
    QTest::newRow("8250 on platform") << "ttyS1"
                                      << "serial8250"
                                      << "platform" << true << LineDriverKind::Uart;
    // An empty driver name leaves out all three links, so the tty has a class folder but no device
    // behind it.
    QTest::newRow("a tty with no device") << "ttyX0"
                                          << ""
                                          << "" << false << LineDriverKind::Other;
}

void TestLineDriver::driverOfTty()
{
    QFETCH(QString, tty);
    QFETCH(QString, driver);
    QFETCH(QString, bus);
    QFETCH(bool, uartAttributes);
    QFETCH(LineDriverKind, kind);
    // A sysfs tree of its own: class/tty/<tty> with its device's driver and bus links.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString device = root.path() + QStringLiteral("/devices/0/") + tty;
    const QString ttyDir = root.path() + QStringLiteral("/class/tty/") + tty;
    QVERIFY(QDir().mkpath(device));
    QVERIFY(QDir().mkpath(ttyDir));
    if (!driver.isEmpty()) {
        // The driver's folder sits under a made-up bus "x", so the real bus can't be read from the
        // driver link's path and has to come from the subsystem link.
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/bus/x/drivers/") + driver));
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/bus/") + bus));
        QVERIFY(
            QFile::link(root.path() + QStringLiteral("/bus/x/drivers/") + driver, device + QStringLiteral("/driver")));
        QVERIFY(QFile::link(root.path() + QStringLiteral("/bus/") + bus, device + QStringLiteral("/subsystem")));
        QVERIFY(QFile::link(device, ttyDir + QStringLiteral("/device")));
    }
    if (uartAttributes) {
        // The files are created but left empty, so their being there is all that can tell a UART
        // in these rows.
        for (const char *attribute : {"uartclk", "xmit_fifo_size"}) {
            QFile file(ttyDir + u'/' + QLatin1String(attribute));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    // cdc_acm's write buffer: 20 packets of the device's bulk OUT endpoint, which its
    // data interface (a sibling of the tty's) lists with an interrupt one and a bulk IN.
    qint64 bufferSize = 0;
    if (tty == u"ttyACM1") {
        const auto endpoint = [&](const char *name, const char *type, const char *direction, const char *size) {
            const QString folder = root.path() + QStringLiteral("/devices/0/1-1:1.1/") + QLatin1String(name);
            QDir().mkpath(folder);
            for (const auto &[attribute, value] :
                 {std::pair{"type", type}, std::pair{"direction", direction}, std::pair{"wMaxPacketSize", size}}) {
                QFile file(folder + u'/' + QLatin1String(attribute));
                file.open(QIODevice::WriteOnly);
                // sysfs ends its attribute values with a newline, so the reader has to cope with
                // one.
                file.write(QByteArray(value) + '\n');
            }
        };
        // A decoy: picking this bulk IN endpoint, whose size is 512 in hexadecimal, would give a
        // buffer of 10,240 instead of 1,280.
        endpoint("ep_81", "Bulk", "in", "0200");
        // The size is hexadecimal: 0040 is 64, and 20 * 64 = 1,280. Read as decimal it would give
        // 800.
        endpoint("ep_02", "Bulk", "out", "0040");
        endpoint("ep_83", "Interrupt", "in", "0010");
        bufferSize = 20 * 64;
    }
    // The root folder is a parameter, so the same lookup runs on this made-up tree without any
    // hardware.
    const LineDriver found = LineDriverOfTty(root.path(), tty);
    QCOMPARE(found.kind, kind);
    QCOMPARE(found.name, driver);
    QCOMPARE(found.writeBufferSize, bufferSize);
}

void TestLineDriver::settingsDifferences_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("kept");
    // Each entry names the kept value first and the asked one after "invece di"; an empty list
    // means that nothing worth telling differs.
    QTest::addColumn<QStringList>("told");
    QTest::newRow("all kept") << "9600,E,8,1"
                              << "9600,E,8,1" << QStringList{};
    QTest::newRow("ftdi_sio: 8 data bits for 6")
        << "9600,N,6,1"
        << "9600,N,8,1" << QStringList{QStringLiteral("8 bit di dati invece di 6")};
    QTest::newRow("no mark parity") << "9600,M,8,1"
                                    << "9600,N,8,1" << QStringList{QStringLiteral("parità N invece di M")};
    // The text names the parity that the driver really holds, so a swap between two parities is
    // told as well as a missing one.
    QTest::newRow("space held as odd") << "9600,S,7,2"
                                       << "9600,O,7,2" << QStringList{QStringLiteral("parità O invece di S")};
    QTest::newRow("one stop bit for two") << "9600,N,8,2"
                                          << "9600,N,8,1" << QStringList{QStringLiteral("1 bit di stop invece di 2")};
    // A kept 2 is accepted for an asked 1.5, while the row above tells a 1 kept for a 2.
    QTest::newRow("1.5 stop bits held as two") << "9600,N,5,1.5"
                                               << "9600,N,5,2" << QStringList{};
    QTest::newRow("baud off by 0.16 %: kept") << "115200,N,8,1"
                                              << "115384,N,8,1" << QStringList{};
    // The limit itself still counts as kept: 2 % of 100,000 is 2,000, exactly the difference here.
    QTest::newRow("baud off by exactly 2 %: kept") << "100000,N,8,1"
                                                   << "102000,N,8,1" << QStringList{};
    // 2 % of 115,200 is 2,304, and the difference here is 2,447, just past it.
    QTest::newRow("baud off by 2.1 %") << "115200,N,8,1"
                                       << "117647,N,8,1" << QStringList{QStringLiteral("117647 baud invece di 115200")};
    // The order is fixed: baud, data bits, parity, stop bits. The list is compared as a whole, so
    // changing that order fails this row.
    QTest::newRow("several, in one line")
        << "921600,M,6,2"
        << "1000000,N,8,1"
        << QStringList{QStringLiteral("1000000 baud invece di 921600"), QStringLiteral("8 bit di dati invece di 6"),
                       QStringLiteral("parità N invece di M"), QStringLiteral("1 bit di stop invece di 2")};
}

void TestLineDriver::settingsDifferences()
{
    QFETCH(QString, asked);
    QFETCH(QString, kept);
    QFETCH(QStringList, told);
    // Both parsed results are dereferenced at once, so each row has to hold settings texts that
    // parse.
    QCOMPARE(SettingsDifferences(*ParseLineSettings(asked), *ParseLineSettings(kept)), told);
}

void TestLineDriver::knownChipDifferences_data()
{
    // There is no column for kept settings: these differences follow from the driver's name and
    // the asked settings alone, without reading anything back.
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("told");
    // The text gives no number for the chip's side, unlike the entries of settingsDifferences,
    // which name a kept value.
    QTest::newRow("ftdi_sio, 5 data bits")
        << "ftdi_sio"
        << "9600,N,5,1" << QStringList{QStringLiteral("nessun numero di bit di dati sul chip invece di 5")};
    QTest::newRow("ftdi_sio, 7 data bits") << "ftdi_sio"
                                           << "9600,N,7,1" << QStringList{};
    // It takes both values together: the same 5 data bits with 1 stop bit give no entry in the
    // next row. The text writes 1.5 with a decimal comma.
    QTest::newRow("pl2303, 5 data bits and 2 stop bits")
        << "pl2303"
        << "9600,E,5,2" << QStringList{QStringLiteral("1,5 bit di stop invece di 2")};
    QTest::newRow("pl2303, 5 data bits and 1 stop bit") << "pl2303"
                                                        << "9600,E,5,1" << QStringList{};
    // The same settings that are told for pl2303 give nothing here, so the entry belongs to that
    // driver and not to the settings.
    QTest::newRow("ch341, 5 data bits and 2 stop bits") << "ch341-uart"
                                                        << "9600,E,5,2" << QStringList{};
}

void TestLineDriver::knownChipDifferences()
{
    QFETCH(QString, driver);
    QFETCH(QString, asked);
    QFETCH(QStringList, told);
    QCOMPARE(KnownChipDifferences(driver, *ParseLineSettings(asked)), told);
}

void TestLineDriver::pseudoTerminal()
{
    // A pty is known as one, and its settings read back with the baud as set; it holds
    // 8 data bits and no parity whatever is asked, so a port on it reads back nothing:
    // a pty carries no line.
    Pty pty;
    QCOMPARE(IdentifyLineDriver(pty.portFd()).kind, LineDriverKind::PseudoTerminal);
    SerialPort port(PortOneAt(pty.path()));
    // Odd parity, 7 data bits and 2 stop bits differ from what a pty holds, so the checks below
    // can tell asked values from held ones.
    QVERIFY(port.setSettings(u"57600,O,7,2"));
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.lineDriver().kind, LineDriverKind::PseudoTerminal);
    // With nothing read back there is nothing to compare, so the 8 data bits held for the 7 asked
    // are not reported as a difference.
    QVERIFY(!port.keptSettings());
    // This reads through the pty's own descriptor while the port is open, so it sees the line
    // itself and not what the port reports.
    const std::optional<LineSettings> line = ReadLineSettings(pty.portFd());
    QVERIFY(line);
    QCOMPARE(line->baudRate, 57600);
    QCOMPARE(line->dataBits, QSerialPort::Data8);
    QCOMPARE(line->parity, QSerialPort::NoParity);
    // What the device end has not read is not the port's to tell, nor to flush.
    port.output("abc");
    // The 3 bytes are still unread at this point, yet the count is an exact zero, as in the pty
    // row of interpretQueue.
    QCOMPARE(port.unsentOutput(), UnsentCount{});
    QVERIFY(port.setPortOpen(false));
    // Reading after the close shows that closing the port didn't discard the bytes already sent.
    QCOMPARE(pty.read(3), QByteArray("abc"));
}

void TestLineDriver::backgroundClose()
{
    // Every descriptor given is closed, in turn, off the calling thread; the owner's end
    // waits for none that is done.
    int ends[2][2];
    // In each pipe, index 0 is the read end and index 1 the write end.
    QCOMPARE(::pipe(ends[0]), 0);
    QCOMPARE(::pipe(ends[1]), 0);
    {
        BackgroundClose closer;
        // Closing the write ends passes to the closer here; the test itself closes just the read
        // ends, at the finish.
        closer.close(ends[0][1]);
        closer.close(ends[1][1]);
        // This polls until the closer reports that it is done, or fails after a timeout, since the
        // closes happen on another thread.
        QTRY_VERIFY(!closer.busy());
    }
    // The write ends closed: the read ends see the end of data.
    char byte = 0;
    // A read returns 0 once no write end is open. Were the descriptor still open, this blocking
    // read would wait instead of failing.
    QCOMPARE(::read(ends[0][0], &byte, 1), ssize_t(0));
    QCOMPARE(::read(ends[1][0], &byte, 1), ssize_t(0));
    ::close(ends[0][0]);
    ::close(ends[1][0]);
}

QTEST_GUILESS_MAIN(TestLineDriver)
#include "test_linedriver.moc"
