// The session log: its lines, the files it accepts, and a recording read back from the
// file while a writer thread of the test's own does the writes.
#include "sessionlog/csvformat.h"
#include "sessionlog/logfile.h"
#include "sessionlog/logformat.h"
#include "sessionlog/logpath.h"
#include "sessionlog/sessionlog.h"
#include "tests/support/files.h"
#include "tests/support/pty.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Tasks run one at a time on a thread, in order, as the program's writer runs them.
class TaskThread
{
public:
    // The thread starts running run() as soon as thread_ is constructed. Members are constructed
    // in the order of their declaration, so the mutex, the condition, the queue and the flag must
    // all stand before thread_; moved after it, they could be used by run() before they exist.
    TaskThread() : thread_([this] { run(); }) {}
    // Ends the thread only once the queue is drained: the flag is set under the mutex, the thread
    // is woken, and run() returns when it finds nothing left. Tasks posted before the destructor
    // have therefore all run when join() comes back, which is what lets a test read the file right
    // after the scope closes.
    ~TaskThread()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    // Queues the task and returns without waiting for it. The notification comes after the lock is
    // released, so the woken thread need not wait for the caller to let go of the mutex.
    void post(std::function<void()> task)
    {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }
    // The returned function holds a bare pointer to this object, so the TaskThread must outlive
    // the log it is given to. The tests declare the writer before the SessionLog for that reason:
    // locals are destroyed in reverse order, so the log can still post during its own destruction.
    SessionLog::Post poster()
    {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The condition is tested before the first sleep and after each wake, so a task posted
            // before the thread got here is not missed and a spurious wake does nothing.
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // An empty queue past the wait can only mean stopping_. When both hold, a stop and
            // tasks still queued, the loop goes on until the queue is empty.
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // The task runs without the mutex, so another thread can post while a slow write is
            // under way, and a task that posts a further one does not deadlock on a mutex that is
            // not recursive.
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    // Guarded by mutex_, like the queue. It is a request to finish, not to abandon: run() looks at
    // the queue first.
    bool stopping_ = false;
    std::thread thread_;
};

// The cells of a CSV text row by row, as RFC 4180 reads them, each row ended by
// `rowEnd`; none where the text breaks a rule (a quote inside a bare cell, a quoted cell
// with more after its closing quote, a line end inside a bare cell, no end on the last row).
std::optional<QList<QStringList>> CsvCells(const QByteArray &csv, QStringView rowEnd = u"\r\n")
{
    // The text is read as UTF-16 characters, not bytes, so `at` and the cells' sizes count
    // characters; the tests compare these with counts of logged bytes.
    const QString text = QString::fromUtf8(csv);
    QList<QStringList> rows;
    QStringList row;
    qsizetype at = 0;
    // Each pass reads one cell and then either a comma, which keeps the row open, or a row end,
    // which closes it. An empty text yields an empty list, not a failure, and a bare row end
    // yields a row with one empty cell.
    while (at < text.size()) {
        QString cell;
        if (text[at] == u'"') {
            // The first ++at steps over the opening quote. Commas and line ends inside the quotes
            // are plain content here; reaching the end of the text first means that the quote was
            // never closed.
            for (++at;; ++at) {
                if (at >= text.size())
                    return std::nullopt;
                if (text[at] == u'"') {
                    // Two quotes in a row stand for one. In "a""b" the first of the pair adds a
                    // quote to the cell, the inner ++at skips its twin and the loop's own ++at
                    // goes on to b, giving a"b.
                    if (at + 1 < text.size() && text[at + 1] == u'"') {
                        cell += u'"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                cell += text[at];
            }
        } else {
            // A bare cell ends before a comma or a full row end. With the default "\r\n" a CR or
            // LF on its own does not match rowEnd, so it reaches the check inside the loop and
            // fails the text.
            while (at < text.size() && text[at] != u',' && !QStringView(text).sliced(at).startsWith(rowEnd)) {
                if (text[at] == u'"' || text[at] == u'\r' || text[at] == u'\n')
                    return std::nullopt;
                cell += text[at++];
            }
        }
        row << cell;
        // After the comma another cell is due, an empty one included: "a,\r\n" gives the two cells
        // "a" and "". If the text stops at the comma the loop ends with the row still open, and
        // the check after it refuses the text.
        if (at < text.size() && text[at] == u',') {
            ++at;
            continue;
        }
        // This one test catches both a quoted cell followed by something other than a comma, as in
        // "a"b, and a last row without its end.
        if (!QStringView(text).sliced(at).startsWith(rowEnd))
            return std::nullopt;
        at += rowEnd.size();
        rows << row;
        row.clear();
    }
    // Cells are left over only when the text ended just after a comma; finished rows were cleared
    // when they were stored.
    if (!row.isEmpty())
        return std::nullopt;
    return rows;
}

// Runs the tasks a held writer was given, in order; true.
bool RunHeld(std::deque<std::function<void()>> &held)
{
    // Each task is taken off the queue before it runs, so one that adds to the same queue does no
    // harm, and what it adds is run too. The constant result lets the call stand inside a
    // QTRY_VERIFY condition, which then runs newly held tasks at each poll.
    while (!held.empty()) {
        const std::function<void()> task = std::move(held.front());
        held.pop_front();
        task();
    }
    return true;
}

// Sets the zone for the whole process, or goes back to the system's when zone is null. tzset()
// makes the C library read TZ again; without it a zone converted earlier could stay in force.
void SetTimeZone(const char *zone)
{
    if (zone)
        ::setenv("TZ", zone, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace

// Makes the type known to Qt's meta-type system, so that a LogEntry can be a column of a data
// table and be fetched again. The macro has to stand at global scope, outside the unnamed
// namespaces around it.
Q_DECLARE_METATYPE(LogEntry)

class SessionLogTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each row of each test, also after a failed check has returned
    // early, so a zone set by one test does not reach the times of the next.
    void cleanup() { SetTimeZone(nullptr); }

    void timeText_data();
    void timeText();
    void lines_data();
    void lines();
    void forgedLineStaysInsideItsEntry();
    void csvRows();
    void csvRowOfEveryByteStaysOneRow();
    void kindByName_data();
    void kindByName();

    void opensOnlyOnesOwnFile_data();
    void opensOnlyOnesOwnFile();
    void wayToTheFile_data();
    void wayToTheFile();
    void nameKeptByteForByte();
    void relativeNameOnceItsFolderIsGone();
    void readableName_data();
    void readableName();
    void fileSwappedAfterTheOpenIsNotWritten();
    void appendsAndKeepsWhatTheFileHeld();

    void recordingReadsBackEntryForEntry_data();
    void recordingReadsBackEntryForEntry();
    void fileThatRefusesStopsTheRecordingOnce_data();
    void fileThatRefusesStopsTheRecordingOnce();
    void unwrittenTailIsCounted_data();
    void unwrittenTailIsCounted();
    void waitingEntryKeepsOnlyItsBytes();
    void entriesGoToTheWriterTogether();
    void csvHeaderOnlyInAnEmptyFile();
    void csvOpensInColumns_data();
    void csvOpensInColumns();
};

// The two instants lie on either side of the summer-time change, so Rome shows +01:00 for one and
// +02:00 for the other. The microseconds include 0 and 7, which must be padded to six digits: 7
// reads .000007.
void SessionLogTest::timeText_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<QByteArray>("text");
    // 2026-12-25 21:41:05 UTC and 2026-07-01 12:00:00 UTC.
    const qint64 winter = 1798234865;
    const qint64 summer = 1782907200;
    QTest::newRow("UTC") << QByteArray("UTC0") << winter << 123456 << QByteArray("2026-12-25T21:41:05.123456+00:00");
    QTest::newRow("Rome in winter") << QByteArray("Europe/Rome") << winter << 7
                                    << QByteArray("2026-12-25T22:41:05.000007+01:00");
    QTest::newRow("Rome in summer") << QByteArray("Europe/Rome") << summer << 999999
                                    << QByteArray("2026-07-01T14:00:00.999999+02:00");
    QTest::newRow("west of UTC") << QByteArray("America/New_York") << winter << 0
                                 << QByteArray("2026-12-25T16:41:05.000000-05:00");
    // An offset that is not a whole hour and also moves the date: 21:41:05 plus 5 h 30 min is
    // 27:11:05, that is 03:11:05 on the 26th.
    QTest::newRow("half an hour") << QByteArray("Asia/Kolkata") << winter << 500000
                                  << QByteArray("2026-12-26T03:11:05.500000+05:30");
}

void SessionLogTest::timeText()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, seconds);
    QFETCH(int, microseconds);
    QFETCH(QByteArray, text);
    // Only names with a slash are looked up in the zone files. "UTC0" is a complete POSIX rule in
    // itself and works without them, so that row runs everywhere. An unknown zone would silently
    // be taken as UTC, hence the skip rather than a misleading failure.
    if (zone.contains('/') && !QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("The system's time-zone data (tzdata) is not installed.");
    SetTimeZone(zone.constData());
    QCOMPARE(LogTimeText(seconds, microseconds), text);
}

namespace {

// The entry at 2026-12-25T21:41:05.000001 UTC.
LogEntry AtChristmas(LogEntry entry)
{
    // The entry makers stamp the current time, which no fixed text could match; overwriting both
    // parts makes the rows repeatable. This is the same second as the winter instant of
    // timeText_data(), here with a microsecond of 1.
    entry.seconds = 1798234865;
    entry.microseconds = 1;
    return entry;
}

} // namespace

// Each row pairs an entry with its exact line: time, kind, count, and then by kind either hex and
// characters, or text. Sent bytes are joined by commas ("41,42"), while received ones each have a
// comma before them (",4F,0D"); an entry without bytes shows "-" in the hex column. In the
// characters column a byte that is not printable ASCII becomes a dot.
void SessionLogTest::lines_data()
{
    QTest::addColumn<LogEntry>("entry");
    QTest::addColumn<QByteArray>("line");
    const QByteArray at = "2026-12-25T21:41:05.000001+00:00";
    QTest::newRow("sent") << LogEntryNow(LogDirection::Sent, "AB") << at + " TX 2 41,42 |AB|\n";
    // Five bytes, O, CR, 0xFF, space and K, given with an explicit length. The space stays a
    // space, while CR and 0xFF both turn into dots, so only the hex column tells them apart.
    QTest::newRow("received, a control and a high byte")
        << LogEntryNow(LogDirection::Received, QByteArray("O\r\xff K", 5)) << at + " RX 5 ,4F,0D,FF,20,4B |O.. K|\n";
    QTest::newRow("sent nothing") << LogEntryNow(LogDirection::Sent, {}) << at + " TX 0 - ||\n";
    QTest::newRow("received a zero") << LogEntryNow(LogDirection::Received, QByteArray(1, '\0'))
                                     << at + " RX 1 ,00 |.|\n";
    QTest::newRow("not sent") << UnsentLogEntryNow(17) << at + " NS 17 - ||\n";
    // Neither can end the characters column; the hex column keeps them.
    QTest::newRow("a bar and a backslash")
        << LogEntryNow(LogDirection::Received, "a|b\\") << at + " RX 4 ,61,7C,62,5C |a.b.|\n";
    QTest::newRow("at most so many not sent") << UnsentLogEntryNow(400, true) << at + " NP 400 - ||\n";
    QTest::newRow("sent after the Close") << SentAfterCloseLogEntryNow(70) << at + " PD 70 - ||\n";
    QTest::newRow("at most so many sent after the Close")
        << SentAfterCloseLogEntryNow(4104, true) << at + " PP 4104 - ||\n";
    QTest::newRow("the settings the driver keeps")
        << SettingsKeptLogEntryNow(QStringLiteral("Impostazioni diverse dalle richieste : parità N invece di M"))
        << at + " IM " + QStringLiteral("Impostazioni diverse dalle richieste : parità N invece di M").toUtf8() + "\n";
    // What the line said besides bytes: its own kind, each kind's count, no bytes; every
    // kind a count of its own, so that one told as another shows.
    QTest::newRow("line errors, each kind its own count")
        << LineErrorsLogEntryNow({.parity = 1, .framing = 2, .parityOrFraming = 3, .breaks = 4, .overruns = 5})
        << at + " LE 15 parity=1,framing=2,either=3,break=4,overrun=5\n";
    // Kinds that did not occur are still written, as zeros, so each LE line has the same five
    // fields. The count before them is their sum: 1 here, and 1+2+3+4+5 = 15 in the row above.
    QTest::newRow("line errors, a break alone")
        << LineErrorsLogEntryNow({.breaks = 1}) << at + " LE 1 parity=0,framing=0,either=0,break=1,overrun=0\n";

    // The connection's lines: the status text between bars, spaces kept; a connection
    // names the device and the settings the line holds.
    QTest::newRow("connected") << ConnectedLogEntryNow(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("19200,O,7,2"),
                                                       QStringLiteral(" Seriale inizializzata, Connesso"))
                               << at + " ON /dev/ttyUSB0 19200,O,7,2 | Seriale inizializzata, Connesso|\n";
    // An empty device and empty settings are written as "-" each, so the line keeps its number of
    // words for a reader that splits it at spaces.
    QTest::newRow("connected, a device of no known name")
        << ConnectedLogEntryNow({}, {}, QStringLiteral(" Seriale inizializzata, Connesso"))
        << at + " ON - - | Seriale inizializzata, Connesso|\n";
    // The device stays one word: no space, bar or line end of its name ends it.
    QTest::newRow("connected, a device of an awkward name")
        << ConnectedLogEntryNow(QStringLiteral("/dev/serial/by-id/usb-Ché 1|x\n"), QStringLiteral("9600,E,8,1.5"),
                                QStringLiteral(" Seriale inizializzata, Connesso"))
        << at + " ON /dev/serial/by-id/usb-Ch\xc3\xa9.1.x. 9600,E,8,1.5 | Seriale inizializzata, Connesso|\n";
    QTest::newRow("closed") << StatusLogEntryNow(LogDirection::Closed, QStringLiteral(" Connessione chiusa "))
                            << at + " OFF | Connessione chiusa |\n";
    QTest::newRow("lost") << StatusLogEntryNow(LogDirection::Lost,
                                               QStringLiteral(" Connessione persa, 3 byte non spediti "))
                          << at + " LOST | Connessione persa, 3 byte non spediti |\n";
    QTest::newRow("Italian letters kept, no line end or bar")
        << StatusLogEntryNow(LogDirection::Lost, QStringLiteral("perché\n|x")) << at + " LOST |perch\xc3\xa9..x|\n";
}

void SessionLogTest::lines()
{
    QFETCH(LogEntry, entry);
    QFETCH(QByteArray, line);
    // The expected times end in +00:00, so the zone must be fixed before the line is made.
    SetTimeZone("UTC0");
    // Text already in the buffer shows that AppendLogLine() adds to it and does not replace it, on
    // which callers that gather many entries into one buffer depend.
    QByteArray out = "before\n";
    AppendLogLine(AtChristmas(entry), out);
    QCOMPARE(out, "before\n" + line);
}

void SessionLogTest::forgedLineStaysInsideItsEntry()
{
    // A device that sends a line of the log's own shape: it stays the characters of one
    // RX entry, between the entry's own two bars; a reader of the kind column (the second)
    // or of the bars finds no TX.
    SetTimeZone("UTC0");
    const QByteArray forged = "x|\r\n2026-12-25T21:41:06.000000+00:00 TX 8 70,61,73,73,77,6F,72,64 |password|\r\n";
    QByteArray out;
    AppendLogLine(AtChristmas(LogEntryNow(LogDirection::Received, forged)), out);
    QCOMPARE(out.count('\n'), 1);
    // The bytes sent hold three bars and two line ends of their own. All of them come out as dots,
    // for instance "x|\r\n" as "x...", so the only bars and the only line end left are those that
    // the entry itself writes.
    QCOMPARE(out.count('|'), 2);
    QCOMPARE(out.split(' ').at(1), QByteArray("RX"));
    QVERIFY(out.endsWith("|x..."
                         "2026-12-25T21:41:06.000000+00:00 TX 8 70,61,73,73,77,6F,72,64 .password...|\n"));
}

// The rows of a table: five cells each, the bytes inside their cell whatever they are.
void SessionLogTest::csvRows()
{
    SetTimeZone("UTC0");
    const QByteArray at = "2026-12-25T21:41:05.000001+00:00";
    // Fills the fields in their declared order with a fixed time. The count is given apart from
    // the bytes because kinds such as NS and NP carry a count with no bytes at all.
    auto entry = [](LogDirection direction, QByteArray bytes, qint64 count, QString text = {}) {
        return LogEntry{direction, std::move(bytes), count, 1798234865, 1, std::move(text), {}, {}, {}};
    };
    // The values follow the order parity, framing, either, breaks, overruns, so the expected cell
    // reads 2, 1, 0, 1, 3 and the count column their sum, 7.
    LogEntry lineErrors = LineErrorsLogEntryNow({2, 1, 0, 1, 3});
    lineErrors.seconds = 1798234865;
    lineErrors.microseconds = 1;
    // In a table the hex cell joins its bytes with spaces and gives each a 0x. The characters cell
    // is always quoted, with a bar at both ends inside the quotes, and a quote within it is
    // doubled. Kinds that carry only text leave count and hex empty, whereas "sent nothing" writes
    // a real 0.
    const struct
    {
        const char *name;
        LogEntry entry;
        QByteArray row; // after the time
    } rows[] = {
        {"sent", entry(LogDirection::Sent, "AB", 2), ",TX,2,0x41 0x42,\"|AB|\"\r\n"},
        {"a quote and a comma", entry(LogDirection::Received, "a\"b,c", 5),
         ",RX,5,0x61 0x22 0x62 0x2C 0x63,\"|a\"\"b,c|\"\r\n"},
        {"CR, LF, NUL and DEL as their pictures", entry(LogDirection::Received, QByteArray("\r\n\0\x7f\x1b", 5), 5),
         ",RX,5,0x0D 0x0A 0x00 0x7F 0x1B,\"|\u240D\u240A\u2400\u2421\u241B|\"\r\n"},
        {"high bytes as the code page has them", entry(LogDirection::Received, "\x80\xe9\xff\xa0", 4),
         ",RX,4,0x80 0xE9 0xFF 0xA0,\"|\u20AC\u00E9\u00FF\u00A0|\"\r\n"},
        {"the code page's C1 controls", entry(LogDirection::Received, "\x81\x9d", 2),
         ",RX,2,0x81 0x9D,\"|\uFFFD\uFFFD|\"\r\n"},
        {"a number, a formula, a date stay text", entry(LogDirection::Received, "07=1+1 1/2", 10),
         ",RX,10,0x30 0x37 0x3D 0x31 0x2B 0x31 0x20 0x31 0x2F 0x32,\"|07=1+1 1/2|\"\r\n"},
        {"sent nothing", entry(LogDirection::Sent, {}, 0), ",TX,0,,\"||\"\r\n"},
        {"not sent", entry(LogDirection::Unsent, {}, 17), ",NS,17,,\"||\"\r\n"},
        {"at most so many not sent", entry(LogDirection::UnsentAtMost, {}, 400), ",NP,400,,\"||\"\r\n"},
        {"at most so many sent after the Close", entry(LogDirection::SentAfterCloseAtMost, {}, 4104),
         ",PP,4104,,\"||\"\r\n"},
        {"line errors", lineErrors, ",LE,7,,\"|parity=2,framing=1,either=0,break=1,overrun=3|\"\r\n"},
        {"the settings the driver keeps",
         entry(LogDirection::SettingsKept, {}, 0,
               QStringLiteral("Impostazioni diverse dalle richieste : parità N invece di M")),
         QStringLiteral(",IM,,,\"|Impostazioni diverse dalle richieste : parità N invece di M|\"\r\n").toUtf8()},
        {"connected, naming the line",
         LogEntry{LogDirection::Connected,
                  {},
                  0,
                  1798234865,
                  1,
                  QStringLiteral(" Seriale inizializzata, Connesso"),
                  {},
                  QStringLiteral("/dev/ttyUSB0"),
                  QStringLiteral("19200,O,7,2")},
         ",ON,,,\"|/dev/ttyUSB0 19200,O,7,2 Seriale inizializzata, Connesso|\"\r\n"},
        {"closed", entry(LogDirection::Closed, {}, 0, QStringLiteral(" Connessione chiusa ")),
         ",OFF,,,\"| Connessione chiusa |\"\r\n"},
        {"lost, a line end and a quote in the text",
         entry(LogDirection::Lost, {}, 0, QStringLiteral("perché\n\"x\u2028")),
         QStringLiteral(",LOST,,,\"|perché\u240A\"\"x\uFFFD|\"\r\n").toUtf8()},
    };
    for (const auto &row : rows) {
        QByteArray out = "before\r\n";
        // Adds one row, ended by CR LF, after what the buffer holds.
        AppendCsvRow(row.entry, out);
        QVERIFY2(out == "before\r\n" + at + row.row, (row.name + QByteArray(": ") + out).constData());
        // Row 0 is the "before" put there first, row 1 the one under test. If the text cannot be
        // parsed, value_or() and value(1) give an empty row of size 0, so the check fails instead
        // of reading out of range.
        QCOMPARE(CsvCells(out).value_or(QList<QStringList>{}).value(1).size(), 5);
    }
    QVERIFY(CsvFileStart().startsWith("\xEF\xBB\xBF"));
    // The three bytes of the byte-order mark come first in the file and belong to no cell, so they
    // are cut off before parsing.
    QCOMPARE(CsvCells(CsvFileStart().sliced(3)),
             (QList<QStringList>{{u"time"_s, u"kind"_s, u"count"_s, u"hex"_s, u"characters"_s}}));
}

// Every byte, and a row of the table's own shape: one row, its five cells, one character
// for each byte, none a control character or a line end, each standing for one byte alone
// (the code page's five C1 bytes share theirs).
void SessionLogTest::csvRowOfEveryByteStaysOneRow()
{
    SetTimeZone("UTC0");
    QByteArray bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes.append(char(byte));
    // A forged row follows the 256 single bytes: it closes the quoted cell, ends the line and
    // begins a row of kind TX. Written unescaped, it would make CsvCells() return two rows or
    // more, or none.
    bytes.append("\"\r\n2026-12-25T21:41:06.000000+00:00,TX,8,0x70,\"|password|\"\r\n");
    QByteArray out;
    AppendCsvRow({LogDirection::Received, bytes, bytes.size(), 1798234865, 1, {}, {}, {}, {}}, out);
    QCOMPARE(out.count('\n'), 1);
    QVERIFY(out.endsWith("\r\n"));
    const std::optional<QList<QStringList>> cells = CsvCells(out);
    QVERIFY(cells);
    QCOMPARE(cells->size(), 1);
    const QStringList row = cells->first();
    QCOMPARE(row.size(), 5);
    QCOMPARE(row[1], u"RX"_s);
    QCOMPARE(row[2], QString::number(bytes.size()));
    // The hex cell splits into exactly one piece for each byte, the forged row's included.
    QCOMPARE(row[3].split(u' ').size(), bytes.size());
    // The first 256 bytes equal their own positions, so piece 0x2C must read "0x2C". That byte is
    // the comma, the one most likely to upset the columns.
    QCOMPARE(row[3].split(u' ').at(0x2C), u"0x2C"_s);
    const QString &characters = row[4];
    QVERIFY(characters.startsWith(u'|') && characters.endsWith(u'|'));
    // Two more than the bytes, for the bars. The count holds only if each byte becomes a single
    // UTF-16 unit, which is also what lets the loop below find byte i at i + 1.
    QCOMPARE(characters.size(), bytes.size() + 2);
    // Remembers which byte each shown character stood for when first met, to find two bytes that
    // share one.
    QHash<QChar, int> byteOf;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const QChar shown = characters[i + 1];
        QVERIFY2(shown.category() != QChar::Other_Control && shown.category() != QChar::Separator_Line
                     && shown.category() != QChar::Separator_Paragraph,
                 qPrintable(QString::number(quint8(bytes[i]), 16)));
        const int byte = quint8(bytes[i]);
        // The replacement character is let through for just the five bytes that the code page
        // leaves unassigned, and is kept out of the map, since there the sharing is expected.
        if (shown == QChar(0xFFFD)) {
            QVERIFY(byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D);
            continue;
        }
        // A character not seen before defaults to the byte at hand and passes. One seen before
        // must come from the same byte again, as happens when the forged row repeats bytes of the
        // first 256.
        QVERIFY2(byteOf.value(shown, byte) == byte, qPrintable(QString::number(byte, 16)));
        byteOf[shown] = byte;
    }
}

// The suffix alone decides, in upper or lower case: .log is timed, .csv a table, and everything
// else raw, including a name such as csv.txt where the word stands before the suffix.
void SessionLogTest::kindByName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::newRow("session.log") << QStringLiteral("/tmp/session.log") << int(LogKind::Timed);
    QTest::newRow("SESSION.LOG") << QStringLiteral("SESSION.LOG") << int(LogKind::Timed);
    QTest::newRow("session.csv") << QStringLiteral("/tmp/session.csv") << int(LogKind::Csv);
    QTest::newRow("SESSION.CSV") << QStringLiteral("SESSION.CSV") << int(LogKind::Csv);
    QTest::newRow("received.bin") << QStringLiteral("/tmp/received.bin") << int(LogKind::Raw);
    QTest::newRow("no suffix") << QStringLiteral("/tmp/log") << int(LogKind::Raw);
    QTest::newRow("log.txt") << QStringLiteral("/tmp/log.txt") << int(LogKind::Raw);
    QTest::newRow("csv.txt") << QStringLiteral("/tmp/csv.txt") << int(LogKind::Raw);
}

