// Message B's details, from real failed opens: the device path tried and the system's
// reason first, then who holds a held port and what to do about a refusal by the
// device's permissions. And the port numbers of devices, the inverse of the port table,
// and which of a table's devices are present.
#include "serial/connection.h"
#include "serial/platform.h"
#include "serial/serialdevices.h"
#include "serial/serialportitalian.h"
#include "tests/support/pty.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the place of a visible message: show() appends to a list, in order, so a test can count
// the messages and read their texts after OpenPort has returned.
class RecordingAttention : public Attention
{
public:
    void show(const AttentionMessage &message) override { shown.append(message); }
    QList<AttentionMessage> shown;
};

const QStringList MessageBLines = {
    QStringLiteral("Porta seriale non disponibile o errore nei parametri di impostazione porta!"),
    QStringLiteral("Verifica o seleziona un'altra porta."),
};

// "$USER" is literal text for the reader's shell and is not expanded here. The tests look for this
// hint at the end of a refusal by permissions, and require its absence when the port is merely
// locked.
const QString DialoutHint = QStringLiteral(
    "il tuo utente non è nel gruppo dialout: sudo adduser $USER dialout, poi accedi di nuovo");

QString SystemReason(int error)
{
    // The expected reason comes from the same system call table as the real one, so the tests do
    // not depend on one fixed wording.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Connect as the window does, port 1 at `device`; gives message B's details.
QString DetailsOfFailedConnect(const QString &device, qint16 portNumber = 1,
                               const QString &parity = QStringLiteral("E"))
{
    // Only number 1 has a device; any other gives an empty path, which is how a test asks for a
    // port without one.
    SerialPort port([device](int number) { return number == 1 ? device : QString(); });
    RecordingAttention attention;
    const PortSettings settings{portNumber, QStringLiteral("9600"), parity, QStringLiteral("8"), QStringLiteral("1")};
    // An unexpected outcome is returned as text in brackets, because QVERIFY cannot be used in a
    // function that returns a value. The caller's comparison then fails and prints it.
    if (OpenPort(port, settings, attention) != 1 || attention.shown.size() != 1)
        return QStringLiteral("(the open did not fail once)");
    if (attention.shown.first().lines != MessageBLines)
        return QStringLiteral("(not message B: %1)").arg(attention.shown.first().lines.join(u'|'));
    return attention.shown.first().detail;
}

bool InGroup(gid_t group)
{
    // The effective group is tested separately, since getgroups need not include it in its list.
    if (::getegid() == group)
        return true;
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    // If getgroups fails it returns -1, which becomes 0 here: the search covers an empty range and
    // the answer is false.
    return std::find(groups, groups + std::max(count, 0), group) != groups + std::max(count, 0);
}

} // namespace

// The tests compare whole Italian sentences, so initTestCase, which QTest runs before all the
// others, has to install the translator first. Most failures are provoked through
// DetailsOfFailedConnect, which follows the path from OpenPort to the shown message; the
// permission test needs another process instead.
class TestOpenFailure : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void portNumberOfDevice_data();
    void portNumberOfDevice();
    void portNumberOfDeviceInvertsTheTable();

    void presentIsWhereTheNodeExists();
    void missingDevice();
    void reasonsInItalian_data();
    void reasonsInItalian();
    void portLockedByAnotherPort();
    void refusedByPermissions();
};

void TestOpenFailure::initTestCase()
{
    // As the program's start does.
    QCoreApplication::installTranslator(new SerialPortItalian(QCoreApplication::instance()));
}

void TestOpenFailure::portNumberOfDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<std::optional<int>>("number");
    using N = std::optional<int>;
#if defined(Q_OS_LINUX)
    // The three kinds follow each other in blocks of 32: ttyS counts from 1, ttyUSB from 33,
    // ttyACM from 65. So ttyUSB31 is 33 + 31 = 64.
    QTest::newRow("ttyS0") << "/dev/ttyS0" << N(1);
    QTest::newRow("ttyS31") << "/dev/ttyS31" << N(32);
    QTest::newRow("ttyUSB0") << "/dev/ttyUSB0" << N(33);
    QTest::newRow("ttyUSB31") << "/dev/ttyUSB31" << N(64);
    QTest::newRow("ttyACM0") << "/dev/ttyACM0" << N(65);
    QTest::newRow("ttyACM31") << "/dev/ttyACM31" << N(96);
    // Continuing the count would give 33, which belongs to ttyUSB0, so each kind has to stop at
    // its own 31.
    QTest::newRow("ttyS32 beyond the range") << "/dev/ttyS32" << N();
    // Only the exact name the table produces counts. Number 2 is "ttyS1", so "ttyS01" must not be
    // taken for it.
    QTest::newRow("leading zero") << "/dev/ttyS01" << N();
    QTest::newRow("no digits") << "/dev/ttyUSB" << N();
    QTest::newRow("a kind the table has not") << "/dev/ttyAMA0" << N();
    QTest::newRow("not under /dev") << "ttyUSB0" << N();
    QTest::newRow("pseudo-terminal") << "/dev/pts/3" << N();
    QTest::newRow("sign") << "/dev/ttyS-1" << N();
    QTest::newRow("digits of another script") << QStringLiteral("/dev/ttyUSB\u0663") << N();
    // The number is too large for a 32-bit int, and must give no port rather than a wrapped one.
    QTest::newRow("very long number") << "/dev/ttyS99999999999" << N();
