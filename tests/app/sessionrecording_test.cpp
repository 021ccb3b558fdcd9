// The session recorded to a file through the real window over a pseudo-terminal: the
// timed log read back matches the trace log entry for entry, the raw file holds exactly
// the bytes the device sent, a file that fills stops the recording with one notice and
// the window keeps every byte, and what a killed program had written stays in its file.

#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/lockfiles.h"
#include "tests/support/pty.h"
#include "tests/support/trace.h"
#include "tests/support/widgets/shownwindow.h"
#include "tests/support/widgets/useractions.h"
#include "tests/support/widgets/windowonpty.h"
#include "textfield/textfield.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

// One entry as the trace log and the timed log both tell it.
struct Entry
{
    QByteArray direction; // TX, RX, NS
    qint64 count = 0;
    QByteArray hex; // as the trace writes it; empty for none
    bool operator==(const Entry &) const = default;
};

char *toString(const Entry &entry)
{
    return qstrdup(entry.direction + ' ' + QByteArray::number(entry.count) + ' ' + entry.hex);
}

// The trace log's entries in order; an entry of another form ends the list with "??".
QList<Entry> TraceEntries(const QByteArray &trace)
{
    static const QRegularExpression sent(
        QStringLiteral("^Dati spediti : (\\d+)\\r\\nTX->((?:[0-9A-F]{2}(?:,[0-9A-F]{2})*)?)"));
    static const QRegularExpression received(
        QStringLiteral("^\\r\\nDati ricevuti : (\\d+)\\r\\nRX->((?:,[0-9A-F]{2})*)\\r\\n"));
    static const QRegularExpression unsent(QStringLiteral("^\\r\\nNon spediti : (\\d+)\\r\\n"));
    QList<Entry> entries;
    QString rest = QString::fromLatin1(trace);
    while (!rest.isEmpty()) {
        QRegularExpressionMatch match;
        QByteArray direction;
        if ((match = unsent.match(rest)).hasMatch())
            direction = "NS";
        else if ((match = received.match(rest)).hasMatch())
            direction = "RX";
        else if ((match = sent.match(rest)).hasMatch())
            direction = "TX";
        if (direction.isEmpty()) {
            entries.append({"??", 0, rest.left(40).toLatin1()});
            break;
        }
        entries.append({direction, match.captured(1).toLongLong(), match.captured(2).toLatin1()});
        rest.remove(0, match.capturedLength());
    }
    return entries;
}

// The timed log's lines as entries; the times are checked on the way: the form, and
// never going backwards. The connection's lines are left to `connection` ("ON /dev/pts/3
// 9600,E,8,1 | Seriale inizializzata, Connesso|", one string a line, without the time).
QList<Entry> LogEntries(const QByteArray &log, QString *problem, QStringList *connection = nullptr)
{
    static const QRegularExpression status(QStringLiteral("^(\\S+) ((?:ON \\S+ \\S+|OFF|LOST) \\|[^|]*\\|)$"));
    static const QRegularExpression line(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}[+-]"
                                                        "\\d\\d:\\d\\d) (TX|RX|NS) (\\d+) (-|[0-9A-F,]+) \\|(.*)\\|$"));
    QList<Entry> entries;
    QString previous;
    for (const QByteArray &text : log.split('\n')) {
        if (text.isEmpty())
            continue;
        if (const QRegularExpressionMatch told = status.match(QString::fromUtf8(text)); told.hasMatch()) {
            if (connection)
                connection->append(told.captured(2));
            continue;
        }
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (!match.hasMatch()) {
            *problem = QStringLiteral("a line of another form: ") + QString::fromUtf8(text.left(80));
            break;
        }
        if (match.captured(1) < previous)
            *problem = QStringLiteral("the time goes back at: ") + QString::fromUtf8(text.left(80));
        previous = match.captured(1);
        const QString hex = match.captured(4);
        entries.append({match.captured(2).toLatin1(), match.captured(3).toLongLong(),
                        hex == QLatin1String("-") ? QByteArray() : hex.toLatin1()});
    }
    return entries;
}

