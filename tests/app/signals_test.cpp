// The program in a process of its own (quendal_on_pty), connected to a pseudo-terminal
// with a sequence running, ended from outside: by the signals of a logout, a shutdown or
// Ctrl+C, which must leave the line as the program found it (less what would answer the
// device), and by SIGKILL, which
// leaves a lock file behind that must not keep the next start from the port, or at the
// least must be named when it does. A disk that does not answer does not keep a signal
// from ending the program: what could not be written is named on standard error.

#include "tests/support/lockfiles.h"
#include "tests/support/pty.h"

#include "tests/support/files.h"

#include "serial/linestatus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long the program may take from an ending signal to its exit.
constexpr qint64 EndLimitMs = 1000;
// How long the test waits for a program whose disk does not answer: far beyond its
// bound, so that only a program that waits for the disk fails.
constexpr qint64 HeldDiskWaitMs = 10000;

int ExclusiveHold(const Pty &pty)
{
    int exclusive = -1;
    if (::ioctl(pty.portFd(), TIOCGEXCL, &exclusive) == -1)
        return -1;
    return exclusive;
}

// The settings that matter for the next user of the line; empty when they agree.
QString TermiosDifference(const termios &before, const termios &after)
{
    QStringList differences;
    auto compare = [&](const char *name, unsigned long was, unsigned long is) {
        if (was != is)
            differences.append(QStringLiteral("%1 0%2 -> 0%3").arg(QLatin1String(name)).arg(was, 0, 8).arg(is, 0, 8));
    };
    compare("c_iflag", before.c_iflag, after.c_iflag);
    compare("c_oflag", before.c_oflag, after.c_oflag);
    compare("c_cflag", before.c_cflag, after.c_cflag);
    compare("c_lflag", before.c_lflag, after.c_lflag);
    compare("input speed", cfgetispeed(&before), cfgetispeed(&after));
    compare("output speed", cfgetospeed(&before), cfgetospeed(&after));
    return differences.join(QStringLiteral(", "));
}

// The sequence puts message 1 ("AB") and message 2 ("C") on the line in turn, each whole.
bool WholeMessagesInOrder(const QByteArray &bytes)
{
    static const QRegularExpression sequence(QStringLiteral("\\A(ABC)*(AB)?\\z"));
    return sequence.match(QString::fromLatin1(bytes)).hasMatch();
}

QString Shown(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.left(40))
        + (bytes.size() > 40 ? QStringLiteral("... (%1 bytes)").arg(bytes.size()) : QString());
}

} // namespace

class SignalsTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void endingSignalRestoresTheLine_data();
    void endingSignalRestoresTheLine();
    void killedProgramLeavesThePortToItsNextStart();
    void killedProgramAndANonRootUser();
    void aDiskThatDoesNotAnswerDoesNotHoldTheEnd();

private:
    // Starts quendal_on_pty on the pty (through `prefix`, a command that runs it as
    // another user), with `options` after the device; gives its first line: "running" or
    // "not connected".
    QByteArray start(const QStringList &prefix = {}, const QStringList &options = {});
    // Reads the device end until the sequence has gone round `cycles` times, so that the
    // program's event loop, and with it its signal handling, is up.
    void waitForCycles(int cycles);
    // Kills the program with SIGKILL and reaps it; gives its process id.
    qint64 killProgram();
    // A killed program's descriptor is closed by the kernel, and on a real device that
    // last close drops its exclusive hold (TIOCEXCL). The test keeps the port end open
    // itself, so it drops the hold as that last close would.
    void closeAsTheLastOpenerWould();
    QString errors();

    std::unique_ptr<Pty> pty;
    std::unique_ptr<QProcess> program;
    QByteArray seen; // what the device end has read from the program
};

void SignalsTest::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
    }
    program.reset();
    if (pty)
        RemoveLockFiles(pty->path());
    pty.reset();
    seen.clear();
}

QByteArray SignalsTest::start(const QStringList &prefix, const QStringList &options)
{
    program = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program->setProcessEnvironment(environment);
    const QStringList command = prefix + QStringList{QStringLiteral(QUENDAL_ON_PTY), pty->path()} + options;
    program->start(command.first(), command.mid(1));
    if (!program->waitForStarted(5000))
        return "not started: " + program->errorString().toLocal8Bit();

    QElapsedTimer clock;
    clock.start();
    while (!program->canReadLine() && program->state() == QProcess::Running && clock.elapsed() < 10000) {
        program->waitForReadyRead(20);
        seen += pty->readQuiet(5, 20);
    }
    if (!program->canReadLine())
        program->waitForReadyRead(100);
    return program->readLine().trimmed();
}

void SignalsTest::waitForCycles(int cycles)
{
    QElapsedTimer clock;
    clock.start();
    while (seen.count("ABC") < cycles && clock.elapsed() < 10000)
        seen += pty->readQuiet(5, 50);
}

qint64 SignalsTest::killProgram()
{
    const qint64 pid = program->processId();
    ::kill(pid_t(pid), SIGKILL);
    program->waitForFinished(5000);
    return pid;
}