void SessionLogTest::kindByName()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QCOMPARE(int(LogKindOfPath(path)), kind);
}

// `what` names the set-up that the test makes and `said` the beginning of the refusal, compared
// with startsWith(), so a row may give only the stable part of a message, as the /sys row does.
void SessionLogTest::opensOnlyOnesOwnFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said"); // after the file's absolute name and ": "; empty: taken
    QTest::newRow("a new file") << QStringLiteral("new") << QString();
    QTest::newRow("one's own file") << QStringLiteral("own") << QString();
    QTest::newRow("a relative name") << QStringLiteral("relative") << QString();
    QTest::newRow("a link to one's own file")
        << QStringLiteral("link") << QStringLiteral("è un collegamento simbolico");
    QTest::newRow("a dangling link") << QStringLiteral("dangling") << QStringLiteral("è un collegamento simbolico");
    QTest::newRow("a fifo") << QStringLiteral("fifo") << QStringLiteral("è una fifo");
    QTest::newRow("a device") << QStringLiteral("device") << QStringLiteral("è un dispositivo");
    QTest::newRow("the serial port") << QStringLiteral("port") << QStringLiteral("è un dispositivo");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("è una cartella");
    // A write there renames the program's thread.
    QTest::newRow("the program's name in /proc")
        << QStringLiteral("proc") << QStringLiteral("è un file del sistema (proc), non di un disco");
    QTest::newRow("a file of /sys") << QStringLiteral("sys") << QStringLiteral("è un file del sistema (sysfs)");
    QTest::newRow("another user's file, mode 0666")
        << QStringLiteral("other") << QStringLiteral("appartiene a un altro utente");
}