QString FullMessage()
{
    QString text;
    for (int i = 0; i < 261; ++i)
        text += QString::number(i % 256) + u' ';
    return text;
}

} // namespace

class SessionRecordingTest : public QObject, private WindowOnPty
{
    Q_OBJECT
private slots:
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    void sessionReadsBackAsTheTrace_data();
    void sessionReadsBackAsTheTrace();
    void chosenFromTheTraceLogsMenu();
    void markShownWhileRecording();
    void oneFileForTwoKindsFromTheMenu();
    void shiftF10OpensTheMenu();
    void connectionKindsOnAPty();
    void startedWhileConnectedNamesTheLine();
    void fileThatFillsStopsTheRecordingOnce();
    void killedAfterABurstTheFileHoldsIt_data();
    void killedAfterABurstTheFileHoldsIt();

private:
    void waitShown(qsizetype received)
    {
        QTRY_COMPARE(ReadTrace(window->controls().Text_debug->bytes()).received.size(), received);
    }
};

void SessionRecordingTest::sessionReadsBackAsTheTrace_data()
{
    QTest::addColumn<bool>("timed");
    QTest::newRow("timed log") << true;
    QTest::newRow("received bytes, raw") << false;
}

void SessionRecordingTest::sessionReadsBackAsTheTrace()
{
    QFETCH(bool, timed);
    QTemporaryDir folder;
    const QString path = folder.filePath(timed ? QStringLiteral("session.log") : QStringLiteral("session.bin"));
    {
        // The window as the program has it, its recording written on the writer.
        QVERIFY(openWindow(TestWrites::OnWriter));
        const WindowWriter writer(*window, window.writer());
        QCOMPARE(window->recording().start({path, timed ? LogKind::Timed : LogKind::Raw}), std::nullopt);
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());

        window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->read(2), QByteArray("AB"));
        pty->write("O");
        waitShown(1);
        pty->write("K\r\n");
        waitShown(4);
        // A send empties the received fields; the trace, and so the log, keep it all.
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->read(2), QByteArray("AB"));
        QTRY_VERIFY(window->controls().Txt_RX_A->bytes().isEmpty());
        pty->write(AllBytes());
        waitShown(4 + 256);
        window->controls().Txt_TX->setText(QString());
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);

        // A device that stops reading: sends until one is refused, then Close tells
        // what never went. A pty's kernel side moves what it holds on a worker of its
        // own, so a first refusal may come while it still has room (on a loaded
        // machine): the sends go on after a pause, until a refusal finds it full.
        window->controls().Txt_TX->setText(FullMessage());
        for (int pass = 0; pass < 3; ++pass) {
            QTest::qWait(pass == 0 ? 0 : 100);
            attention.shown.clear();
            for (int click = 0; click < 2000 && attention.shown.isEmpty(); ++click)
                QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
            QVERIFY2(!attention.shown.isEmpty(), "a send is refused once the device stops reading");
        }
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        QVERIFY(window->controls().Text_debug->bytes().contains("Non spediti : "));
    }
    // The writer has stopped: everything handed to it is in the file.
    const QByteArray trace = window->controls().Text_debug->bytes();
    const QByteArray written = Contents(path);
    if (!timed) {
        QCOMPARE(written, ReadTrace(trace).received);
        return;
    }
    QString problem;
    QStringList connection;
    const QList<Entry> logged = LogEntries(written, &problem, &connection);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(connection,
             (QStringList{QStringLiteral("ON %1 9600,E,8,1 | Seriale inizializzata, Connesso|").arg(pty->path()),
                          QStringLiteral("OFF | Connessione chiusa |")}));
    // The Close's line comes before the bytes the Close found it could not send.
    QVERIFY(written.indexOf(" OFF |") < written.indexOf(" NS "));
    const QList<Entry> traced = TraceEntries(trace);
    QCOMPARE(logged.size(), traced.size());
    for (qsizetype i = 0; i < traced.size(); ++i)
        QCOMPARE(logged.at(i), traced.at(i));
    QVERIFY(written.contains(" RX 3 ,4B,0D,0A |K..|\n"));
}