#elif defined(Q_OS_MACOS)
    // On macOS there is one block of 32, with device 0 as port 1.
    QTest::newRow("usbserial-0") << "/dev/cu.usbserial-0" << N(1);
    QTest::newRow("usbserial-31") << "/dev/cu.usbserial-31" << N(32);
    QTest::newRow("usbserial-32") << "/dev/cu.usbserial-32" << N();
    QTest::newRow("tty. side") << "/dev/tty.usbserial-0" << N();
#endif
    QTest::newRow("empty") << "" << N();
}

void TestOpenFailure::portNumberOfDevice()
{
    QFETCH(QString, device);
    QFETCH(std::optional<int>, number);
    QCOMPARE(PortNumberOfDevice(device), number);
}

void TestOpenFailure::portNumberOfDeviceInvertsTheTable()
{
    int named = 0;
    // The range goes past both ends of the table, so negative numbers, 0 and numbers above the
    // last are asked for too. If two numbers shared a device name, one of them would fail the way
    // back.
    for (int number = -40; number <= 300; ++number) {
        const QString device = PortDeviceName(number);
        if (device.isEmpty())
            continue;
        ++named;
        QCOMPARE(PortNumberOfDevice(device), std::optional<int>(number));
    }
    // Without this, a table that named no device at all would skip every round and pass.
    QVERIFY(named >= 32);
}

void TestOpenFailure::presentIsWhereTheNodeExists()
{
    // A pty, a link to it, a link to nothing and a path with nothing there.
    Pty pty;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString dangling = dir.filePath(QStringLiteral("ttyUSB1"));
    QVERIFY(QFile::link(pty.path(), link));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));
    const QMap<int, QString> table = {
        {1, pty.path()}, {33, link}, {34, dangling}, {35, dir.filePath(QStringLiteral("ttyUSB2"))}};
    // Numbers missing from the map give an empty path, the same answer as a port without a device.
    const PortDeviceTable lookUp = [table](int number) { return table.value(number); };

    // Entries come in order of port number. Of the four in the table, 34 and 35 are left out
    // because nothing exists at the end of their paths; the link is listed under its own path,
    // with its target in the description.
    const QList<SerialDevice> expected = {{pty.path(), QString()},
                                          {link, QStringLiteral("collegamento a ") + pty.path()}};
    QCOMPARE(PresentSerialDevices(lookUp), expected);
    // The number comes from the given table and not from the name: this link lies in a temporary
    // directory, where PortNumberOfDevice would find no port.
    QCOMPARE(PortNumberInTable(lookUp, link), std::optional<int>(33));
    QVERIFY(!SerialNodeWithoutUart(link));

    // A present device opens.
    SerialPort port(lookUp);
    // The port number has to be chosen before opening. Number 33 leads to the link, so this also
    // shows that a port opens through one.
    QVERIFY(port.setCommPort(33));
    const PortResult opened = port.setPortOpen(true);
    QVERIFY2(opened, qPrintable(opened.reason));
}

void TestOpenFailure::missingDevice()
{
    // A name of its own: another test that opens a missing device at the same time takes
    // that name's lock file for a moment.
    const QString device = QStringLiteral("/dev/quendal-no-such-device-%1").arg(QCoreApplication::applicationPid());
    // The comparison is exact: for a missing device nothing may follow the system's reason,
    // neither a lock holder nor a hint.
    QCOMPARE(DetailsOfFailedConnect(device), device + QStringLiteral(": ") + SystemReason(ENOENT));
}