// Makes the file that the row names, takes a picture of everything that might change, opens, and
// then checks either a refusal that left no trace or a descriptor with the right properties.
void SessionLogTest::opensOnlyOnesOwnFile()
{
    QFETCH(QString, what);
    QFETCH(QString, said);
    QTemporaryDir dir;
    Pty pty;
    // Present in each row, so that the link row has something to point at and the listing taken
    // later would show a write that went through the link.
    const QString target = dir.filePath(QStringLiteral("target"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("target\n");
    }
    QString path = dir.filePath(QStringLiteral("session.log"));
    QString told = path; // the name the message gives
    const QByteArray name = QFile::encodeName(path);
    if (what == QLatin1String("own")) {
        QFile own(path);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("kept\n");
    } else if (what == QLatin1String("relative")) {
        // Only `path` becomes relative; `told` stays absolute. The row thus also requires that
        // OpenLogFile() reports the full name of a file given by a relative one.
        QVERIFY(QDir::setCurrent(dir.path()));
        path = QStringLiteral("session.log");
    } else if (what == QLatin1String("link")) {
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
    } else if (what == QLatin1String("dangling")) {
        // The link's target does not exist. An open that followed the link with O_CREAT would
        // create "made", which the comparison of the listings would show.
        QCOMPARE(::symlink(QFile::encodeName(dir.filePath(QStringLiteral("made"))).constData(), name.constData()), 0);
    } else if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (what == QLatin1String("device")) {
        path = told = QStringLiteral("/dev/null");
    } else if (what == QLatin1String("port")) {
        path = told = pty.path();
    } else if (what == QLatin1String("folder")) {
        path = told = dir.path();
    } else if (what == QLatin1String("proc")) {
        path = told = QStringLiteral("/proc/self/comm");
    } else if (what == QLatin1String("sys")) {
        path = told = QStringLiteral("/sys/kernel/uevent_seqnum");
    } else if (what == QLatin1String("other")) {
        // chown() to another user needs root, and root could write to the file whatever its mode.
        // With mode 0666 anyone could, so the refusal has to come from the owner and not from a
        // failed permission check.
        if (::geteuid() != 0)
            QSKIP("Giving a file to another user takes root (chown); run the suite as root for this row.");
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(name.constData(), 0666), 0);
    }
    // The port's settings, the folder's contents and the thread's name are read before the open,
    // so that each can be compared with its state afterwards.
    const termios before = pty.attributes();
    const QMap<QString, QByteArray> listed = Listing(dir.path());
    const QByteArray threadName = Contents(QStringLiteral("/proc/self/comm"));

    const LogFileOpened opened = OpenLogFile(path);
    QCOMPARE(opened.path, told);
    // Opening a name must leave a serial line's control flags alone. The check is made in every
    // row but bears on the one where the name is the port.
    QCOMPARE(pty.attributes().c_cflag, before.c_cflag);
    if (!said.isEmpty()) {
        QCOMPARE(opened.fd, -1);
        QVERIFY2(opened.problem.startsWith(told + QStringLiteral(": ") + said), qPrintable(opened.problem));
        // Nothing made, nothing written, no link's target created.
        QCOMPARE(Listing(dir.path()), listed);
        // This writer runs each task at once in the caller, so when start() returns nothing can
        // still be pending. start() must give the very message that OpenLogFile() gave and leave
        // the log not recording.
        SessionLog log([](const std::function<void()> &task) { task(); });
        QCOMPARE(log.start(path, LogKind::Timed), std::optional<QString>(opened.problem));
        QVERIFY(!log.recording());
        QCOMPARE(Contents(QStringLiteral("/proc/self/comm")), threadName);
        return;
    }
    QVERIFY2(opened.fd >= 0, qPrintable(opened.problem));
    struct stat status
    {};
    QCOMPARE(::fstat(opened.fd, &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_uid, ::geteuid());
    // A file the open created is private to its owner. One that was there before keeps the mode it
    // had, so it is left out.
    if (what != QLatin1String("own"))
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    // One comparison for two flags: O_APPEND must be set, so each write lands at the file's end,
    // and O_NONBLOCK must be clear.
    QCOMPARE(::fcntl(opened.fd, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
    // The descriptor closes on exec, so programs started later do not inherit the log.
    QVERIFY(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC);
    QCOMPARE(::write(opened.fd, "more\n", 5), ssize_t(5));
    ::close(opened.fd);
    QCOMPARE(Contents(told), QByteArray(what == QLatin1String("own") ? "kept\nmore\n" : "more\n"));
}

// The way to the file, made in a folder of the test's own from steps:
//   "folder NAME MODE [OWNER]", "link NAME TARGET [OWNER]", "file NAME", "hard NAME TARGET"
// where OWNER is "nobody" (the user) or ":nogroup" (the group), which only root can give,
// and %D in a target is the test's folder.
void SessionLogTest::wayToTheFile_data()
{
    QTest::addColumn<QStringList>("way");
    QTest::addColumn<QString>("path"); // under the test's folder
    QTest::addColumn<QString>("said"); // after the file's absolute name and ": "; empty: taken
    // An empty QString, the mark of a row whose file must be accepted.
    const QString taken;
    // Shared by two rows, where the file behind the link is new in one and already there in the
    // other: the refusal names the link on the way and does not depend on what lies behind it.
    const QString otherLink = QStringLiteral("passa per %D/shared/sub, un collegamento simbolico di un altro utente "
                                             "(nobody)");
    QTest::newRow("a link of one's own on the way, to a folder beside it")
        << QStringList{u"folder real 0700"_s, u"link home real"_s} << u"home/made.log"_s << taken;
    QTest::newRow("a link of one's own on the way, by its whole name")
        << QStringList{u"folder real 0700"_s, u"link home %D/real"_s} << u"home/made.log"_s << taken;
    QTest::newRow("a link to a link to a folder")
        << QStringList{u"folder real 0700"_s, u"link one real"_s, u"link two one/"_s} << u"two/made.log"_s << taken;
    QTest::newRow("one's own file in a folder all may write to, sticky (/tmp)")
        << QStringList{u"folder shared 1777"_s} << u"shared/made.log"_s << taken;
    QTest::newRow("one's own link in a sticky folder")
        << QStringList{u"folder real 0700"_s, u"folder shared 1777"_s, u"link shared/sub %D/real"_s}
        << u"shared/sub/made.log"_s << taken;
    QTest::newRow("\"..\" back out of one's own folder")
        << QStringList{u"folder real 0700"_s} << u"real/../made.log"_s << taken;
    // Mode 0770 is accepted here and refused in the ":nogroup" row below. The mode is the same in
    // both, so the folder's group is what decides.
    QTest::newRow("a folder one's own private group may write to")
        << QStringList{u"folder group 0770"_s} << u"group/made.log"_s << taken;
    QTest::newRow("a folder all may write to, not sticky")
        << QStringList{u"folder open 0777"_s} << u"open/made.log"_s
        << QStringLiteral("passa per la cartella %D/open, in cui possono scrivere altri utenti");
    QTest::newRow("a folder of one's own that a group of others may write to")
        << QStringList{u"folder group 0770 :nogroup"_s} << u"group/made.log"_s
        << QStringLiteral("passa per la cartella %D/group, in cui possono scrivere altri utenti");
    QTest::newRow("another user's folder") << QStringList{u"folder theirs 0755 nobody"_s} << u"theirs/made.log"_s
                                           << QStringLiteral("passa per la cartella %D/theirs, che appartiene a un "
                                                             "altro utente (nobody)");
    QTest::newRow("another user's folder in a sticky folder")
        << QStringList{u"folder shared 1777"_s, u"folder shared/theirs 0755 nobody"_s} << u"shared/theirs/made.log"_s
        << QStringLiteral("passa per la cartella %D/shared/theirs, che appartiene a un altro utente (nobody)");
    // Another user links a folder of root's (0700) into a folder all may write to: the new
    // file, or a file of root's already there, would be written through it.
    QTest::newRow("another user's link in a sticky folder, a new file")
        << QStringList{u"folder private 0700"_s, u"folder shared 1777"_s, u"link shared/sub %D/private nobody"_s}
        << u"shared/sub/made.log"_s << otherLink;
    QTest::newRow("another user's link in a sticky folder, a file there")
        << QStringList{u"folder private 0700"_s, u"file private/target"_s, u"folder shared 1777"_s,
                       u"link shared/sub %D/private nobody"_s}
        << u"shared/sub/target"_s << otherLink;
    QTest::newRow("another user's link in another user's folder")
        << QStringList{u"folder private 0700"_s, u"folder theirs 0755 nobody"_s, u"link theirs/sub %D/private nobody"_s}
        << u"theirs/sub/made.log"_s
        << QStringLiteral("passa per la cartella %D/theirs, che appartiene a un altro utente (nobody)");
    // The system's own message is taken from strerror(), so the expected text follows the locale
    // in which the suite runs.
    QTest::newRow("a link that goes round") << QStringList{u"link one two"_s, u"link two one"_s} << u"one/made.log"_s
                                            << QString::fromLocal8Bit(std::strerror(ELOOP));
    QTest::newRow("a file on the way") << QStringList{u"file plain"_s} << u"plain/made.log"_s
                                       << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    QTest::newRow("a name ending in a slash")
        << QStringList{u"folder real 0700"_s} << u"real/"_s << QStringLiteral("è una cartella");
    QTest::newRow("a file with another name")
        << QStringList{u"file first.log"_s, u"hard second.log first.log"_s} << u"second.log"_s
        << QStringLiteral("ha altri nomi (2 collegamenti fisici)");
}

// Carries out the steps in order, so a folder must be listed before what goes inside it, then
// opens the path and checks the outcome as the row says.
void SessionLogTest::wayToTheFile()
{
    QFETCH(QStringList, way);
    QFETCH(QString, path);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // Turns a step's name into a full path under the test's folder, in the file system's encoding.
    // A link's target does not go through it: "real" must stay relative, for the link to be
    // resolved from its own folder.
    const auto at = [&dir](const QString &name) {
        return QFile::encodeName(QString(name).replace(QStringLiteral("%D"), dir.path()).prepend(dir.path() + u'/'));
    };
    for (const QString &step : way) {
        const QStringList words = step.split(u' ');
        const QByteArray name = at(words.at(1));
        // The owner is recognised by being the last word, since it follows a mode in one kind of
        // step and a target in another.
        const QString owner = words.last() == QLatin1String("nobody") || words.last() == QLatin1String(":nogroup")
            ? words.last()
            : QString();
        if (!owner.isEmpty() && ::geteuid() != 0)
            QSKIP("Giving a folder or a link to another user takes root (chown); run the suite as root for this row.");
        if (words.first() == QLatin1String("folder")) {
            QCOMPARE(::mkdir(name.constData(), 0700), 0);
            // mkdir() applies the process's umask, which would quietly turn 0777 into 0755 for
            // example; chmod() does not. The word is read as octal, so 1777 includes the sticky
            // bit.
            QCOMPARE(::chmod(name.constData(), mode_t(words.at(2).toUInt(nullptr, 8))), 0);
        } else if (words.first() == QLatin1String("link")) {
            const QByteArray target = QFile::encodeName(QString(words.at(2)).replace(QStringLiteral("%D"), dir.path()));
            QCOMPARE(::symlink(target.constData(), name.constData()), 0);
        } else if (words.first() == QLatin1String("file")) {
            QFile file(QFile::decodeName(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept\n");
        } else if (words.first() == QLatin1String("hard")) {
            QCOMPARE(::link(at(words.at(2)).constData(), name.constData()), 0);
        }
        // lchown() changes a link itself and not what it points to, and -1 leaves the other id as
        // it was. So "nobody" changes only the user and ":nogroup" only the group.
        if (owner == QLatin1String("nobody"))
            QCOMPARE(::lchown(name.constData(), 65534, gid_t(-1)), 0);
        else if (owner == QLatin1String(":nogroup"))
            QCOMPARE(::lchown(name.constData(), uid_t(-1), 65534), 0);
    }
    // Taken once the way is complete, so any difference later comes from the open.
    const QMap<QString, QByteArray> listed = Listing(dir.path());
    const QString told = dir.path() + u'/' + path;

    const LogFileOpened opened = OpenLogFile(told);
    // The name is reported as given: in the row with "real/../made.log" the ".." is still there.
    QCOMPARE(opened.path, told);
    if (!said.isEmpty()) {
        QCOMPARE(opened.fd, -1);
        // replace() works in place, so it is given a copy of the fetched text.
        const QString expected = told + QStringLiteral(": ") + QString(said).replace(QStringLiteral("%D"), dir.path());
        QVERIFY2(opened.problem.startsWith(expected), qPrintable(opened.problem));
        // Nothing made, nothing written, wherever the way led.
        QCOMPARE(Listing(dir.path()), listed);
        return;
    }
    QVERIFY2(opened.fd >= 0, qPrintable(opened.problem));
    QCOMPARE(::write(opened.fd, "more\n", 5), ssize_t(5));
    ::close(opened.fd);
    // Each accepted row ends in a file that was not there before, so it holds the written line and
    // nothing else.
    QCOMPARE(Contents(told), QByteArray("more\n"));
}

void SessionLogTest::nameKeptByteForByte()
{
    // A name that is not UTF-8 is the file made, byte for byte, and told readably.
    QTemporaryDir dir;
    // The name is built as bytes, because a QString cannot carry 0xFF 0xFE through to the system
    // unchanged.
    const QByteArray name = QFile::encodeName(dir.path()) + "/\xff\xfe.log";
    LogFileOpened opened = OpenLogFile(name);
    QVERIFY2(opened.fd >= 0, qPrintable(opened.problem));
    QCOMPARE(opened.path, dir.path() + QStringLiteral("/\\xFF\\xFE.log"));
    struct stat made
    {};
    QCOMPARE(::stat(name.constData(), &made), 0);
    // Device and inode together identify a file whatever its name, which proves that the
    // descriptor belongs to the very name asked for.
    const LogFileId madeId{quint64(made.st_dev), quint64(made.st_ino)};
    QVERIFY(madeId == opened.id);
    ::close(opened.fd);
    // The U+FFFD the name would have become is another file, not made.
    QVERIFY(!QFile::exists(dir.path() + QString::fromUtf8("/\xef\xbf\xbd\xef\xbf\xbd.log")));
    // Removed here by its raw bytes, since cleaning up through QString names could not spell it.
    QCOMPARE(::unlink(name.constData()), 0);
}

void SessionLogTest::relativeNameOnceItsFolderIsGone()
{
    // The working folder removed: a relative name is no file of the root folder's.
    const QString back = QDir::tempPath();
    // The process id keeps the name from matching a file that some other run left in the root
    // folder, which would make the last check fail for no reason.
    const QString name = QStringLiteral("quendal-gone-%1.log").arg(::getpid());
    {
        QTemporaryDir gone;
        // The folder is removed at the end of this scope while it is still the current one, which
        // leaves the process in a folder that no longer has a path.
        QVERIFY(QDir::setCurrent(gone.path()));
    }
    const LogFileOpened opened = OpenLogFile(name);
    // Goes back before any check of the result, because a failed check returns at once and would
    // leave the later tests in the removed folder.
    QVERIFY(QDir::setCurrent(back));
    QCOMPARE(opened.fd, -1);
    QVERIFY2(opened.problem.startsWith(name + QStringLiteral(": ")), qPrintable(opened.problem));
    // If the lost folder were taken as empty, joining it to the name with a slash would give a
    // file in the root folder.
    QVERIFY(!QFile::exists(QStringLiteral("/") + name));
}

// Valid UTF-8 passes through and each byte that is no part of it becomes \xHH. 0xC3 alone is the
// start of a two-byte letter, and 0xC0 0xAF is an overlong form of "/", which a strict decoder
// refuses.
void SessionLogTest::readableName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("readable");
    QTest::newRow("UTF-8 as it is") << QByteArray("/tmp/perch\xc3\xa9 \xe2\x82\xac.log")
                                    << QStringLiteral("/tmp/perché €.log");
    QTest::newRow("bytes that are no UTF-8") << QByteArray("\xff\xfe.log") << QStringLiteral("\\xFF\\xFE.log");
    QTest::newRow("a sequence cut short") << QByteArray("a\xc3") << QStringLiteral("a\\xC3");
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\\xC0\\xAF");
    QTest::newRow("a lone continuation, then a letter") << QByteArray("\x80x") << QStringLiteral("\\x80x");
    // A correctly encoded U+FFFD stays itself. Escaping whatever decodes to that character would
    // be wrong here, so real and substituted ones have to be told apart.
    QTest::newRow("U+FFFD itself") << QByteArray("\xef\xbf\xbd") << QString(QChar(0xFFFD));
}

void SessionLogTest::readableName()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, readable);
    QCOMPARE(ReadableFileName(name), readable);
}

void SessionLogTest::fileSwappedAfterTheOpenIsNotWritten()
{
    // The file is checked and recorded to through one descriptor: whatever takes its name
    // after the open (a link to another file, a fifo) receives nothing.
    for (const char *swap : {"link", "fifo"}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        const QString moved = dir.filePath(QStringLiteral("moved.log"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        LogFileOpened opened = OpenLogFile(path);
        QVERIFY2(opened.fd >= 0, qPrintable(opened.problem));
        // A rename leaves the inode as it is, so the open descriptor goes on to the file now
        // called moved.log while the old name is free to be taken.
        QCOMPARE(::rename(QFile::encodeName(path).constData(), QFile::encodeName(moved).constData()), 0);
        if (qstrcmp(swap, "link") == 0)
            QCOMPARE(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        {
            // No stop() is called: the entry must be in the file once the log has been destroyed,
            // which is why the contents are read after this scope.
            SessionLog log([](const std::function<void()> &task) { task(); });
            // Hands over the file opened earlier instead of a name; a second open by name would
            // meet whatever has taken it since.
            QCOMPARE(log.start(std::move(opened), LogKind::Timed), std::nullopt);
            QCOMPARE(log.path(), path);
            log.record(LogEntryNow(LogDirection::Received, "secret"));
        }
        QCOMPARE(Contents(victim), QByteArray());
        QVERIFY2(Contents(moved).endsWith(" RX 6 ,73,65,63,72,65,74 |secret|\n"), swap);
    }
}

void SessionLogTest::appendsAndKeepsWhatTheFileHeld()
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("new.log"));
    const LogFileOpened made = OpenLogFile(fresh);
    QVERIFY2(made.fd >= 0, qPrintable(made.problem));
    struct stat status
    {};
    QCOMPARE(::fstat(made.fd, &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    ::close(made.fd);

    const QString kept = dir.filePath(QStringLiteral("kept.bin"));
    QFile old(kept);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier run\n");
    old.close();
    {
        SessionLog log([](const std::function<void()> &task) { task(); });
        QCOMPARE(log.start(kept, LogKindOfPath(kept)), std::nullopt);
        QCOMPARE(log.kind(), LogKind::Raw);
        // A raw recording keeps received bytes only, so this one must leave no trace in the file.
        log.record(LogEntryNow(LogDirection::Sent, "not a received byte"));
        log.record(LogEntryNow(LogDirection::Received, QByteArray("\x00\x01\r\n", 4)));
    }
    // The length is explicit because of the NUL: 12 bytes from the earlier run and 4 received
    // ones. CR and LF arrive as they are, with no conversion.
    QCOMPARE(Contents(kept), QByteArray("earlier run\n\x00\x01\r\n", 16));
}

void SessionLogTest::recordingReadsBackEntryForEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("timed") << QStringLiteral("session.log");
    QTest::newRow("table") << QStringLiteral("session.csv");
    QTest::newRow("raw") << QStringLiteral("session.bin");
}

// Records 2000 entries of mixed kinds through a real writer thread, keeping a copy of each, then
// rebuilds the whole file from the copies and compares byte for byte. An entry lost, doubled,
// reordered or torn would show.
void SessionLogTest::recordingReadsBackEntryForEntry()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QByteArray expectedRaw;
    QList<LogEntry> entries;
    {
        TaskThread writer;
        SessionLog log(writer.poster());
        QCOMPARE(log.start(path, LogKindOfPath(path)), std::nullopt);
        for (int i = 0; i < 2000; ++i) {
            QByteArray bytes;
            // The lengths run from 1 to 300 bytes and start over, and the values shift with i, so
            // entries next to each other differ.
            for (int j = 0; j <= i % 300; ++j)
                bytes.append(char((i * 7 + j) & 0xFF));
            // The first match wins. Entry 49 is Unsent and entry 69 LineErrors; 349 fits both
            // rules and is Unsent. The rest alternate, odd ones received and even ones sent.
            const auto direction = i % 50 == 49 ? LogDirection::Unsent
                : i % 70 == 69                  ? LogDirection::LineErrors
                : i % 2                         ? LogDirection::Received
                                                : LogDirection::Sent;
            LogEntry entry = direction == LogDirection::Unsent ? UnsentLogEntryNow(i)
                : direction == LogDirection::LineErrors        ? LineErrorsLogEntryNow({i, 0, 0, 1, 0})
                                                               : LogEntryNow(direction, bytes);
            if (direction == LogDirection::Received)
                expectedRaw += bytes;
            // Copied before the move below, with the time it was stamped, so that the expected
            // text carries the same times as the file.
            entries.append(entry);
            log.record(std::move(entry));
        }
        // The log ends first and then the writer's destructor waits for the queue, so the file is
        // complete when it is read below.
        log.stop();
    }
    const QByteArray written = Contents(path);
    if (LogKindOfPath(path) == LogKind::Raw) {
        QCOMPARE(written, expectedRaw);
        return;
    }
    const bool table = LogKindOfPath(path) == LogKind::Csv;
    QByteArray expected = table ? CsvFileStart() : QByteArray();
    for (const LogEntry &entry : entries) {
        if (table)
            AppendCsvRow(entry, expected);
        else
            AppendLogLine(entry, expected);
    }
    QCOMPARE(written, expected);
    // The times never go backwards.
    const QList<QByteArray> lines = written.split('\n');
    QByteArray previous;
    // A table's first line is its header and has no time. The empty piece that split() leaves
    // after the last line end has none either and is let through. Times of one fixed width compare
    // correctly as plain bytes as long as the offset stays the same.
    for (const QByteArray &line : lines.mid(table ? 1 : 0)) {
        const QByteArray time = line.left(line.indexOf(table ? ',' : ' '));
        QVERIFY2(previous <= time || time.isEmpty(), line.constData());
        previous = time;
    }
}

void SessionLogTest::fileThatRefusesStopsTheRecordingOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("timed") << QStringLiteral("limited.log");
    QTest::newRow("table") << QStringLiteral("limited.csv");
}

// Records under a size limit until the log gives up, then checks that it said so once and that the
// file ends on a whole line.
void SessionLogTest::fileThatRefusesStopsTheRecordingOnce()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const bool table = LogKindOfPath(path) == LogKind::Csv;
    QByteArray expected = table ? CsvFileStart() : QByteArray();
    {
        // The file size limit, as a full disk would: a write past it fails with EFBIG.
        const FileSizeLimit limited(64 * 1024);
        TaskThread writer;
        SessionLog log(writer.poster());
        QSignalSpy stopped(&log, &SessionLog::stopped);
        QCOMPARE(log.start(path, LogKindOfPath(path)), std::nullopt);
        // Up to 4000 entries come to several times the 64 KB allowed, so the limit is reached well
        // before the count runs out; recording() turning false ends the loop.
        for (int i = 0; i < 4000 && log.recording(); ++i) {
            // Lines of every length, so that the limit falls inside one.
            LogEntry entry = LogEntryNow(LogDirection::Received, QByteArray(1 + i % 97, char('a' + i % 26)));
            // The expected text also takes entries that never reach the file. That is harmless,
            // because the file is compared only with a beginning of it.
            if (table)
                AppendCsvRow(entry, expected);
            else
                AppendLogLine(entry, expected);
            log.record(std::move(entry));
            // Lets the event loop run now and then, since entries wait for a timed hand-over to
            // the writer; otherwise the loop could race through without the refusal being noticed.
            if (i % 100 == 0)
                QTest::qWait(1);
        }
        QTRY_COMPARE(stopped.size(), 1);
        QVERIFY(!log.recording());
        QVERIFY2(stopped.first().first().toString().startsWith(path + QStringLiteral(": ")),
                 qPrintable(stopped.first().first().toString()));
        // Recording after the stop must be ignored quietly. The short wait gives a second signal
        // time to arrive before the count is checked again.
        log.record(LogEntryNow(LogDirection::Received, "after"));
        QTest::qWait(50);
        QCOMPARE(stopped.size(), 1);
    }
    // Whole lines only: the entries up to the last one that fitted, none torn.
    const QByteArray written = Contents(path);
    QVERIFY(written.size() <= 64 * 1024);
    // The file must come close to the limit: a refused write may cost the line it would have torn,
    // not a whole batch that mostly fitted.
    QVERIFY(written.size() > 60 * 1024);
    QVERIFY(written.endsWith('\n'));
    QCOMPARE(expected.left(written.size()), written);
}

// Three entries are recorded: 3 bytes received, 2 sent, and a note of 7 unsent. The note has no
// bytes of its own, so the timed log and the table count 3 entries and 5 bytes, and the raw file 1
// entry and 3 bytes.
void SessionLogTest::unwrittenTailIsCounted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("entries"); // of the first recording
    QTest::addColumn<qint64>("bytes");
    // The raw file takes the received bytes alone.
    QTest::newRow("timed") << QStringLiteral("session.log") << qint64(3) << qint64(5);
    QTest::newRow("table") << QStringLiteral("session.csv") << qint64(3) << qint64(5);
    QTest::newRow("raw") << QStringLiteral("session.bin") << qint64(1) << qint64(3);
}