void SessionRecordingTest::chosenFromTheTraceLogsMenu()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("menu.log"));
    int asked = 0;
    window->recording().setAsk([&]() -> std::optional<RecordingChoice> {
        ++asked;
        return RecordingChoice{path, LogKind::Timed};
    });
    const QString ownToolTip = window->controls().Text_debug->toolTip();
    QVERIFY(PickFromMenu(*window->controls().Text_debug, QStringLiteral("Registra su file…")));
    QCOMPARE(asked, 1);
    QVERIFY(window->recording().recording());
    QVERIFY(window->recording().action()->isChecked());
    QVERIFY2(window->controls().Text_debug->toolTip().contains(path),
             qPrintable(window->controls().Text_debug->toolTip()));
    QVERIFY2(window->recording().action()->toolTip().contains(path), "the entry names the file");
    QVERIFY(QFile::exists(path));

    QVERIFY(PickFromMenu(*window->controls().Text_debug, QStringLiteral("Registra su file…")));
    QCOMPARE(asked, 1);
    QVERIFY(!window->recording().recording());
    QVERIFY(!window->recording().action()->isChecked());
    QCOMPARE(window->controls().Text_debug->toolTip(), ownToolTip);

    // A file that cannot be recorded to is told, and nothing records.
    window->recording().setAsk([]() -> std::optional<RecordingChoice> {
        return RecordingChoice{QStringLiteral("/dev/null"), LogKind::Raw};
    });
    QVERIFY(PickFromMenu(*window->controls().Text_debug, QStringLiteral("Registra su file…")));
    QCOMPARE(attention.shown.size(), 1);
    QCOMPARE(attention.shown.first().lines.first(), QStringLiteral("Registrazione su file non avviata!"));
    QVERIFY(attention.shown.first().detail.startsWith(QStringLiteral("/dev/null: è un dispositivo")));
    QVERIFY(!window->recording().action()->isChecked());
    // The menu's other fields have no such entry.
    QVERIFY(!PickFromMenu(*window->controls().Txt_RX_A, QStringLiteral("Registra su file…")));
}

void SessionRecordingTest::oneFileForTwoKindsFromTheMenu()
{
    // The raw bytes in the timed log would let the device write lines of its own there:
    // the second kind into the file that records is refused, whatever the name.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("both.log"));
    RecordingChoice choice{path, LogKind::Timed};
    window->recording().setAsk([&choice] { return std::optional<RecordingChoice>(choice); });
    QVERIFY(PickFromMenu(*window->controls().Text_debug, QStringLiteral("Registra su file…")));
    QVERIFY(window->recording().recording());
    const QString twice = folder.path() + QStringLiteral("//both.log");
    choice = {twice, LogKind::Raw};
    const std::optional<QString> problem = window->recording().start(choice);
    QVERIFY(problem);
    QCOMPARE(*problem,
             twice
                 + QStringLiteral(": è già il file di un'altra registrazione (%1); ogni tipo di registrazione vuole "
                                  "un file suo.")
                       .arg(path));
    QVERIFY(window->recording().stateText().contains(path));
    QVERIFY(!window->recording().stateText().contains(QStringLiteral("Byte ricevuti")));
    window->recording().stop();
    QCOMPARE(Contents(path), QByteArray());
}

