// The timed sequence sender through the real window: the test delivers Timer1's ticks
// itself, one at a time, and after each tick reads the device end of a pseudo-terminal,
// so it learns on which tick which message went out. Message 1 is the byte '1', message 2
// the byte '2'. A schedule is written "tick:message tick:message ...".

#include "app/mainwindow.h"
#include "schedules.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "textfield/textfield.h"
#include "textstore/spillpool.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <unistd.h>

namespace {

struct Sent
{
    int tick;
    int message;
};

QString scheduleText(const QList<Sent> &sends)
{
    QStringList parts;
    for (const Sent &s : sends)
        parts << QStringLiteral("%1:%2").arg(s.tick).arg(s.message);
    return parts.join(QLatin1Char(' '));
}

// Everything waiting at the device end, without waiting for more.
QByteArray drain(Pty &pty)
{
    QByteArray bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(pty.deviceFd(), chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return bytes;
    }
}

// Shows nothing; when Timer1 is running it holds the box up for 100 ms of real event
// loop, as a user reading it would, and notes the tick count on either side.
class WaitingAttention : public RecordingAttention
{
public:
    void show(const AttentionMessage &message) override
    {
        RecordingAttention::show(message);
        if (!window || !window->controls().Timer1->isActive())
            return;
        const qint16 before = window->sequencer.TickCount;
        QTest::qWait(100);
        countsWhileUp.append({before, window->sequencer.TickCount});
    }
    MainWindow *window = nullptr;
    QList<std::pair<qint16, qint16>> countsWhileUp;
};

} // namespace

class SequencerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Pty> pty;
    std::unique_ptr<WaitingAttention> attention;
    std::unique_ptr<SpillPool> pool; // the window's, which outlives it
    std::unique_ptr<MainWindow> window;

    // Delivers ticks as Timer1 would, until the run stops or `limit` ticks have come;
    // `beforeTick` may edit the window before a tick.
    QList<Sent> runTicks(int limit, const std::function<void(int tick)> &beforeTick = {})
    {
        QList<Sent> sends;
        for (int tick = 1; tick <= limit && window->controls().Timer1->isActive(); ++tick) {
            if (beforeTick)
                beforeTick(tick);
            // Timer1's own signal, so that the tick takes the window's road through its gate.
            QMetaObject::invokeMethod(window->controls().Timer1, "timeout");
            for (char byte : drain(*pty))
                sends.append({tick, byte - '0'});
        }
        return sends;
    }

    QString run(int limit = 100000, const std::function<void(int tick)> &beforeTick = {})
    {
        return scheduleText(runTicks(limit, beforeTick));
    }

    void setDelays(const char *between, const char *repetition, const char *repetitions)
    {
        window->controls().Txt_tmp_12->setText(QString::fromLatin1(between));
        window->controls().Txt_tmp_rep->setText(QString::fromLatin1(repetition));
        window->controls().Txt_repetitive->setText(QString::fromLatin1(repetitions));
    }

    void connectPort()
    {
        window->controls().cmdConnect->click();
        QVERIFY(window->controls().MSComm1->portOpen());
    }

