// The timed sequence sender on its own, against a host that stands for the window: the
// test delivers the ticks one at a time and the host notes on which tick each message
// went. As in the window, showing a new tick count runs the step at once, inside the
// showing. A schedule is written "tick:message tick:message ...".

#include "schedules.h"
#include "sequencer/sequencer.h"

#include <QTest>

namespace {

struct Sent
{
    int tick;
    int message;
};

class TableHost : public SequencerHost
{
public:
    QString afterMessage1 = QStringLiteral("200");
    QString afterMessage2 = QStringLiteral("200");
    QString repetitions = QStringLiteral("1");
    QString display; // the tick count shown
    // What the sends of refusedMessage (0: every message) give back; a refused send goes
    // into no schedule.
    std::optional<AttentionMessage> sendProblem;
    int refusedMessage = 0;
    bool portOpen = true; // a closed port takes nothing, and says so
    const AttentionMessage portClosed{{QStringLiteral("Porta seriale non aperta!")}, {}};
    bool running = false;
    int tick = 0; // the tick being delivered; 0 before any
    QList<Sent> sends;
    QList<AttentionMessage> told;
    // The timer switched from off to on and back: each restart would move the cadence.
    int starts = 0;
    int stops = 0;

    explicit TableHost(SequencerState &state) : state_(state) {}