void SessionRecordingTest::markShownWhileRecording()
{
    // The window as the program has it, its recording written on the writer.
    QVERIFY(openWindow(TestWrites::OnWriter));
    QTemporaryDir folder;
    const QString timed = folder.filePath(QStringLiteral("all.log"));
    const QString table = folder.filePath(QStringLiteral("all.csv"));
    const QString raw = folder.filePath(QStringLiteral("all.bin"));
    QLabel *mark = window->controls().Recording_mark;
    QVERIFY(!mark->isVisible());
    QCOMPARE(window->recording().start({timed, LogKind::Timed}), std::nullopt);
    QVERIFY(mark->isVisible());
    QCOMPARE(window->recording().start({raw, LogKind::Raw}), std::nullopt);
    QCOMPARE(window->recording().start({table, LogKind::Csv}), std::nullopt);
    QVERIFY(mark->isVisible());
    QVERIFY(window->recording().action()->isChecked());
    QVERIFY2(mark->toolTip().contains(timed) && mark->toolTip().contains(raw) && mark->toolTip().contains(table),
             qPrintable(mark->toolTip()));

    // In Frame2's caption row, inside the frame, clear of every other control of the
    // frame and of the decoder panel that lies in front of it.
    QCOMPARE(mark->parentWidget(), window->controls().Frame2);
    QVERIFY(window->controls().Frame2->rect().contains(mark->geometry()));
    for (QWidget *other : window->controls().Frame2->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (other != mark)
            QVERIFY2(!other->geometry().intersects(mark->geometry()), qPrintable(other->objectName()));
    QVERIFY(!mark->geometry()
                 .translated(window->controls().Frame2->pos())
                 .intersects(window->controls().Frame4->geometry()));

    // All three record: a receipt goes to each file in its own form.
    {
        const WindowWriter writer(*window, window.writer());
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        pty->write("h\",|");
        waitShown(4);
        window->recording().stop();
    }
    QVERIFY(!mark->isVisible());
    QVERIFY(!window->recording().action()->isChecked());
    QCOMPARE(Contents(raw), QByteArray("h\",|"));
    QVERIFY2(Contents(timed).contains(" RX 4 ,68,22,2C,7C |h\",.|\n"), Contents(timed).constData());
    const QList<QByteArray> rows = Contents(table).split('\n');
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QByteArray("\xEF\xBB\xBFtime,kind,count,hex,characters\r"));
    QVERIFY2(rows[1].contains(",ON,,,\"|/dev/pts/"), rows[1].constData());
    QVERIFY2(rows[1].endsWith(" 9600,E,8,1 Seriale inizializzata, Connesso|\"\r"), rows[1].constData());
    QVERIFY2(rows[2].endsWith(",RX,4,0x68 0x22 0x2C 0x7C,\"|h\"\",||\"\r"), rows[2].constData());
}

void SessionRecordingTest::shiftF10OpensTheMenu()
{
    // Shift+F10 on the focused trace log opens its menu, as the Menu key does, and the
    // recording is reached from it.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("keys.log"));
    window->recording().setAsk([&]() -> std::optional<RecordingChoice> {
        return RecordingChoice{path, LogKind::Timed};
    });
    window->activateWindow();
    window->controls().Text_debug->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(window->controls().Text_debug->hasFocus());
    bool found = false;
    QTimer::singleShot(0, window.get(), [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Registra su file…")) {
                found = true;
                action->trigger();
            }
        menu->close();
    });
    QTest::keyClick(window->controls().Text_debug, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(found);
    QVERIFY(window->recording().recording());
    QVERIFY(window->controls().Recording_mark->isVisible());
}

