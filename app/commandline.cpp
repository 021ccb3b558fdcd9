// The command line through QCommandLineParser, with Qt's own options declared so that
// they pass; the help text is the program's own, in Italian.
#include "app/commandline.h"

#include "sessionlog/logfile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <optional>

#ifndef QUENDAL_VERSION
// Used when the build defines no version of its own; --version then answers "quendal 0".
#define QUENDAL_VERSION "0"
#endif

namespace {

// Options QGuiApplication and QApplication read themselves, with a value or without.
const char *const QtOptionsWithValue[] = {"platform",        "platformpluginpath", "platformtheme", "plugin",
                                          "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
                                          "display",         "geometry",           "style",         "stylesheet",
                                          "qmljsdebugger"};
// These take no value. The list a name is in decides how the word after it is read: were
// "platform" here, the xcb of "-platform xcb" would count as a positional argument and be refused.
const char *const QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The options that name a file to record to, and where the answer keeps it.
struct FileOption
{
    // Without dashes, since ReadFiles strips them from the argument before comparing.
    const char *name;
    // A pointer to member, so that one piece of code in ReadFiles can fill whichever field of the
    // answer the option stands for.
    QByteArray CommandLineAnswer::*to;
};
// An entry added here is read, declared to the parser and compared with the other files by the
// loops below; only HelpText() needs its own lines. The order is also the order in which two
// clashing options are named.
const FileOption FileOptions[] = {
    {"log", &CommandLineAnswer::logTo}, {"csv", &CommandLineAnswer::csvTo}, {"raw", &CommandLineAnswer::rawTo}};

// Written by hand: the options are declared to the parser without descriptions, so a change to
// them has to be repeated here.
QString HelpText()
{
    return QStringLiteral("Uso: quendal [opzioni]\n"
                          "\n"
                          "Terminale seriale: spedisce a un dispositivo, su una linea seriale (RS-232),\n"
                          "esattamente i byte composti, mostrati come caratteri e come codici decimali, e\n"
                          "mostra allo stesso modo quelli che arrivano, con la traccia esadecimale di ogni byte.\n"
                          "\n"
                          "Opzioni:\n"
                          "  -h, --help       mostra questo aiuto ed esce\n"
                          "  -v, --version    mostra la versione ed esce\n"
                          "  --log FILE       registra la sessione in FILE dall'avvio: ogni invio e ogni\n"
                          "                   ricezione della traccia, con l'ora al microsecondo\n"
                          "  --csv FILE       registra la sessione in FILE dall'avvio come tabella CSV per\n"
                          "                   i fogli di calcolo: una riga per evento, con ora, tipo,\n"
                          "                   numero di byte, byte in esadecimale e caratteri\n"
                          "  --raw FILE       registra in FILE dall'avvio i soli byte ricevuti, così come\n"
                          "                   arrivano\n"
                          "                   (--log, --csv e --raw insieme: ognuno nel suo file)\n"
                          "\n"
                          "Accetta anche le opzioni di Qt, come -platform NOME, -style NOME, -reverse.\n"
                          "Il manuale: man quendal\n");
}

// An option's name as the user wrote it, dashes and all.
QString AsTyped(const QStringList &arguments, const QString &name)
{
    // The parser names an unknown option without dashes or value, so each argument is stripped the
    // same way to find it: "-foo=3" gives written "-foo" and bare "foo".
    for (const QString &argument : arguments.mid(1)) {
        QString written = argument.section(u'=', 0, 0);
        QString bare = written;
        while (bare.startsWith(u'-'))
            bare.remove(0, 1);
        // The dash is required because a plain word may equal the name: with "quendal foo --foo"
        // the first is passed over and "--foo" is returned.
        if (bare == name && written.startsWith(u'-'))
            return written;
    }
    return QStringLiteral("--") + name;
}

// An answer that ends the program at once.
CommandLineAnswer Ending(int status, QString out, QString err)
{
    // Starts from a new answer, so file names already read are not carried into one that ends the
    // program.
    CommandLineAnswer answer;
    answer.run = false;
    answer.status = status;
    answer.out = std::move(out);
    answer.err = std::move(err);
    return answer;
}

// An option that wants a value, given last without one, or a flag given one: told in
// Italian, as the parser tells it only in English.
std::optional<QString> ValueProblem(const QStringList &arguments, const QStringList &withValue,
                                    const QStringList &flags)
{
    // Called once the parser has failed without an unknown option, so this only looks for the
    // argument to blame. It starts at 1 to pass over the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // After a bare "--" the parser takes everything as positional, so nothing there can lack a
        // value.
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(u'-'))
            continue;
        QString bare = argument.section(u'=', 0, 0);
        const QString written = bare;
        while (bare.startsWith(u'-'))
            bare.remove(0, 1);
        const bool valueGiven = argument.contains(u'=');
        if (withValue.contains(bare) && !valueGiven) {
            // Only the last argument can lack its value, because any word that follows is taken as
            // the value: "quendal -platform" is told, while "quendal -platform -style" is not.
            if (i + 1 == arguments.size())
                return QStringLiteral("manca il valore dopo %1").arg(written);
            ++i; // the value, whatever it looks like
        } else if (flags.contains(bare) && valueGiven) {
            // For example "--help=1" or "-sync=x".
            return QStringLiteral("%1 non vuole un valore").arg(written);
        }
    }
    // No cause found here; the caller then shows the parser's own text.
    return std::nullopt;
}