private slots:
    void init()
    {
        pty = std::make_unique<Pty>();
        attention = std::make_unique<WaitingAttention>();
        pool = std::make_unique<SpillPool>();
        window = std::make_unique<MainWindow>(*pool, BackgroundPost(), PortOneAt(pty->path()), attention.get());
        attention->window = window.get();
        window->controls().Txt_TX->setText(QStringLiteral("49 "));
        window->controls().Txt_TX_1->setText(QStringLiteral("50 "));
    }

    void cleanup()
    {
        window.reset();
        attention.reset();
        pty.reset();
    }

    void schedules_data() { AddScheduleRows(true); }

    void schedules()
    {
        QFETCH(QString, afterMessage1);
        QFETCH(QString, afterMessage2);
        QFETCH(QString, repetitions);
        QFETCH(QString, display);
        QFETCH(QString, expected);

        connectPort();
        window->controls().Txt_tmp_12->setText(afterMessage1);
        window->controls().Txt_tmp_rep->setText(afterMessage2);
        window->controls().Txt_repetitive->setText(repetitions);
        window->controls().Txt_Timer->setText(display);
        QList<Sent> sends;
        for (char byte : drain(*pty))
            sends.append({0, byte - '0'});
        window->controls().Cmd_start_send->click();
        sends += runTicks(100000);
        QCOMPARE(scheduleText(sends), expected);
        QVERIFY(!window->controls().Timer1->isActive());
        QVERIFY(attention->shown.isEmpty());
    }

    void defaultRunLeavesItsState()
    {
        connectPort();
        window->controls().Cmd_start_send->click();
        run();
        QCOMPARE(window->controls().Txt_Timer->text(), QStringLiteral("201"));
        QCOMPARE(window->sequencer.RepeatCount, qint16(2));
        QCOMPARE(window->sequencer.Phase, qint16(1));
        QVERIFY(!window->sequencer.StepReady);
        // Every send went through the same path as the buttons: one trace entry each.
        QCOMPARE(window->controls().Text_debug->text(),
                 QStringLiteral("Dati spediti : 1\r\nTX->31Dati spediti : 1\r\nTX->32").repeated(2));
    }

    void restart_data() { AddRestartRows(); }

    void restart()
    {
        QFETCH(int, ticksBefore);
        QFETCH(QString, sentBefore);
        QFETCH(QString, sentAfter);

        connectPort();
        window->controls().Cmd_start_send->click();
        QCOMPARE(run(ticksBefore), sentBefore);
        QVERIFY(window->controls().Timer1->isActive());
        window->controls().Cmd_start_send->click();
        QCOMPARE(window->sequencer.RepeatCount, qint16(0));
        QCOMPARE(window->sequencer.Phase, qint16(0));
        QCOMPARE(run(), sentAfter);
    }

    void fieldEditedDuringRun_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("atTick");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The delay after message 1 was read when message 1 went out: the wait under way
        // keeps it, the next one uses the new text.
        QTest::newRow("Txt_tmp_12 during its wait") << "Txt_tmp_12" << 100 << "5"
                                                    << "1:1 202:2 403:1 409:2";
        QTest::newRow("Txt_tmp_rep before it is read") << "Txt_tmp_rep" << 100 << "0"
                                                       << "1:1 202:2 203:1 404:2";
        QTest::newRow("Txt_tmp_rep during its wait") << "Txt_tmp_rep" << 300 << "0"
                                                     << "1:1 202:2 403:1 604:2";
        QTest::newRow("Txt_repetitive lowered") << "Txt_repetitive" << 100 << "0"
                                                << "1:1 202:2";
        QTest::newRow("Txt_repetitive raised") << "Txt_repetitive" << 500 << "2"
                                               << "1:1 202:2 403:1 604:2 805:1 1006:2";
    }

    void fieldEditedDuringRun()
    {
        QFETCH(QString, field);
        QFETCH(int, atTick);
        QFETCH(QString, text);
        QFETCH(QString, expected);

        connectPort();
        auto *edited = window->findChild<TextField *>(field);
        QVERIFY(edited);
        window->controls().Cmd_start_send->click();
        QCOMPARE(run(100000,
                     [&](int tick) {
                         if (tick == atTick)
                             edited->setText(text);
                     }),
                 expected);
    }

    void unreadableDelay_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sentBefore");
        QTest::addColumn<QString>("rerun");
        for (const char *text : {"", "abc", "40000", "-32769", "1 2"})
            QTest::addRow("Txt_tmp_12 \"%s\"", text) << "Txt_tmp_12" << QString::fromLatin1(text) << "1:1"
                                                     << "2:1 3:2 5:1 6:2";
        for (const char *text : {"", "abc", "40000", "-32769", "1 2"})
            QTest::addRow("Txt_tmp_rep \"%s\"", text) << "Txt_tmp_rep" << QString::fromLatin1(text) << "1:1 3:2"
                                                      << "1:1 3:2 4:1 6:2";
    }

    // The step's message goes out, then the run ends, ready for a new "Start Send".
    void unreadableDelay()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, sentBefore);
        QFETCH(QString, rerun);

        connectPort();
        setDelays("0", "0", "1");
        auto *delay = window->findChild<TextField *>(field);
        delay->setText(text);
        window->controls().Cmd_start_send->click();
        QCOMPARE(run(), sentBefore);
        QVERIFY(!window->controls().Timer1->isActive());
        QVERIFY(window->sequencer.StepReady);
        QCOMPARE(attention->shown.size(), 1);
        QVERIFY2(
            attention->shown.first().lines.join(QLatin1Char(' ')).contains(QLatin1Char('"') + text + QLatin1Char('"')),
            qPrintable(attention->shown.first().lines.join(QLatin1Char(' '))));

        delay->setText(QStringLiteral("0"));
        window->controls().Cmd_start_send->click();
        QCOMPARE(run(), rerun);
        QCOMPARE(attention->shown.size(), 1);
    }

    void delayAtTheCountLimit_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("stillRunning");
        QTest::newRow("32766 passes") << "32766"
                                      << "1:1 32768:2" << false;
        QTest::newRow("32767 never passes") << "32767"
                                            << "1:1" << true;
    }

    void delayAtTheCountLimit()
    {
        QFETCH(QString, between);
        QFETCH(QString, expected);
        QFETCH(bool, stillRunning);

        connectPort();
        setDelays("0", "0", "0");
        window->controls().Txt_tmp_12->setText(between);
        window->controls().Cmd_start_send->click();
        QCOMPARE(run(32800), expected);
        QCOMPARE(window->controls().Timer1->isActive(), stillRunning);
        if (stillRunning) {
            // The count stays at its limit instead of wrapping round to a negative count.
            QCOMPARE(window->sequencer.TickCount, qint16(32767));
            QCOMPARE(window->controls().Txt_Timer->text(), QStringLiteral("32767"));
        }
    }

    void repetitionsAtTheCountLimit_data()
    {
        QTest::addColumn<QString>("repetitions");
        QTest::addColumn<int>("pairs");
        QTest::newRow("32766") << "32766" << 32767;
        QTest::newRow("40000") << "40000" << 32768;
    }

    // A count of repetitions that RepeatCount cannot reach ends the run when RepeatCount
    // is at its limit, instead of wrapping round and running for ever.
    void repetitionsAtTheCountLimit()
    {
        QFETCH(QString, repetitions);
        QFETCH(int, pairs);

        connectPort();
        setDelays("0", "0", "0");
        window->controls().Txt_repetitive->setText(repetitions);
        window->controls().Cmd_start_send->click();
        const QList<Sent> sends = runTicks(4 * 32768 + 10);
        QVERIFY(!window->controls().Timer1->isActive());
        QCOMPARE(sends.size(), 2 * pairs);
        for (qsizetype i = 0; i < sends.size(); ++i)
            QCOMPARE(sends[i].message, int(i % 2) + 1);
        QCOMPARE(window->sequencer.RepeatCount, qint16(32767));
        QVERIFY(attention->shown.isEmpty());
    }

    void refusalStopsTheRun_data()
    {
        QTest::addColumn<QString>("message1");
        QTest::addColumn<QString>("message2");
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("repetition");
        QTest::addColumn<int>("closeAtTick"); // 0: never closed
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("told");
        const QString tooLong = QStringLiteral("49 ").repeated(300);
        QTest::newRow("message 1 too long") << tooLong << "50 1 2 3 "
                                            << "10"
                                            << "10" << 0 << ""
                                            << "Messaggio troppo lungo: 300 codici.";
        QTest::newRow("message 2 too long") << "49 " << tooLong << "0"
                                            << "0" << 0 << "1:1"
                                            << "Messaggio troppo lungo: 300 codici.";
        QTest::newRow("message 1 names no byte") << "49 256 "
                                                 << "50 "
                                                 << "0"
                                                 << "0" << 0 << ""
                                                 << "Codice non valido in posizione 2: \"256\".";
        QTest::newRow("message 2 names no byte") << "49 "
                                                 << "-1 "
                                                 << "0"
                                                 << "0" << 0 << "1:1"
                                                 << "Codice non valido in posizione 1: \"-1\".";
        QTest::newRow("delay after message 1 unreadable") << "49 "
                                                          << "50 "
                                                          << "abc"
                                                          << "0" << 0 << "1:1"
                                                          << "Ritardo non valido: \"abc\".";
        QTest::newRow("delay after message 2 unreadable") << "49 "
                                                          << "50 "
                                                          << "0"
                                                          << "1,5" << 0 << "1:1 3:2"
                                                          << "Ritardo non valido: \"1,5\".";
    }

    // A step that cannot send as the user set it stops the run, whichever message or delay
    // it was: one box, the timer off, nothing more on the line, and in the trace only the
    // messages that went.
    void refusalStopsTheRun()
    {
        QFETCH(QString, message1);
        QFETCH(QString, message2);
        QFETCH(QString, between);
        QFETCH(QString, repetition);
        QFETCH(int, closeAtTick);
        QFETCH(QString, sent);
        QFETCH(QString, told);

        connectPort();
        window->controls().Txt_TX->setText(message1);
        window->controls().Txt_TX_1->setText(message2);
        setDelays("0", "0", "2");
        window->controls().Txt_tmp_12->setText(between);
        window->controls().Txt_tmp_rep->setText(repetition);
        window->controls().Cmd_start_send->click();
        const QList<Sent> sends = runTicks(100, [&](int tick) {
            if (tick == closeAtTick)
                window->controls().CmdClose->click();
        });
        QCOMPARE(scheduleText(sends), sent);
        QVERIFY(!window->controls().Timer1->isActive());
        QVERIFY(window->sequencer.StepReady);
        QCOMPARE(attention->shown.size(), 1);
        QCOMPARE(attention->shown.first().lines.first(), told);
        const QString trace = window->controls().Text_debug->text();
        QCOMPARE(trace.count(QStringLiteral("Dati spediti")), sends.size());
        QVERIFY(!trace.contains(QStringLiteral("Dati spediti : 300")));
        QCOMPARE(pty->readQuiet(50, 200), QByteArray());
    }

    void closedPortDoesNotStopTheRun_data()
    {
        QTest::addColumn<int>("closeAtTick"); // 0: never connected
        QTest::addColumn<int>("connectAtTick"); // 0: never again
        QTest::addColumn<QString>("sent");
        QTest::newRow("closed across two steps") << 2 << 5 << "1:1 6:2 7:1 9:2";
        QTest::newRow("never connected") << 0 << 0 << "";
        QTest::newRow("connected mid-run") << 0 << 5 << "6:2 7:1 9:2";
        QTest::newRow("closed to the end") << 3 << 0 << "1:1";
    }

    // Closing the port does not stop a run: the steps of the closed stretch send nothing,
    // claim nothing in the trace and keep their times, the first of them says so in one
    // box, and once connected again the steps send their messages whole.
    void closedPortDoesNotStopTheRun()
    {
        QFETCH(int, closeAtTick);
        QFETCH(int, connectAtTick);
        QFETCH(QString, sent);

        if (closeAtTick > 0)
            connectPort();
        setDelays("0", "0", "2");
        window->controls().Cmd_start_send->click();
        const QList<Sent> sends = runTicks(100, [&](int tick) {
            if (tick == closeAtTick)
                window->controls().CmdClose->click();
            if (tick == connectAtTick)
                connectPort();
        });
        QCOMPARE(scheduleText(sends), sent);
        QVERIFY(!window->controls().Timer1->isActive());
        QCOMPARE(window->sequencer.RepeatCount, qint16(3));
        QCOMPARE(attention->shown.size(), 1);
        QCOMPARE(attention->shown.first().lines,
                 (QStringList{QStringLiteral("Porta seriale non aperta!"),
                              QStringLiteral("Apri la connessione prima di spedire; nulla è stato spedito."),
                              QStringLiteral("La sequenza continua e riprende a spedire quando la connessione è "
                                             "di nuovo aperta.")}));
        QString trace;
        for (const Sent &s : sends)
            trace += QStringLiteral("Dati spediti : 1\r\nTX->3%1").arg(s.message);
        QCOMPARE(window->controls().Text_debug->text(), trace);
        QCOMPARE(pty->readQuiet(50, 200), QByteArray());
    }

    // A box that is up holds the thread in its own event loop: Timer1's real ticks that
    // come then are dropped, so no step runs under the box.
    void noStepWhileBoxIsUp()
    {
        connectPort();
        window->controls().Cmd_start_send->click();
        QCOMPARE(run(5), QStringLiteral("1:1"));
        QVERIFY(window->controls().Timer1->isActive());
        const QString shownBefore = window->controls().Txt_Timer->text();

        window->controls().Txt_TX->setText(QStringLiteral("256 "));
        window->controls().Cmd_Send->click(); // a refused send from the button: its own box
        QCOMPARE(attention->shown.size(), 1);
        QCOMPARE(attention->countsWhileUp.size(), 1);
        const auto [before, after] = attention->countsWhileUp.first();
        QCOMPARE(after, before);
        QCOMPARE(window->controls().Txt_Timer->text(), shownBefore);

        // Without a box the same timer does tick.
        QTRY_VERIFY(window->sequencer.TickCount > after);
    }
};

QTEST_MAIN(SequencerTest)
#include "sequencer_test.moc"