void SessionRecordingTest::connectionKindsOnAPty()
{
    // The window as the program has it, its recording written on the writer.
    QVERIFY(openWindow(TestWrites::OnWriter));
    // Connect, Close, Connect again at other settings and the device gone: each status the
    // line takes is a timed line of its own kind, in order among the entries, and each
    // Connect names the device and the settings it holds (on a pty, those set).
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("connection.log"));
    const QString device = pty->path();
    {
        const WindowWriter writer(*window, window.writer());
        QCOMPARE(window->recording().start({path, LogKind::Timed}), std::nullopt);
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
        window->controls().Txt_TX->setText(QStringLiteral("65 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->read(1), QByteArray("A"));
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        window->controls().Combo2->setEditText(QStringLiteral("19200"));
        window->controls().Combo3->setEditText(QStringLiteral("o"));
        window->controls().Combo4->setEditText(QStringLiteral("7"));
        window->controls().Combo5->setEditText(QStringLiteral("2"));
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
        pty->write("Z");
        waitShown(1);
        // The device goes: its end of the pty closes.
        pty.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!window->controls().MSComm1->portOpen(), 5000);
        QTRY_VERIFY(window->controls().Label5->text().startsWith(QStringLiteral(" Connessione persa")));
        window->recording().stop();
    }
    QStringList kinds;
    for (const QByteArray &line : Contents(path).split('\n'))
        if (!line.isEmpty())
            kinds << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
    QCOMPARE(kinds,
             (QStringList{QStringLiteral("ON %1 9600,E,8,1 | Seriale inizializzata, Connesso|").arg(device),
                          QStringLiteral("TX 1 41 |A|"), QStringLiteral("OFF | Connessione chiusa |"),
                          QStringLiteral("ON %1 19200,O,7,2 | Seriale inizializzata, Connesso|").arg(device),
                          QStringLiteral("RX 1 ,5A |Z|"), QStringLiteral("LOST | Connessione persa |")}));
}

void SessionRecordingTest::startedWhileConnectedNamesTheLine()
{
    // A timed log started from the menu while connected begins with the connection's own
    // line, made at the Connect; one started again begins with it again; a raw file
    // started beside it has none, and a log started after the Close only the next
    // Connect's.
    QVERIFY(openWindow(TestWrites::OnWriter));
    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("first.log"));
    const QString again = folder.filePath(QStringLiteral("again.log"));
    const QString closed = folder.filePath(QStringLiteral("closed.log"));
    const QString raw = folder.filePath(QStringLiteral("raw.bin"));
    QString asked;
    window->recording().setAsk([&]() -> std::optional<RecordingChoice> {
        return RecordingChoice{asked, LogKindOfPath(asked)};
    });
    const auto startFromMenu = [&](const QString &path) {
        asked = path;
        return PickFromMenu(*window->controls().Text_debug, QStringLiteral("Registra su file…"));
    };
    const auto stopFromMenu = [&] {
        return PickFromMenu(*window->controls().Text_debug, QStringLiteral("Registra su file…"));
    };
    const QString connected = QStringLiteral("ON %1 9600,E,8,1 | Seriale inizializzata, Connesso|").arg(pty->path());
    {
        const WindowWriter writer(*window, window.writer());
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
        window->controls().Txt_TX->setText(QStringLiteral("65 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->read(1), QByteArray("A"));

        QVERIFY(startFromMenu(first));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->read(1), QByteArray("A"));
        QVERIFY(stopFromMenu());
        QVERIFY(startFromMenu(again));
        QCOMPARE(window->recording().start({raw, LogKind::Raw}), std::nullopt);
        pty->write("Z");
        waitShown(1);
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        QVERIFY(stopFromMenu());
        QVERIFY(startFromMenu(closed));
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(stopFromMenu());
    }
    QVERIFY(attention.shown.isEmpty());
    const auto kinds = [](const QString &path) {
        QStringList lines;
        for (const QByteArray &line : Contents(path).split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
        return lines;
    };
    QCOMPARE(kinds(first), (QStringList{connected, QStringLiteral("TX 1 41 |A|")}));
    QCOMPARE(kinds(again),
             (QStringList{connected, QStringLiteral("RX 1 ,5A |Z|"), QStringLiteral("OFF | Connessione chiusa |")}));
    QCOMPARE(Contents(raw), QByteArray("Z"));
    QCOMPARE(kinds(closed), (QStringList{connected}));
    // The line of a log started later is the Connect's own: its time too.
    const QByteArray firstLine = Contents(first).split(' ').first();
    QCOMPARE(Contents(again).split(' ').first(), firstLine);
}

void SessionRecordingTest::fileThatFillsStopsTheRecordingOnce()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("full.bin"));
    QByteArray sent;
    {
        // The window as the program has it, its recording written on the writer.
        QVERIFY(openWindow(TestWrites::OnWriter));
        const WindowWriter writer(*window, window.writer());
        QCOMPARE(window->recording().start({path, LogKind::Raw}), std::nullopt);
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
        const FileSizeLimit limited(256 * 1024);
        // A megabyte, as the disk fills at a quarter of it, in pieces the pty holds
        // while the window, on this thread, has not read them yet.
        for (int i = 0; i < 256; ++i) {
            const QByteArray chunk = AllBytes().repeated(16);
            pty->write(chunk);
            sent += chunk;
            waitShown(sent.size());
        }
        QTRY_COMPARE(attention.shown.size(), 1);
    }
    const AttentionMessage &told = attention.shown.first();
    QCOMPARE(told.lines.first(), QStringLiteral("Registrazione su file interrotta!"));
    QVERIFY2(told.detail.startsWith(path + QStringLiteral(": ")), qPrintable(told.detail));
    QVERIFY(!window->recording().recording());
    // The window kept every byte; the file, the bytes up to its limit, in order.
    QVERIFY(window->controls().Txt_RX_A->bytes() == sent);
    const QByteArray written = Contents(path);
    QVERIFY(written.size() <= 256 * 1024);
    QVERIFY(sent.startsWith(written));
}