// The files of FileOptions, as given ("--log FILE" or "--log=FILE"), kept byte for byte
// (a name need not be UTF-8). A value given apart that is an option ("--raw --log") is a
// value missing: a file whose name starts with "-" is given as "--raw=-name" or "./-name".
std::optional<QString> ReadFiles(const QList<QByteArray> &arguments, const QStringList &qtWithValue,
                                 CommandLineAnswer &answer)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        if (argument == "--")
            break;
        if (!argument.startsWith('-'))
            continue;
        // Split at the first equals sign only, so a file name may hold others: "--log=a=b" gives
        // "--log" and the value "a=b".
        const qsizetype equals = argument.indexOf('=');
        const QByteArray written = equals < 0 ? argument : argument.left(equals);
        QByteArray bare = written;
        while (bare.startsWith('-'))
            bare.remove(0, 1);
        const FileOption *file = std::find_if(std::begin(FileOptions), std::end(FileOptions),
                                              [&bare](const FileOption &option) { return bare == option.name; });
        if (file == std::end(FileOptions)) {
            // The value of a Qt option must be stepped over, or "-qwindowtitle --log" would be
            // read as a --log without a file. With an equals sign the value is in the same
            // argument and there is nothing to skip.
            if (equals < 0 && qtWithValue.contains(QString::fromLatin1(bare)))
                ++i; // the value, whatever it looks like
            continue;
        }
        // The message about a missing value repeats the user's own spelling, such as "-log"; the
        // later ones use the full "--log".
        const QString typed = QString::fromLocal8Bit(written);
        const QString option = QStringLiteral("--") + QLatin1String(file->name);
        QByteArray value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else {
            // A lone "-" is one character long and so passes as a value.
            const bool missing = i + 1 == arguments.size()
                || (arguments[i + 1].startsWith('-') && arguments[i + 1].size() > 1);
            if (missing)
                return QStringLiteral("riga di comando non valida: manca il valore dopo %1").arg(typed);
            value = arguments[++i];
        }
        QByteArray &to = answer.*(file->to);
        // An empty field means the option has not been given yet. That holds because an empty
        // value is refused just below, before it could be stored.
        if (!to.isEmpty())
            return QStringLiteral("%1 una volta sola: un file di ogni tipo").arg(option);
        if (value.isEmpty())
            return QStringLiteral("%1 vuole il nome di un file").arg(option);
        to = value;
    }
    // Comparing addresses within the array takes each pair once and never an option with itself:
    // log with csv, log with raw, csv with raw. The names go through AbsoluteLogName first, so the
    // comparison does not rest on the spelling given.
    for (const FileOption &one : FileOptions)
        for (const FileOption &other : FileOptions)
            if (&one < &other && !(answer.*(one.to)).isEmpty()
                && AbsoluteLogName(answer.*(one.to)) == AbsoluteLogName(answer.*(other.to)))
                return QStringLiteral("--%1 e --%2 vogliono due file diversi")
                    .arg(QLatin1String(one.name), QLatin1String(other.name));
    return std::nullopt;
}

