#pragma once
// The program's command line, read before the application object exists, so that --help
// and --version answer without a display.
//
//   quendal [-h | --help] [-v | --version] [--log FILE] [--csv FILE] [--raw FILE]
//           [Qt's own options: -platform NAME, -style NAME, ...]
//
// Qt's own options are known here only to be passed on, to the application object.

#include <QByteArray>
#include <QList>
#include <QString>

struct CommandLineAnswer
{
    bool run = true; // start the window; otherwise end at once with `status`
    int status = 0; // 0 after --help or --version, 2 for a command line that is wrong
    QString out; // for standard output
    QString err; // for standard error
    // Record the session from the start: to `logTo` as a timed log, to `csvTo` as a table,
    // to `rawTo` the received bytes alone; any of them, or none. The names as they were
    // given, byte for byte, as the system names files.
    QByteArray logTo;
    QByteArray csvTo;
    QByteArray rawTo;
};

// `arguments` as main() has them (argv), the program's name first.
CommandLineAnswer ReadCommandLine(const QList<QByteArray> &arguments);

// "quendal 1.0.0".
QString VersionText();