void SessionRecordingTest::killedAfterABurstTheFileHoldsIt_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--raw") << QStringLiteral("--raw");
    QTest::newRow("--log") << QStringLiteral("--log");
    QTest::newRow("--csv") << QStringLiteral("--csv");
}

void SessionRecordingTest::killedAfterABurstTheFileHoldsIt()
{
    QFETCH(QString, option);
    window.reset();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("killed.") + option.mid(2));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUENDAL_ON_PTY), {pty->path(), option, path});
    QVERIFY(program.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
    QCOMPARE(program.readLine(), QByteArray("running\n"));

    const QByteArray burst = AllBytes().repeated(64);
    pty->write(burst);
    // The received bytes in the hex column of the file's whole lines: a timed log's, or
    // a table's.
    const bool table = option == QLatin1String("--csv");
    const auto receivedHex = [table](const QByteArray &written) {
        QByteArray hex;
        const QList<QByteArray> lines = written.split('\n');
        for (const QByteArray &line : lines.first(lines.size() - 1))
            if (!table && line.contains(" RX "))
                hex += line.split(' ').at(3);
            else if (table && line.contains(",RX,"))
                hex += ' ' + line.split(',').at(3);
        return hex;
    };
    QByteArray expected;
    for (const char byte : burst)
        expected += (table ? " 0x" : ",") + QByteArray::number(quint8(byte), 16).rightJustified(2, '0').toUpper();
    // The program writes what it read as soon as its writer is free; how soon depends on
    // the machine's load, so the test waits until the file has the burst and then kills
    // the program at once: what the program wrote stays, whole, though the process is
    // gone before it could close the file.
    if (option == QLatin1String("--raw"))
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= burst.size(), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(receivedHex(Contents(path)).size() >= expected.size(), 20000);
    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(5000));
    RemoveLockFiles(pty->path());
    const QByteArray written = Contents(path);
    if (option == QLatin1String("--raw")) {
        QCOMPARE(written.size(), burst.size());
        QVERIFY(written == burst);
        return;
    }
    QVERIFY(written.endsWith('\n'));
    const QByteArray hex = receivedHex(written);
    QCOMPARE(hex.size(), expected.size());
    QVERIFY(hex == expected);
}

QTEST_MAIN(SessionRecordingTest)
#include "sessionrecording_test.moc"