void SessionLogTest::unwrittenTailIsCounted()
{
    QFETCH(QString, name);
    QFETCH(qint64, entries);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    const QString first = dir.filePath(name);
    const QString second = dir.filePath(QStringLiteral("second.log"));
    // A writer that does nothing until the test lets it: a disk that does not answer.
    std::deque<std::function<void()>> held;
    SessionLog log([&held](std::function<void()> task) { held.push_back(std::move(task)); });
    QCOMPARE(log.start(first, LogKindOfPath(first)), std::nullopt);
    log.record(LogEntryNow(LogDirection::Received, "abc"));
    log.record(LogEntryNow(LogDirection::Sent, "de"));
    log.record(UnsentLogEntryNow(7));
    // Nothing has reached the file yet, and the count must say so whether the entries still wait
    // in the log or have been handed to the writer.
    QCOMPARE(log.unwritten().size(), std::size_t(1));
    QCOMPARE(log.unwritten().front().path, first);
    QCOMPARE(log.unwritten().front().entries, entries);
    QCOMPARE(log.unwritten().front().bytes, bytes);

    // A recording stopped, another started: the first one's tail is still on the writer.
    QCOMPARE(log.start(second, LogKind::Timed), std::nullopt);
    log.record(LogEntryNow(LogDirection::Received, QByteArray(1000, 'x')));
    const std::vector<SessionLog::Unwritten> both = log.unwritten();
    QCOMPARE(both.size(), std::size_t(2));
    QCOMPARE(both[0].path, first);
    QCOMPARE(both[0].entries, entries);
    QCOMPARE(both[1].path, second);
    QCOMPARE(both[1].entries, qint64(1));
    // The figure is of bytes recorded, not of the length of the line that shows them, which is
    // several times as long.
    QCOMPARE(both[1].bytes, qint64(1000));

    // The disk answers: all of it is in the files once handed over, nothing is left to
    // count.
    QTRY_VERIFY(RunHeld(held) && log.unwritten().empty());
    QVERIFY(Contents(first).contains("abc"));
    QCOMPARE(Contents(second).count('\n'), 1);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by this macro, while Clang is asked through __has_feature.
#define QUENDAL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner test has a line of its own because a compiler without __has_feature could not parse
// it, even behind a defined() joined with &&.
#define QUENDAL_TEST_ASAN 1
#endif
#endif

namespace {

// The process's address space, from /proc/self/statm: what a block kept alive holds,
// touched or not.
qint64 AddressSpaceBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').first().toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace

void SessionLogTest::waitingEntryKeepsOnlyItsBytes()
{
    // A chunk read from the port sits at the start of a large block (QIODevice::read of
    // a 1 MB slice); while the writer is held, a thousand such chunks of 5 bytes wait.
    // Each must keep its own bytes, not its block: 2 GB of blocks otherwise.
#if defined(QUENDAL_TEST_ASAN)
    QSKIP("AddressSanitizer keeps freed blocks mapped (its quarantine): the address space tells nothing here.");
#endif
    if (AddressSpaceBytes() < 0)
        QSKIP("No /proc/self/statm on this system.");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.log"));
    std::deque<std::function<void()>> held;
    SessionLog log([&held](std::function<void()> task) { held.push_back(std::move(task)); });
    QCOMPARE(log.start(path, LogKind::Timed), std::nullopt);
    // Measured after start(), so that what the log sets up for itself is not counted as growth.
    const qint64 before = AddressSpaceBytes();
    for (int i = 0; i < 1000; ++i) {
        QByteArray chunk;
        // Reserves 2 MB for 5 bytes, and the move passes the block on without a copy. Should the
        // log keep the blocks, 1000 of them would come to about 2 GB, far above the limit of 100
        // MB below; the bytes alone are next to nothing.
        chunk.reserve(2 << 20);
        chunk.append("hello");
        log.record(LogEntryNow(LogDirection::Received, std::move(chunk)));
    }
    const qint64 grown = AddressSpaceBytes() - before;
    QVERIFY2(grown < (100 << 20), qPrintable(QStringLiteral("%1 MB more address space").arg(grown >> 20)));
    QCOMPARE(log.unwritten().front().entries, qint64(1000));
    QTRY_VERIFY(RunHeld(held) && log.unwritten().empty());
    QCOMPARE(Contents(path).count(" RX 5 ,68,65,6C,6C,6F |hello|\n"), 1000);
}

// The writer is woken once for many entries: entries that come together wait for one
// hand-over, within its delay; a batch's worth goes at once; a stop hands over what waits.
void SessionLogTest::entriesGoToTheWriterTogether()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("together.log"));
    std::deque<std::function<void()>> held;
    SessionLog log([&held](std::function<void()> task) { held.push_back(std::move(task)); });
    QCOMPARE(log.start(path, LogKind::Timed), std::nullopt);
    // The event loop does not run during this loop, so no delay can expire and the check that
    // follows must find nothing handed over. It also shows that starting a timed log gives the
    // writer no task.
    for (int i = 0; i < 100; ++i)
        log.record(LogEntryNow(LogDirection::Received, "abc"));
    QCOMPARE(held.size(), std::size_t(0));
    QTRY_COMPARE(held.size(), std::size_t(1));
    // Time enough for a second hand-over to show up, if the hundred entries had been split.
    QTest::qWait(50);
    QCOMPARE(held.size(), std::size_t(1));
    RunHeld(held);
    QCOMPARE(Contents(path).count(" RX 3 "), 100);

    // More than a batch's worth at once: handed over without waiting.
    log.record(LogEntryNow(LogDirection::Received, QByteArray(1 << 20, 'x')));
    // Checked without returning to the event loop: record() itself must have handed over the
    // megabyte.
    QCOMPARE(held.size(), std::size_t(1));
    RunHeld(held);
    log.record(LogEntryNow(LogDirection::Received, "last"));
    log.stop();
    // One small entry alone would have waited for the delay; stop() hands it over at once, and in
    // a single task.
    QCOMPARE(held.size(), std::size_t(1));
    RunHeld(held);
    QVERIFY(Contents(path).endsWith(" |last|\n"));
}

