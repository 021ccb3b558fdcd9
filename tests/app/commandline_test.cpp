// The program's command line, run as a process with no display at all (DISPLAY and
// WAYLAND_DISPLAY unset, no platform chosen): --help and --version answer on standard
// output with status 0 before any window is thought of; a wrong command line is told on
// standard error with status 2.

#include <QProcess>
#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");   // the start of standard output
        QTest::addColumn<QString>("err");   // the start of standard error

        const QString help = QStringLiteral("Uso: quendal [opzioni]\n");
        const QString version = QStringLiteral("quendal %1\n").arg(QStringLiteral(QUENDAL_VERSION));
        const QString tryHelp = QStringLiteral("\nProva \"quendal --help\" per l'elenco delle opzioni.\n");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << "";
        QTest::newRow("Qt's own options pass") << QStringList{"-style", "fusion", "-reverse", "--version"} << 0
                                               << version << "";
        QTest::newRow("unknown long option") << QStringList{"--bogus"} << 2 << ""
                                             << "quendal: opzione sconosciuta: --bogus" + tryHelp;
        QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << ""
                                              << "quendal: opzione sconosciuta: -x" + tryHelp;
        QTest::newRow("unknown option beside --help") << QStringList{"--help", "--bogus"} << 2 << ""
                                                      << "quendal: opzione sconosciuta: --bogus" + tryHelp;
        QTest::newRow("an argument") << QStringList{"/dev/ttyUSB0"} << 2 << ""
                                     << "quendal: argomento inatteso: /dev/ttyUSB0" + tryHelp;
        QTest::newRow("a Qt option without its value") << QStringList{"-platform"} << 2 << ""
                                                        << "quendal: riga di comando non valida: ";
        QTest::newRow("a value for --version") << QStringList{"--version=2"} << 2 << ""
                                               << "quendal: riga di comando non valida: ";
        QTest::newRow("no display for the window") << QStringList{} << 1 << ""
                                                   << "quendal: impossibile aprire la finestra: ";
    }

    void answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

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
        for (const char *option : {"-h, --help", "-v, --version", "-platform", "-style"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