void TestOpenFailure::reasonsInItalian_data()
{
    QTest::addColumn<qint16>("portNumber");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("details");

    const QString device = QStringLiteral("/dev/quendal-no-such-device-%1").arg(QCoreApplication::applicationPid());
    // The device is missing as well, yet the settings are what is reported, so they are judged
    // first. With port 200 there is no path to name, and the text begins with the port number
    // instead.
    QTest::newRow("parity X") << qint16(1) << u"X"_qs
                              << device + QStringLiteral(": impostazioni di linea non valide «9600,X,8,1»");
    QTest::newRow("parity X, port 200") << qint16(200) << u"X"_qs
                                        << QStringLiteral("porta 200: impostazioni di linea non valide «9600,X,8,1»");
    QTest::newRow("port 200") << qint16(200) << u"E"_qs
                              << QStringLiteral("nessun dispositivo ha il numero di porta 200");
}

void TestOpenFailure::reasonsInItalian()
{
    QFETCH(qint16, portNumber);
    QFETCH(QString, parity);
    QFETCH(QString, details);
    // Must be built just as in the data slot. Both run in the same process, so the process id
    // gives the same name.
    const QString device = QStringLiteral("/dev/quendal-no-such-device-%1").arg(QCoreApplication::applicationPid());
    QCOMPARE(DetailsOfFailedConnect(device, portNumber, parity), details);
}

void TestOpenFailure::portLockedByAnotherPort()
{
    Pty pty;
    const QString device = pty.path();
    SerialPort holder([device](int) { return QString(device); });
    QVERIFY(holder.setPortOpen(true));

    const QString details = DetailsOfFailedConnect(device);
    QVERIFY2(details.startsWith(device
                                + QStringLiteral(": Impossibile bloccare il dispositivo: è in uso o mancano i "
                                                 "permessi; ")
                                + device + QStringLiteral(" è bloccato dal file ")),
             qPrintable(details));
    // The lock file and the process it names: this one.
    const QString lockName = QStringLiteral("LCK..") + device.mid(5).replace(u'/', u'_');
    QVERIFY2(details.contains(lockName), qPrintable(details));
    QVERIFY2(details.contains(QStringLiteral(" del processo %1 (%2), ancora in esecuzione")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())),
             qPrintable(details));
    // The reason mentions missing permissions as one possibility, but with a lock found, advice
    // about groups would mislead.
    QVERIFY2(!details.contains(DialoutHint), qPrintable(details));
    QVERIFY(holder.portOpen());
}

void TestOpenFailure::refusedByPermissions()
{
    // The device end is ours; its port end is made unreadable and unwritable, and opened
    // by a process that the permissions bind (root's becomes "nobody" first).
    Pty pty;
    const QString device = pty.path();
    const QByteArray path = QFile::encodeName(device);
    struct stat before
    {};
    QVERIFY(::stat(path.constData(), &before) == 0);
    // Mode 0 refuses everyone except root. Where the mode cannot be changed the case cannot be set
    // up, so the test is skipped, not failed.
    if (::chmod(path.constData(), 0) != 0)
        QSKIP(qPrintable(QStringLiteral("cannot take the permissions of %1: %2").arg(device, SystemReason(errno))));
    QProcess opener;
    opener.start(QStringLiteral(OPEN_UNPRIVILEGED), {device});
    // The result is only stored here, so that the old permissions are put back before any check
    // can leave the function.
    const bool finished = opener.waitForFinished(10000);
    ::chmod(path.constData(), before.st_mode & 07777);
    QVERIFY2(finished, qPrintable(opener.errorString()));
    // The helper exits with 0 whether the port opened or was refused; 2 means it could not become
    // "nobody" or was called wrongly, and its output would prove nothing.
    QCOMPARE(opener.exitCode(), 0);
    const QString told = QString::fromLocal8Bit(opener.readAllStandardOutput()).trimmed();
    QVERIFY2(told.startsWith(QStringLiteral("refused: ")), qPrintable(told));
    const QString details = told.mid(int(qstrlen("refused: ")));

    QVERIFY2(details.startsWith(device + QStringLiteral(": ") + SystemReason(EACCES)), qPrintable(details));
    const group *dialout = ::getgrnam("dialout");
    // Run by root, the helper drops all supplementary groups, so root's own membership does not
    // count. Otherwise it inherits this process's groups, and InGroup answers for it.
    const bool openerInDialout = dialout && ::geteuid() != 0 && InGroup(dialout->gr_gid);
    // The advice to join dialout is expected only if the group exists and the helper is outside
    // it. In the other cases joining would not help, and the details give the node's permissions
    // instead.
    if (dialout && !openerInDialout)
        QVERIFY2(details.endsWith(QStringLiteral("; ") + DialoutHint), qPrintable(details));
    else
        QVERIFY2(details.contains(QStringLiteral("permessi 0000")), qPrintable(details));
}

QTEST_GUILESS_MAIN(TestOpenFailure)
#include "test_openfailure.moc"
