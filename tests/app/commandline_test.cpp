// The program's command line, run as a process with no display at all (DISPLAY and
// WAYLAND_DISPLAY unset, no platform chosen): --help and --version answer on standard
// output with status 0 before any window is thought of; a wrong command line is told on
// standard error with status 2.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Runs the built program as a child process for each row of a table and compares its exit status
// and the start of its two output streams. answers_data() lists the rows; answers() makes a
// scratch folder, puts its path in place of the rows' placeholders and starts the program there.
// Status 1 stands for arguments that were accepted before the window failed to open, so good
// command lines are tested without a display. The other slots start the program themselves for raw
// byte names, a link of another user and the help text. The slots share no state.
class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    // The scratch folder does not exist yet when the rows are built, so they write %TMP% for it in
    // arguments and errors, and %CWD% in errors for the folder the program starts in. answers()
    // replaces both with the same path. The out column gets no replacement.
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        // In both text columns an empty string demands an empty stream; it does not mean that the
        // stream goes unchecked.
        QTest::addColumn<QString>("out"); // the start of standard output
        QTest::addColumn<QString>("err"); // the start of standard error

        // Only the first line of the help: the comparison is by prefix, and helpNamesEveryOption()
        // looks at the rest.
        const QString help = QStringLiteral("Uso: quendal [opzioni]\n");
        const QString version = QStringLiteral("quendal %1\n").arg(QStringLiteral(QUENDAL_VERSION));
        // Starts with a newline because it is the second line of an error, appended to the first.
        // Rows that leave it out compare only the beginning of the first line, and whatever
        // follows is free.
        const QString tryHelp = QStringLiteral("\nProva \"quendal --help\" per l'elenco delle opzioni.\n");
        QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << help << "";
        QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << help << "";
        QTest::newRow("--version") << QStringList{u"--version"_s} << 0 << version << "";
        QTest::newRow("-v") << QStringList{u"-v"_s} << 0 << version << "";
        // "fusion" must be taken as the value of -style: read on its own it would be an unexpected
        // argument, with status 2. -reverse takes no value, so --version after it still answers.
        QTest::newRow("Qt's own options pass")
            << QStringList{u"-style"_s, u"fusion"_s, u"-reverse"_s, u"--version"_s} << 0 << version << "";
        QTest::newRow("unknown long option")
            << QStringList{u"--bogus"_s} << 2 << "" << u"quendal: opzione sconosciuta: --bogus"_s + tryHelp;
        QTest::newRow("unknown short option")
            << QStringList{u"-x"_s} << 2 << "" << u"quendal: opzione sconosciuta: -x"_s + tryHelp;
        // The wrong option wins although --help comes first: nothing at all may appear on standard
        // output.
        QTest::newRow("unknown option beside --help") << QStringList{u"--help"_s, u"--bogus"_s} << 2 << ""
                                                      << u"quendal: opzione sconosciuta: --bogus"_s + tryHelp;
        QTest::newRow("an argument") << QStringList{u"/dev/ttyUSB0"_s} << 2 << ""
                                     << u"quendal: argomento inatteso: /dev/ttyUSB0"_s + tryHelp;
        QTest::newRow("a Qt option without its value")
            << QStringList{u"-platform"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo -platform"_s + tryHelp;
        QTest::newRow("a value for --version")
            << QStringList{u"--version=2"_s} << 2 << ""
            << u"quendal: riga di comando non valida: --version non vuole un valore"_s + tryHelp;
        // The error stops at the colon because the reason after it is not compared. No arguments
        // at all are a good command line, hence 1 and not 2.
        QTest::newRow("no display for the window") << QStringList{} << 1 << ""
                                                   << "quendal: impossibile aprire la finestra: ";
        QTest::newRow("--log needs its file")
            << QStringList{u"--log"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo --log"_s + tryHelp;
        QTest::newRow("--raw needs its file")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--raw"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo --raw"_s + tryHelp;
        QTest::newRow("--log twice") << QStringList{u"--log"_s, u"a.log"_s, u"--log"_s, u"b.log"_s} << 2 << ""
                                     << u"quendal: --log una volta sola"_s;
        // Both values are spelled alike here, and the message names the two options. The rows
        // further down that spell one file in two ways expect another message, which names the
        // files.
        QTest::newRow("--log and --raw into one file")
            << QStringList{u"--log"_s, u"%TMP%/a"_s, u"--raw"_s, u"%TMP%/a"_s} << 2 << ""
            << u"quendal: --log e --raw vogliono due file diversi"_s + tryHelp;
        QTest::newRow("--log and --raw together, then the window")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--raw"_s, u"%TMP%/b.bin"_s} << 1 << ""
            << "quendal: impossibile aprire la finestra: ";
        QTest::newRow("--csv needs its file")
            << QStringList{u"--csv"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo --csv"_s + tryHelp;
        QTest::newRow("--csv and --raw into one file")
            << QStringList{u"--csv"_s, u"%TMP%/a"_s, u"--raw"_s, u"%TMP%/a"_s} << 2 << ""
            << u"quendal: --csv e --raw vogliono due file diversi"_s + tryHelp;
        // The options are given as --csv, then --log, but the message names --log first: its order
        // does not follow the command line.
        QTest::newRow("--log and --csv into one file")
            << QStringList{u"--csv"_s, u"%TMP%/a"_s, u"--log"_s, u"%TMP%/a"_s} << 2 << ""
            << u"quendal: --log e --csv vogliono due file diversi"_s + tryHelp;
        QTest::newRow("--csv to a device") << QStringList{u"--csv"_s, u"/dev/null"_s} << 2 << ""
                                           << "quendal: /dev/null: è un dispositivo";
        QTest::newRow("--log, --csv and --raw together, then the window")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--csv"_s, u"%TMP%/a.csv"_s, u"--raw"_s, u"%TMP%/b.bin"_s}
            << 1 << ""
            << "quendal: impossibile aprire la finestra: ";
        QTest::newRow("--log to a device") << QStringList{u"--log"_s, u"/dev/null"_s} << 2 << ""
                                           << "quendal: /dev/null: è un dispositivo";
        // answers() makes "link" a symbolic link to a.log, the same file --log names here. The
        // complaint expected is about the link itself, not about one file used twice.
        QTest::newRow("--raw to a link, beside a good --log")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--raw"_s, u"%TMP%/link"_s} << 2 << ""
            << "quendal: %TMP%/link: è un collegamento simbolico";
        // The name is told in full, as the working folder, a slash and the name as typed, so the
        // dot stays in the message.
        QTest::newRow("--log to a relative name that is a folder") << QStringList{u"--log"_s, u"."_s} << 2 << ""
                                                                   << "quendal: %CWD%/.: è una cartella";
        QTest::newRow("--raw to a folder") << QStringList{u"--raw"_s, u"/tmp"_s} << 2 << ""
                                           << "quendal: /tmp: è una cartella";
        // A value that is an option is a value missing, not a file of that name.
        QTest::newRow("--raw, then --log for its file")
            << QStringList{u"--raw"_s, u"--log"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo --raw"_s + tryHelp;
        // --raw counts as an option here, not as the file of --log, so the complaint is about the
        // first option that lacks its value.
        QTest::newRow("--log, then --raw and its file")
            << QStringList{u"--log"_s, u"--raw"_s, u"%TMP%/b.bin"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo --log"_s + tryHelp;
        // The message repeats the option as it was typed, with one dash, and the missing value is
        // reported before the unknown option is.
        QTest::newRow("--raw, then an unknown option")
            << QStringList{u"-raw"_s, u"--bogus"_s} << 2 << ""
            << u"quendal: riga di comando non valida: manca il valore dopo -raw"_s + tryHelp;
        // Joined by =, the text is a value whatever it starts with. The relative name falls in the
        // scratch folder, which is the program's working folder.
        QTest::newRow("a file whose name starts with a dash, after =")
            << QStringList{u"--raw=-received.bin"_s} << 1 << ""
            << "quendal: impossibile aprire la finestra: ";
        // One file by two names: the second is refused, whatever the names.
        QTest::newRow("--log and --raw into one file, by ./")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--raw"_s, u"%TMP%/./a.log"_s} << 2 << ""
            << u"quendal: %TMP%/./a.log: è già il file di un'altra registrazione (%TMP%/a.log)"_s;
        QTest::newRow("--log and --raw into one file, by //")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--raw"_s, u"%TMP%//a.log"_s} << 2 << ""
            << u"quendal: %TMP%//a.log: è già il file di un'altra registrazione (%TMP%/a.log)"_s;
        // --raw comes first on the command line, yet it is its file that is refused and the file
        // of --log that is told as already taken: the order of the options does not decide which
        // one is kept.
        QTest::newRow("--log and --raw into one file, by a relative name")
            << QStringList{u"--raw"_s, u"./a.log"_s, u"--log"_s, u"%TMP%/a.log"_s} << 2 << ""
            << u"quendal: %CWD%/./a.log: è già il file di un'altra registrazione (%TMP%/a.log)"_s;
        // hard.log is a second name that answers() gives to held.log, which makes the link count
        // 2, the number in the message.
        QTest::newRow("a file with a hard link") << QStringList{u"--log"_s, u"%TMP%/hard.log"_s} << 2 << ""
                                                 << u"quendal: %TMP%/hard.log: ha altri nomi (2 collegamenti fisici)"_s;
        // The entry is neither a device, a folder nor a link, so the refusal has to come from the
        // file system it lies on, which the message names in brackets.
        QTest::newRow("the program's name in /proc") << QStringList{u"--raw"_s, u"/proc/self/comm"_s} << 2 << ""
                                                     << u"quendal: /proc/self/comm: è un file del sistema (proc)"_s;
        QTest::newRow("--log to a file, then the window") << QStringList{u"--log"_s, u"%TMP%/session.log"_s} << 1 << ""
                                                          << "quendal: impossibile aprire la finestra: ";
    }

    // Everything the rows refer to must exist before the process starts: the folder, the symbolic
    // link and the file with two names.
    void answers()
    {
        // Each QFETCH makes a local copy, so the replacements below change this run alone and not
        // the table.
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        // Removes the folder, and the files the program made in it, when the row ends, also when a
        // check fails and returns early.
        const QTemporaryDir scratch;
        arguments.replaceInStrings(QStringLiteral("%TMP%"), scratch.path());
        err.replace(QStringLiteral("%TMP%"), scratch.path());
        err.replace(QStringLiteral("%CWD%"), scratch.path());
        // A symbolic link may point at nothing: a.log does not exist at this moment.
        QFile::link(scratch.filePath(QStringLiteral("a.log")), scratch.filePath(QStringLiteral("link")));
        QFile held(scratch.filePath(QStringLiteral("held.log")));
        QVERIFY(held.open(QIODevice::WriteOnly));
        // A hard link, unlike the symbolic one above, needs its target to exist, so held.log is
        // created first. QFile::link() would make a symbolic link, hence the system call.
        QCOMPARE(::link(QFile::encodeName(held.fileName()).constData(),
                        QFile::encodeName(scratch.filePath(QStringLiteral("hard.log"))).constData()),
                 0);
        QProcess quendal;
        quendal.setWorkingDirectory(scratch.path());
        // Starts from the environment of the test, so that whatever else the program needs to run,
        // such as library paths, stays in place.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The suite itself may run with a platform set, which the child would inherit through the
        // copied environment.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
        quendal.setProcessEnvironment(environment);
        quendal.start(QStringLiteral(QUENDAL_BINARY), arguments);
        // False after ten seconds without an end, and also when the program could not be started;
        // errorString() tells which.
        QVERIFY2(quendal.waitForFinished(10000), qPrintable(quendal.errorString()));
        const QString told = QString::fromLocal8Bit(quendal.readAllStandardOutput());
        const QString complained = QString::fromLocal8Bit(quendal.readAllStandardError());

        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(quendal.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quendal.exitCode(), status);
        // Every string starts with the empty one, so startsWith() alone would accept any output
        // where none is expected.
        QVERIFY2(out.isEmpty() ? told.isEmpty() : told.startsWith(out), qPrintable(told));
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err), qPrintable(complained));
        // A window that cannot open is told in the program's single line; Qt's own text about
        // platforms must not come along with it.
        if (status == 1)
            QVERIFY2(complained.count(u'\n') == 1, qPrintable(QStringLiteral("one line only: ") + complained));
    }

    // The first name is accepted and its file created, hence status 1. The second lies in a folder
    // that does not exist, so the open fails with status 2, and the message shows the byte 0xFF as
    // the four characters \xFF.
    void nameKeptByteForByte()
    {
        // A name that is not UTF-8 reaches the open as it was given, and is told readably.
        const QTemporaryDir scratch;
        for (const auto &[name, status, err] :
             {std::tuple{QByteArray("\xff\xfe.log"), 1, QString()},
              {QByteArray("\xff/x.log"), 2, QStringLiteral("quendal: %1/\\xFF/x.log: ").arg(scratch.path())}}) {
            QProcess quendal;
            quendal.setWorkingDirectory(scratch.path());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
            QString escaped; // for printf: every byte in octal
            // Byte 0xFF becomes \377 and the dot \056. Three digits each time keep a digit that
            // follows from being read into the escape. The cast to uchar comes first because char
            // may be signed, and 0xFF would then turn into a huge number.
            for (const char byte : name)
                escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
            // The escaped name is plain ASCII, so it passes through QProcess unchanged, and printf
            // makes the bytes again inside the shell. exec then puts the program in the shell's
            // place, so the exit code read below is the program's own.
            environment.insert(QStringLiteral("NAME_ESCAPED"), escaped);
            quendal.setProcessEnvironment(environment);
            // The shell hands the bytes over as they are; QProcess would encode a QString.
            quendal.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --log \"$(printf \"$NAME_ESCAPED\")\""),
                           QStringLiteral(QUENDAL_BINARY)});
            QVERIFY(quendal.waitForFinished(10000));
            const QString complained = QString::fromLocal8Bit(quendal.readAllStandardError());
            QCOMPARE(quendal.exitCode(), status);
            if (status == 1) {
                // Built as bytes and looked up with access(), since a QString could not carry this
                // name faithfully.
                const QByteArray made = QFile::encodeName(scratch.path()) + '/' + name;
                // The file is there although the window never opened: it is opened before the
                // window is tried.
                QVERIFY2(::access(made.constData(), F_OK) == 0, qPrintable(complained));
                // Removed by its raw name here, not left to the folder's cleanup, which handles
                // names as QString.
                QCOMPARE(::unlink(made.constData()), 0);
            } else {
                QVERIFY2(complained.startsWith(err), qPrintable(complained));
            }
        }
    }

    void wayThroughAnotherUsersLink()
    {
        // Another user links root's private folder into a folder all may write to: neither
        // the file there nor a new one is written through the link.
        if (::geteuid() != 0)
            QSKIP("Giving a link to another user takes root (chown); run the suite as root for this case.");
        const QTemporaryDir scratch;
        const QByteArray folder = QFile::encodeName(scratch.path());
        QCOMPARE(::mkdir(folder + "/private", 0700), 0);
        QFile target(scratch.filePath(QStringLiteral("private/target")));
        // Opening for writing creates the file, and it stays empty: the last check relies on its
        // size being 0.
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        QCOMPARE(::mkdir(folder + "/shared", 0700), 0);
        // A separate chmod, because the umask cuts the mode given to mkdir. 01777 is writable by
        // all with the sticky bit, as /tmp usually is.
        QCOMPARE(::chmod(folder + "/shared", 01777), 0);
        QCOMPARE(::symlink(folder + "/private", folder + "/shared/sub"), 0);
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // private folder. 65534 must be the id of nobody on the machine, as the expected message
        // names that user.
        QCOMPARE(::lchown(folder + "/shared/sub", 65534, 65534), 0);
        for (const char *option : {"--raw", "--log"}) {
            QProcess quendal;
            // The offscreen platform lets a window open, so a run that accepted the file would go
            // on running and fail at the ten second wait.
            quendal.start(QStringLiteral(QUENDAL_BINARY),
                          {QLatin1String(option), scratch.filePath(QStringLiteral("shared/sub/target")),
                           QStringLiteral("-platform"), QStringLiteral("offscreen")});
            QVERIFY(quendal.waitForFinished(10000));
            QCOMPARE(quendal.exitCode(), 2);
            QVERIFY(QString::fromLocal8Bit(quendal.readAllStandardError())
                        .startsWith(QStringLiteral("quendal: %1/shared/sub/target: passa per %1/shared/sub, un "
                                                   "collegamento simbolico di un altro utente (nobody)")
                                        .arg(scratch.path())));
        }
        // The folder still holds its one file: nothing was created beside it through the link.
        QCOMPARE(QDir(scratch.filePath(QStringLiteral("private"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{QStringLiteral("target")});
        QCOMPARE(QFileInfo(target).size(), 0);
    }

    void helpNamesEveryOption()
    {
        QProcess quendal;
        quendal.start(QStringLiteral(QUENDAL_BINARY), {QStringLiteral("--help")});
        QVERIFY(quendal.waitForFinished(10000));
        const QString help = QString::fromLocal8Bit(quendal.readAllStandardOutput());
        // Options with a value are looked for together with the word FILE, so the help has to show
        // that they take one. A failure prints the option that is missing.
        for (const char *option :
             {"-h, --help", "-v, --version", "--log FILE", "--csv FILE", "--raw FILE", "-platform", "-style"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }
};

// No QGuiApplication is created, so the test itself runs without a display, as its child processes
// do.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