void SignalsTest::closeAsTheLastOpenerWould()
{
    ::ioctl(pty->portFd(), TIOCNXCL);
}

QString SignalsTest::errors()
{
    return QString::fromLocal8Bit(program->readAllStandardError());
}

void SignalsTest::endingSignalRestoresTheLine_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (shutdown, kill)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (logout)") << SIGHUP;
}

void SignalsTest::endingSignalRestoresTheLine()
{
    QFETCH(int, signalNumber);
    pty = std::make_unique<Pty>();
    const QString path = pty->path();
    RemoveLockFiles(path);
    const termios before = pty->attributes();

    QCOMPARE(start(), QByteArray("running"));
    waitForCycles(3);
    QVERIFY2(seen.count("ABC") >= 3,
             qPrintable(QStringLiteral("the sequence runs: the device read \"%1\"; %2").arg(Shown(seen), errors())));
    // While the program runs it holds the line: what the checks below see undone.
    QCOMPARE(ExclusiveHold(*pty), 1);
    QVERIFY2(!ExistingLockFiles(path).isEmpty(), "the running program has its lock file");
    QVERIFY2(!TermiosDifference(before, pty->attributes()).isEmpty(), "the running program has the line in raw mode");

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    while (program->state() != QProcess::NotRunning && sinceSignal.elapsed() < 5000) {
        program->waitForFinished(10);
        seen += pty->readQuiet(1, 5);
    }
    const qint64 endMs = sinceSignal.elapsed();
    QVERIFY2(program->state() == QProcess::NotRunning, "the program ends");
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(
        endMs < EndLimitMs,
        qPrintable(
            QStringLiteral("the program ended %1 ms after the signal, more than %2 ms").arg(endMs).arg(EndLimitMs)));
    seen += pty->readQuiet();

    // As found, less what would answer the device (echo, flow control) or alter a byte.
    const QString changed = TermiosDifference(QuietSettings(before), pty->attributes());
    QVERIFY2(changed.isEmpty(), qPrintable(QStringLiteral("the line's settings are given back: ") + changed));
    QCOMPARE(ExclusiveHold(*pty), 0);
    const QStringList locks = ExistingLockFiles(path);
    QVERIFY2(locks.isEmpty(), qPrintable(QStringLiteral("lock file left: ") + locks.join(u' ')));
    QVERIFY2(WholeMessagesInOrder(seen), qPrintable(QStringLiteral("the device read \"%1\"").arg(Shown(seen))));
    const QString told = errors();
    QVERIFY2(!told.contains(QLatin1String("attention")), qPrintable(told));
}

void SignalsTest::killedProgramLeavesThePortToItsNextStart()
{
    pty = std::make_unique<Pty>();
    const QString path = pty->path();
    RemoveLockFiles(path);
    // Root opens a line another open left exclusive; a user does not. Run as root, both
    // starts run as an ordinary user that owns the device, so the test sees what a user
    // sees.
    QStringList asUser;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() == 0 && !setpriv.isEmpty()) {
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY2(nobody, "the system has a user nobody");
        QCOMPARE(::chown(path.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid), 0);
        asUser = {setpriv, QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                  QStringLiteral("--clear-groups"), QStringLiteral("--")};
    }
    QCOMPARE(start(asUser), QByteArray("running"));
    waitForCycles(2);
    const qint64 killed = killProgram();
    QCOMPARE(program->exitStatus(), QProcess::CrashExit);
    QVERIFY2(!ExistingLockFiles(path).isEmpty(), "a killed program leaves its lock file");
    closeAsTheLastOpenerWould();
    // Nobody put the line's settings back: they stay as the killed program made them.
    const termios leftBehind = pty->attributes();

    // The same user starts the program again: the lock names a process that has ended.
    const QByteArray first = start(asUser);
    QVERIFY2(first == "running",
             qPrintable(QStringLiteral("the start after process %1 was killed: \"%2\" (the line left with c_iflag 0%3 "
                                       "c_cflag 0%4 c_lflag 0%5); %6")
                            .arg(killed)
                            .arg(QString::fromLocal8Bit(first))
                            .arg(leftBehind.c_iflag, 0, 8)
                            .arg(leftBehind.c_cflag, 0, 8)
                            .arg(leftBehind.c_lflag, 0, 8)
                            .arg(errors())));
    seen.clear();
    waitForCycles(2);
    QVERIFY2(seen.count("ABC") >= 2, qPrintable(QStringLiteral("the new start sends: \"%1\"").arg(Shown(seen))));

    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QVERIFY(program->waitForFinished(5000));
    QCOMPARE(program->exitCode(), 0);
    const QStringList locks = ExistingLockFiles(path);
    QVERIFY2(locks.isEmpty(), qPrintable(QStringLiteral("the new start's close leaves no lock: ") + locks.join(u' ')));
}