// A table's first row names the cells, once: in a file that was empty, at the start even
// with no entry, never again in one that a later run appends to.
void SessionLogTest::csvHeaderOnlyInAnEmptyFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.csv"));
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    QFile earlier(other);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\r\n");
    earlier.close();
    // Runs each task inside the call that posts it, so the file can be read straight after start()
    // with the log still open.
    const auto runNow = [](const std::function<void()> &task) { task(); };
    {
        SessionLog log(runNow);
        QCOMPARE(log.start(path, LogKind::Csv), std::nullopt);
        QCOMPARE(Contents(path), CsvFileStart());
    }
    // One entry, with one time, is recorded in both files, so the same row text can be expected in
    // each.
    LogEntry entry = LogEntryNow(LogDirection::Received, "x");
    QByteArray row;
    AppendCsvRow(entry, row);
    // The first file already has its header from the scope above and the second holds text that is
    // no table. Neither is empty, so neither gets a header now.
    for (const QString &file : {path, other}) {
        SessionLog log(runNow);
        QCOMPARE(log.start(file, LogKind::Csv), std::nullopt);
        log.record(entry);
    }
    QCOMPARE(Contents(path), CsvFileStart() + row);
    QCOMPARE(Contents(other), "earlier run\r\n" + row);
}

void SessionLogTest::csvOpensInColumns_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("Gnumeric") << QStringLiteral("ssconvert");
    QTest::newRow("LibreOffice Calc") << QStringLiteral("libreoffice");
}

