// The program's command line, run as a process with no display at all (DISPLAY and
// WAYLAND_DISPLAY unset, no platform chosen): --help and --version answer on standard
// output with status 0 before any window is thought of; a wrong command line is told on
// standard error with status 2.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // the start of standard output
        QTest::addColumn<QString>("err"); // the start of standard error

        const QString help = QStringLiteral("Uso: quendal [opzioni]\n");
        const QString version = QStringLiteral("quendal %1\n").arg(QStringLiteral(QUENDAL_VERSION));
        const QString tryHelp = QStringLiteral("\nProva \"quendal --help\" per l'elenco delle opzioni.\n");
        QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << help << "";
        QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << help << "";
        QTest::newRow("--version") << QStringList{u"--version"_s} << 0 << version << "";
        QTest::newRow("-v") << QStringList{u"-v"_s} << 0 << version << "";
        QTest::newRow("Qt's own options pass")
            << QStringList{u"-style"_s, u"fusion"_s, u"-reverse"_s, u"--version"_s} << 0 << version << "";
        QTest::newRow("unknown long option")
            << QStringList{u"--bogus"_s} << 2 << "" << u"quendal: opzione sconosciuta: --bogus"_s + tryHelp;
        QTest::newRow("unknown short option")
            << QStringList{u"-x"_s} << 2 << "" << u"quendal: opzione sconosciuta: -x"_s + tryHelp;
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
        QTest::newRow("--raw to a link, beside a good --log")
            << QStringList{u"--log"_s, u"%TMP%/a.log"_s, u"--raw"_s, u"%TMP%/link"_s} << 2 << ""
            << "quendal: %TMP%/link: è un collegamento simbolico";
        QTest::newRow("--log to a relative name that is a folder") << QStringList{u"--log"_s, u"."_s} << 2 << ""
                                                                   << "quendal: %CWD%/.: è una cartella";
        QTest::newRow("--raw to a folder") << QStringList{u"--raw"_s, u"/tmp"_s} << 2 << ""
                                           << "quendal: /tmp: è una cartella";
        QTest::newRow("--log to a file, then the window") << QStringList{u"--log"_s, u"%TMP%/session.log"_s} << 1 << ""
                                                          << "quendal: impossibile aprire la finestra: ";
    }

    void answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        const QTemporaryDir scratch;
        arguments.replaceInStrings(QStringLiteral("%TMP%"), scratch.path());
        err.replace(QStringLiteral("%TMP%"), scratch.path());
        err.replace(QStringLiteral("%CWD%"), QDir::currentPath());
        QFile::link(scratch.filePath(QStringLiteral("a.log")), scratch.filePath(QStringLiteral("link")));
        QProcess quendal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
        quendal.setProcessEnvironment(environment);
        quendal.start(QStringLiteral(QUENDAL_BINARY), arguments);
        QVERIFY2(quendal.waitForFinished(10000), qPrintable(quendal.errorString()));
        const QString told = QString::fromLocal8Bit(quendal.readAllStandardOutput());
        const QString complained = QString::fromLocal8Bit(quendal.readAllStandardError());

        QCOMPARE(quendal.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quendal.exitCode(), status);
        QVERIFY2(out.isEmpty() ? told.isEmpty() : told.startsWith(out), qPrintable(told));
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err), qPrintable(complained));
        if (status == 1)
            QVERIFY2(complained.count(u'\n') == 1, qPrintable(QStringLiteral("one line only: ") + complained));
    }

    void helpNamesEveryOption()
    {
        QProcess quendal;
        quendal.start(QStringLiteral(QUENDAL_BINARY), {QStringLiteral("--help")});
        QVERIFY(quendal.waitForFinished(10000));
        const QString help = QString::fromLocal8Bit(quendal.readAllStandardOutput());
        for (const char *option :
             {"-h, --help", "-v, --version", "--log FILE", "--csv FILE", "--raw FILE", "-platform", "-style"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