CommandLineAnswer WrongCommandLine(const QString &what)
{
    // Status 2 and standard error set a wrong command line apart from --help and --version, which
    // end with 0 and write to standard output.
    return Ending(2, {},
                  QStringLiteral("quendal: %1\nProva \"quendal --help\" per l'elenco delle opzioni.\n").arg(what));
}

} // namespace

// Carries no line end; --version adds it when printing.
QString VersionText()
{
    return QStringLiteral("quendal ") + QLatin1String(QUENDAL_VERSION);
}

CommandLineAnswer ReadCommandLine(const QList<QByteArray> &given)
{
    // A decoded copy for the parser and the messages. Decoding can lose bytes that are not valid
    // in the locale's encoding, so the file names are taken from `given` instead.
    QStringList arguments;
    for (const QByteArray &argument : given)
        arguments << QString::fromLocal8Bit(argument);
    QStringList qtWithValue;
    for (const char *name : QtOptionsWithValue)
        qtWithValue << QLatin1String(name);
    CommandLineAnswer answer;
    // Runs before the parser, so a wrong file option wins even over --help: "quendal --help --log"
    // ends with status 2.
    if (const std::optional<QString> problem = ReadFiles(given, qtWithValue, answer))
        return WrongCommandLine(*problem);

    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform); -h and -v are read the same way.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    // The value name "FILE" makes the parser expect a value; without one the option would be a
    // flag. The values it reads are not used, as ReadFiles has already stored them.
    for (const FileOption &file : FileOptions)
        parser.addOption(QCommandLineOption(QLatin1String(file.name), QString(), QStringLiteral("FILE")));
    for (const char *name : QtOptionsWithValue)
        parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
    for (const char *name : QtFlags)
        parser.addOption(QCommandLineOption(QLatin1String(name)));

    // parse() only reports failure, whereas process() would print its own message and exit.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // Unknown names are told first, since ValueProblem judges only the names in its two lists.
        if (!unknown.isEmpty())
            return WrongCommandLine(QStringLiteral("opzione sconosciuta: %1").arg(AsTyped(arguments, unknown.first())));
        QStringList withValue = qtWithValue;
        for (const FileOption &file : FileOptions)
            withValue << QLatin1String(file.name);
        QStringList flags{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("v"), QStringLiteral("version")};
        for (const char *name : QtFlags)
            flags << QLatin1String(name);
        if (const std::optional<QString> problem = ValueProblem(arguments, withValue, flags))
            return WrongCommandLine(QStringLiteral("riga di comando non valida: %1").arg(*problem));
        return WrongCommandLine(QStringLiteral("riga di comando non valida: %1").arg(parser.errorText()));
    }
    // Checked before help and version, so "quendal foo --help" is refused rather than answered.
    if (!parser.positionalArguments().isEmpty())
        return WrongCommandLine(QStringLiteral("argomento inatteso: %1").arg(parser.positionalArguments().first()));
    // With both --help and --version, help is the one answered.
    if (parser.isSet(help))
        return Ending(0, HelpText(), {});
    if (parser.isSet(version))
        return Ending(0, VersionText() + u'\n', {});
    // Still has run true and status 0, with whatever file names ReadFiles stored.
    return answer;
}