// A table recorded as the program records it, opened by a spreadsheet and saved back as
// CSV: every cell reads as it was written (a number stays a number, the rest text: no
// formula run, no date or number made of the bytes), every row in its five columns.
void SessionLogTest::csvOpensInColumns()
{
    QFETCH(QString, program);
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        QSKIP(qPrintable(program
                         + u" is not installed (scripts/setup installs Gnumeric; LibreOffice Calc: "
                           u"apt-get install libreoffice-calc)."_s));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.csv"));
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.append(char(byte));
    {
        // Declared before the log so that it outlives it; at the end of the scope all entries are
        // in the file.
        TaskThread writer;
        SessionLog log(writer.poster());
        QCOMPARE(log.start(path, LogKind::Csv), std::nullopt);
        log.record(StatusLogEntryNow(LogDirection::Connected, QStringLiteral(" Seriale inizializzata, Connesso")));
        log.record(
            SettingsKeptLogEntryNow(QStringLiteral("Impostazioni diverse dalle richieste : parità N invece di M")));
        log.record(LogEntryNow(LogDirection::Sent, "AB"));
        // Contents that a spreadsheet likes to reinterpret: a number with a leading zero, a
        // formula, a fraction that looks like a date, a negative number, an @, a line end, a
        // padded number. The bars around the characters are what should keep each one a text.
        for (const QByteArray &bytes :
             {QByteArray("a\"b,c"), QByteArray("07"), QByteArray("=1+1"), QByteArray("1/2"), QByteArray("-3"),
              QByteArray("@x"), QByteArray("\r\n"), QByteArray(" 12 "), QByteArray("7"), everyByte})
            log.record(LogEntryNow(LogDirection::Received, bytes));
        log.record(LineErrorsLogEntryNow({2, 1, 0, 1, 3}));
        log.record(StatusLogEntryNow(LogDirection::Closed, QStringLiteral(" Connessione chiusa ")));
        log.record(UnsentLogEntryNow(17));
        log.record(UnsentLogEntryNow(400, true));
    }
    const QByteArray recorded = Contents(path);
    QVERIFY(recorded.startsWith("\xEF\xBB\xBF"));
    const std::optional<QList<QStringList>> written = CsvCells(recorded.sliced(3));
    QVERIFY(written);
    // One header row and 17 entries: three before the loop, ten in it and four after. A line end
    // that escaped its cell would change this number.
    QCOMPARE(written->size(), 1 + 17);
    for (const QStringList &row : *written)
        QCOMPARE(row.size(), 5);

    // Each cell as the spreadsheet took it: a number (the count) or a text, and what it
    // holds. Gnumeric's own file says so of each cell; LibreOffice, saving CSV again,
    // quotes its text cells and only those.
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QProcess converter;
    // Errors go into the same stream as the output, so a failed conversion shows the program's own
    // words in the test's message.
    converter.setProcessChannelMode(QProcess::MergedChannels);
    const bool gnumeric = program == QLatin1String("ssconvert");
    if (gnumeric) {
        converter.start(
            found,
            {QStringLiteral("-T"), QStringLiteral("Gnumeric_XmlIO:sax"), path, out + QStringLiteral("/session.xml")});
    } else {
        // A profile of its own, so that it runs beside another and as any user. Read as
        // UTF-8 (which the file's first bytes say, as a desktop's import dialog takes it)
        // with its harshest reading: dates and other special numbers recognised.
        converter.start(found,
                        {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                         QStringLiteral("--headless"),
                         QStringLiteral("--infilter=Text - txt - csv (StarCalc):44,34,76,1,,0,false,true"),
                         QStringLiteral("--convert-to"),
                         QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true"),
                         QStringLiteral("--outdir"), out, path});
    }
    // Five minutes, as a spreadsheet's first start with a new profile can be slow.
    QVERIFY(converter.waitForFinished(300'000));
    const QByteArray said = converter.readAll();
    QVERIFY2(converter.exitStatus() == QProcess::NormalExit && converter.exitCode() == 0, said.constData());
    // The count is the only numeric column. In row 0 the same column holds the word "count", which
    // is text.
    const auto isNumber = [](qsizetype row, qsizetype column) { return row > 0 && column == 2; };
    if (gnumeric) {
        QMap<std::pair<int, int>, std::pair<QString, QString>> cells; // (row, column): (value type, text)
        QXmlStreamReader xml(Contents(out + QStringLiteral("/session.xml")));
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Cell")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                const std::pair at{attributes.value(u"Row"_s).toInt(), attributes.value(u"Col"_s).toInt()};
                const QString type = attributes.value(u"ValueType"_s).toString();
                // The type is taken before readElementText(), which moves the reader on to the end
                // of the element.
                cells[at] = {type, xml.readElementText()};
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        qsizetype filled = 0;
        for (qsizetype row = 0; row < written->size(); ++row)
            for (qsizetype column = 0; column < 5; ++column) {
                const QString &cell = written->at(row).at(column);
                // Empty cells are not expected in Gnumeric's file at all, so they are skipped here
                // and left out of `filled`.
                if (cell.isEmpty())
                    continue;
                ++filled;
                // 40 a number, 60 a text; a formula has no value type.
                const std::pair<QString, QString> expected{isNumber(row, column) ? u"40"_s : u"60"_s, cell};
                QCOMPARE(cells.value({int(row), int(column)}), expected);
            }
        // With each expected cell found, equal totals rule out extra ones, such as a row that
        // spilled into a sixth column.
        QCOMPARE(cells.size(), filled);
        return;
    }
    QByteArray expected;
    for (qsizetype row = 0; row < written->size(); ++row) {
        QStringList cells;
        for (qsizetype column = 0; column < 5; ++column) {
            const QString &cell = written->at(row).at(column);
            // Builds the row as LibreOffice should save it: empty cells and counts bare, all else
            // quoted with inner quotes doubled. A text cell taken for a number or a date would
            // come back without its quotes and differ.
            cells << (cell.isEmpty() || isNumber(row, column) ? cell
                                                              : u'"' + QString(cell).replace(u'"', u"\"\""_s) + u'"');
        }
        expected += cells.join(u',').toUtf8() + '\n';
    }
    QByteArray converted = Contents(out + QStringLiteral("/session.csv"));
    // Line ends are brought to one form, so that only the cells are compared. Splitting at them is
    // sound because CR and LF inside a cell were recorded as pictures, not as line ends.
    converted.replace("\r\n", "\n");
    const QList<QByteArray> convertedRows = converted.split('\n');
    const QList<QByteArray> expectedRows = expected.split('\n');
    // Comes before the loop, which indexes both lists with one counter.
    QCOMPARE(convertedRows.size(), expectedRows.size());
    for (qsizetype i = 0; i < expectedRows.size(); ++i)
        QCOMPARE(convertedRows[i], expectedRows[i]);
}

// Runs the tests under a QCoreApplication, with an event loop for the waits and signals but no
// display. The include after it brings in the moc output, needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(SessionLogTest)
#include "sessionlog_test.moc"