    QString delayText(SequenceDelay delay) const override
    {
        return delay == SequenceDelay::AfterMessage1 ? afterMessage1 : afterMessage2;
    }
    QString repetitionsText() const override { return repetitions; }
    SequenceSend sendMessage(int message) override
    {
        if (sendProblem && (refusedMessage == 0 || refusedMessage == message))
            return {SequenceSend::Outcome::Refused, *sendProblem};
        if (!portOpen)
            return {SequenceSend::Outcome::PortClosed, portClosed};
        sends.append({tick, message});
        return {};
    }
    void tellUser(const AttentionMessage &message) override { told.append(message); }
    void switchTimer(bool on) override
    {
        starts += on && !running;
        stops += !on && running;
        running = on;
    }
    bool timerRunning() const override { return running; }
    void showTickCount(const QString &text) override
    {
        if (text == display)
            return;
        display = text;
        RunSequenceStep(state_, *this);
    }

private:
    SequencerState &state_;
};

QString ScheduleText(const QList<Sent> &sends)
{
    QStringList parts;
    for (const Sent &s : sends)
        parts << QStringLiteral("%1:%2").arg(s.tick).arg(s.message);
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TickTableTest : public QObject
{
    Q_OBJECT

    SequencerState state;
    std::unique_ptr<TableHost> host;

    // Ticks as the timer would deliver them, until it stops or `limit` ticks have come;
    // gives the sends of these ticks, numbered from 1.
    QString run(int limit = 100000)
    {
        const qsizetype before = host->sends.size();
        for (int tick = 1; tick <= limit && host->running; ++tick) {
            host->tick = tick;
            CountSequenceTick(state, *host);
        }
        return ScheduleText(host->sends.mid(before));
    }

    void start()
    {
        host->tick = 0;
        StartSequence(state, *host);
    }

private slots:
    void init()
    {
        // As the window has it once loaded.
        state = SequencerState{};
        state.StepReady = true;
        host = std::make_unique<TableHost>(state);
    }

    void schedules_data() { AddScheduleRows(false); }

    void schedules()
    {
        QFETCH(QString, afterMessage1);
        QFETCH(QString, afterMessage2);
        QFETCH(QString, repetitions);
        QFETCH(QString, display);
        QFETCH(QString, expected);

        host->afterMessage1 = afterMessage1;
        host->afterMessage2 = afterMessage2;
        host->repetitions = repetitions;
        host->display = display;
        start();
        QCOMPARE(run(), expected);
        QVERIFY(!host->running);
        QVERIFY(host->told.isEmpty());
        // The timer went on once and off once: the steps between kept its cadence.
        QCOMPARE(host->starts, 1);
        QCOMPARE(host->stops, 1);
    }

    void restart_data() { AddRestartRows(); }

    // A new "Start Send" mid-run begins again from message 1, the timer running on.
    void restart()
    {
        QFETCH(int, ticksBefore);
        QFETCH(QString, sentBefore);
        QFETCH(QString, sentAfter);

        start();
        QCOMPARE(run(ticksBefore), sentBefore);
        QVERIFY(host->running);
        start();
        QCOMPARE(state.RepeatCount, qint16(0));
        QCOMPARE(state.Phase, qint16(0));
        QCOMPARE(host->starts, 1);
        QCOMPARE(run(), sentAfter);
    }

    void unreadableDelay_data()
    {
        QTest::addColumn<SequenceDelay>("delay");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sentBefore");
        QTest::addColumn<QString>("rerun");
        for (const char *text : {"", "abc", "40000", "-32769", "1 2"})
            QTest::addRow("after message 1 \"%s\"", text)
                << SequenceDelay::AfterMessage1 << QString::fromLatin1(text) << "1:1"
                << "2:1 3:2 5:1 6:2";
        for (const char *text : {"", "abc", "40000", "-32769", "1 2"})
            QTest::addRow("after message 2 \"%s\"", text)
                << SequenceDelay::AfterMessage2 << QString::fromLatin1(text) << "1:1 3:2"
                << "1:1 3:2 4:1 6:2";
    }

    // The step's message goes out, then the run ends, told once and ready for a new run.
    void unreadableDelay()
    {
        QFETCH(SequenceDelay, delay);
        QFETCH(QString, text);
        QFETCH(QString, sentBefore);
        QFETCH(QString, rerun);

        host->afterMessage1 = host->afterMessage2 = QStringLiteral("0");
        (delay == SequenceDelay::AfterMessage1 ? host->afterMessage1 : host->afterMessage2) = text;
        start();
        QCOMPARE(run(), sentBefore);
        QVERIFY(!host->running);
        QVERIFY(state.StepReady);
        QCOMPARE(host->told.size(), 1);
        QCOMPARE(host->told.first().lines,
                 (QStringList{QStringLiteral("Ritardo non valido: \"") + text + QStringLiteral("\"."),
                              QStringLiteral("La sequenza si ferma: scrivi un numero da -32768 a 32767.")}));

        host->afterMessage1 = host->afterMessage2 = QStringLiteral("0");
        start();
        QCOMPARE(run(), rerun);
        QCOMPARE(host->told.size(), 1);
    }

    void refusedSend_data()
    {
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("sentBefore");
        QTest::addColumn<QString>("rerun");
        QTest::newRow("message 1") << 1 << ""
                                   << "2:1 3:2 5:1 6:2";
        QTest::newRow("message 2") << 2 << "1:1"
                                   << "1:1 3:2 4:1 6:2";
    }

    // A refused send stops the run at once, whichever message it was: one box, the timer
    // off, and a new "Start Send" runs afresh.
    void refusedSend()
    {
        QFETCH(int, refused);
        QFETCH(QString, sentBefore);
        QFETCH(QString, rerun);

        host->afterMessage1 = host->afterMessage2 = QStringLiteral("0");
        const AttentionMessage tooLong{{QStringLiteral("Messaggio troppo lungo: 300 codici.")}, {}};
        host->sendProblem = tooLong;
        host->refusedMessage = refused;
        start();
        QCOMPARE(run(), sentBefore);
        QVERIFY(!host->running);
        QVERIFY(state.StepReady);
        QCOMPARE(host->told, QList<AttentionMessage>{tooLong});

        host->sendProblem.reset();
        start();
        QCOMPARE(run(), rerun);
        QCOMPARE(host->told.size(), 1);
    }

    void closedPort_data()
    {
        QTest::addColumn<QString>("toggles"); // the ticks before which the port closes, opens, closes...
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("told");
        QTest::newRow("never closed") << ""
                                      << "1:1 3:2 4:1 6:2 7:1 9:2" << 0;
        QTest::newRow("closed across two steps") << "2 4"
                                                 << "1:1 4:1 6:2 7:1 9:2" << 1;
        QTest::newRow("closed before the run") << "0 5"
                                               << "6:2 7:1 9:2" << 1;
        QTest::newRow("closed to the end") << "2"
                                           << "1:1" << 1;
        QTest::newRow("closed twice: told each time") << "2 4 5 7"
                                                      << "1:1 4:1 7:1 9:2" << 2;
        QTest::newRow("closed and opened between two steps") << "2 3"
                                                             << "1:1 3:2 4:1 6:2 7:1 9:2" << 0;
    }

    // A closed port does not stop the run: its steps send nothing and keep their times, the
    // first of each closed stretch says so, and once the port is open again the steps send.
    void closedPort()
    {
        QFETCH(QString, toggles);
        QFETCH(QString, expected);
        QFETCH(int, told);

        QList<int> toggleTicks;
        for (const QString &tick : toggles.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            toggleTicks.append(tick.toInt());
        auto toggleAt = [&](int tick) {
            if (toggleTicks.contains(tick))
                host->portOpen = !host->portOpen;
        };
        host->afterMessage1 = host->afterMessage2 = QStringLiteral("0");
        host->repetitions = QStringLiteral("2");
        toggleAt(0);
        start();
        for (int tick = 1; tick <= 100 && host->running; ++tick) {
            toggleAt(tick);
            host->tick = tick;
            CountSequenceTick(state, *host);
        }
        QCOMPARE(ScheduleText(host->sends), expected);
        QCOMPARE(host->display, QStringLiteral("2")); // the last step on tick 9, as without a Close
        QVERIFY(!host->running);
        QCOMPARE(host->starts, 1);
        QCOMPARE(host->stops, 1);
        QCOMPARE(host->told, QList<AttentionMessage>(told, ClosedPortMessage(host->portClosed)));
        if (told > 0)
            QCOMPARE(host->told.first().lines.first(), QStringLiteral("Porta seriale non aperta!"));
    }

    void countLimits_data()
    {
        QTest::addColumn<QString>("afterMessage1");
        QTest::addColumn<QString>("repetitions");
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("stillRunning");
        QTest::newRow("delay 32766 passes") << "32766"
                                            << "0" << 2 << false;
        QTest::newRow("delay 32767 never passes") << "32767"
                                                  << "0" << 1 << true;
        QTest::newRow("repetitions 32766") << "0"
                                           << "32766" << 2 * 32767 << false;
        QTest::newRow("repetitions beyond the count") << "0"
                                                      << "40000" << 2 * 32768 << false;
    }

    // The tick count stops at its 16-bit limit and the repetitions end there, instead of
    // wrapping round.
    void countLimits()
    {
        QFETCH(QString, afterMessage1);
        QFETCH(QString, repetitions);
        QFETCH(int, sends);
        QFETCH(bool, stillRunning);

        host->afterMessage1 = afterMessage1;
        host->afterMessage2 = QStringLiteral("0");
        host->repetitions = repetitions;
        start();
        run(4 * 32768 + 10);
        QCOMPARE(host->sends.size(), sends);
        for (qsizetype i = 0; i < host->sends.size(); ++i)
            QCOMPARE(host->sends[i].message, int(i % 2) + 1);
        QCOMPARE(host->running, stillRunning);
        if (stillRunning) {
            QCOMPARE(state.TickCount, qint16(32767));
            QCOMPARE(host->display, QStringLiteral("32767"));
        }
    }
};

QTEST_GUILESS_MAIN(TickTableTest)
#include "ticktable_test.moc"