void SignalsTest::killedProgramAndANonRootUser()
{
    if (::geteuid() != 0)
        QSKIP("Starting the program as another user needs root.");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is not installed.");
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("This system has no dialout group.");

    pty = std::make_unique<Pty>();
    const QString path = pty->path();
    RemoveLockFiles(path);
    // The serial device as the system gives it: for root and the dialout group.
    const QByteArray node = path.toLocal8Bit();
    QCOMPARE(::chown(node.constData(), 0, dialout->gr_gid), 0);
    QCOMPARE(::chmod(node.constData(), 0660), 0);

    QCOMPARE(start(), QByteArray("running"));
    waitForCycles(2);
    const qint64 killed = killProgram();
    QVERIFY2(!ExistingLockFiles(path).isEmpty(), "a killed program leaves its lock file");
    closeAsTheLastOpenerWould();

    const QByteArray first = start({setpriv, QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                    QStringLiteral("--groups=dialout"), QStringLiteral("--")});
    if (first == "running") {
        qInfo("A user of the dialout group opens the port that a killed program of root's held.");
        QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
        QVERIFY(program->waitForFinished(5000));
        QCOMPARE(program->exitCode(), 0);
        return;
    }
    QVERIFY(program->waitForFinished(5000));
    const QString told = errors();
    QVERIFY2(first == "not connected",
             qPrintable(QStringLiteral("the start as nobody: \"%1\"; %2").arg(QString::fromLocal8Bit(first), told)));
    const QStringList details = told.split(u'\n').filter(QStringLiteral("attention detail: "));
    QVERIFY2(!details.isEmpty(), qPrintable(QStringLiteral("the failed Connect gives the system's reason: ") + told));
    const QString detail = details.join(u'\n');

    bool namesTheLock = false;
    for (const QString &lock : LockFilePaths(path))
        if (detail.contains(QStringLiteral("bloccato dal file ") + lock
                            + QStringLiteral(" del processo %1").arg(killed)))
            namesTheLock = true;
    const bool namesTheOpener = detail.contains(QLatin1String("aperto nel processo"));
    QVERIFY2(namesTheLock || namesTheOpener,
             qPrintable(QStringLiteral("the port did not open for nobody, and the reason names neither the lock "
                                       "file of process %1 nor a process with the port open: %2")
                            .arg(killed)
                            .arg(detail)));
    qInfo("The port did not open for nobody; the reason names %s: %s",
          namesTheLock ? "the stale lock file" : "the process holding it", qPrintable(detail));
}

void SignalsTest::aDiskThatDoesNotAnswerDoesNotHoldTheEnd()
{
    pty = std::make_unique<Pty>();
    RemoveLockFiles(pty->path());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("session.log"));
    // The session recorded while the program's writer is held inside a write.
    QCOMPARE(start({}, {QStringLiteral("--log"), log, QStringLiteral("--hold-writer")}), QByteArray("running"));
    const QByteArray received = QByteArray("from the device\r\n").repeated(50);
    pty->write(received);
    // Read by the program: its recording has the bytes once the line holds none of them.
    QElapsedTimer reading;
    reading.start();
    int queued = -1;
    while ((::ioctl(pty->portFd(), FIONREAD, &queued) != 0 || queued > 0) && reading.elapsed() < 10000)
        program->waitForFinished(10);
    QCOMPARE(queued, 0);

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    program->waitForFinished(int(HeldDiskWaitMs));
    const qint64 endMs = sinceSignal.elapsed();
    QVERIFY2(
        program->state() == QProcess::NotRunning,
        qPrintable(QStringLiteral("the program still runs %1 ms after SIGTERM: it waits for the disk").arg(endMs)));
    qInfo("The program ended %lld ms after SIGTERM", static_cast<long long>(endMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);

    const QString told = errors();
    // Its own lines, beside what Qt may say.
    QStringList lines;
    for (const QString &line : told.split(u'\n'))
        if (line.startsWith(QLatin1String("quendal: ")))
            lines << line;
    QVERIFY2(lines.size() == 2, qPrintable(told));
    // One receive entry or several, as the program's reads took them.
    static const QRegularExpression lostTail(
        QStringLiteral("^quendal: registrazione in (.*): (l'ultima voce|le ultime \\d+ voci) \\((\\d+) byte della "
                       "sessione\\) non (è stata scritta e va persa|sono state scritte e vanno perse)\\.$"));
    const QRegularExpressionMatch tail = lostTail.match(lines.first());
    QVERIFY2(tail.hasMatch(), qPrintable(told));
    QCOMPARE(tail.captured(1), log);
    QCOMPARE(tail.captured(3).toLongLong(), qlonglong(received.size()));
    QCOMPARE(lines.last(), QStringLiteral("quendal: il disco non risponde: il programma termina senza aspettarlo."));
    // Lost indeed: none of it reached the file.
    QCOMPARE(Contents(log), QByteArray());
    // The port was closed before the end stopped waiting for the disk.
    const QStringList locks = ExistingLockFiles(pty->path());
    QVERIFY2(locks.isEmpty(), qPrintable(QStringLiteral("lock file left: ") + locks.join(u' ')));
    QCOMPARE(ExclusiveHold(*pty), 0);
}

QTEST_GUILESS_MAIN(SignalsTest)
#include "signals_test.moc"
