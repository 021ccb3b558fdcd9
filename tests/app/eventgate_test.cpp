// The event gate on its own: handlers that run others inside them, written as a script,
// and the order in which each handler begins and ends.
//
// A script is a list of events, each a kind and a label, with the events its handler
// delivers in parentheses: "run A(tick B rx C)" is a handler A that, while it runs,
// gets a timer tick B and a receive notification C. The kinds: run (a control's event),
// tick (the timer), rx and lost (the port's two notifications). The log writes "A" when
// A's handler begins and "/A" when it ends.

#include "app/eventgate.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

namespace {

struct Event
{
    QString kind;
    QString label;
    QList<Event> inside;
};

QList<Event> ParseEvents(const QStringList &tokens, qsizetype &at)
{
    QList<Event> events;
    while (at < tokens.size() && tokens[at] != u')') {
        Event event{tokens[at], tokens.value(at + 1), {}};
        at += 2;
        if (at < tokens.size() && tokens[at] == u'(') {
            ++at;
            event.inside = ParseEvents(tokens, at);
            ++at; // the ")"
        }
        events.append(event);
    }
    return events;
}

QList<Event> ParseScript(const QString &script)
{
    static const QRegularExpression token(QStringLiteral(R"([()]|[^\s()]+)"));
    QStringList tokens;
    for (const QRegularExpressionMatch &match : token.globalMatch(script))
        tokens.append(match.captured());
    qsizetype at = 0;
    return ParseEvents(tokens, at);
}

void Deliver(EventGate &gate, const Event &event, QStringList &log)
{
    auto handler = [&gate, &event, &log] {
        log.append(event.label);
        for (const Event &inner : event.inside)
            Deliver(gate, inner, log);
        log.append(u'/' + event.label);
    };
    if (event.kind == u"run")
        gate.run(handler);
    else if (event.kind == u"tick")
        gate.runOrDrop(handler);
    else if (event.kind == u"rx")
        gate.runOrDefer(PortNotification::Received, handler);
    else if (event.kind == u"lost")
        gate.runOrDefer(PortNotification::Lost, handler);
    else if (event.kind == u"tell")
        gate.runOrQueue(handler);
    else
        QFAIL(qPrintable(QStringLiteral("no event kind ") + event.kind));
}

} // namespace

class EventGateTest : public QObject
{
    Q_OBJECT
private slots:
    void order_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("log");

        // Nothing running: every kind runs at once.
        QTest::newRow("run") << "run A"
                             << "A /A";
        QTest::newRow("tick") << "tick A"
                              << "A /A";
        QTest::newRow("rx") << "rx A"
                            << "A /A";
        QTest::newRow("lost") << "lost A"
                              << "A /A";
        // A field's change handler, run by the text a handler sets, runs inside it.
        QTest::newRow("run inside run calls through") << "run A(run B(run C))"
                                                      << "A B C /C /B /A";
        // The timer's tick while a handler is busy (a box up, a pause) was never delivered.
        QTest::newRow("tick while busy is dropped") << "run A(tick B)"
                                                    << "A /A";
        QTest::newRow("tick inside a nested run is dropped") << "run A(run B(tick C))"
                                                             << "A B /B /A";
        QTest::newRow("tick after the handler runs") << "run A(tick B) tick C"
                                                     << "A /A C /C";
        // Port notifications wait for the outer handler, then run in the order they came.
        QTest::newRow("rx waits for the outer handler") << "run A(rx R)"
                                                        << "A /A R /R";
        QTest::newRow("rx then lost") << "run A(rx R lost L)"
                                      << "A /A R /R L /L";
        QTest::newRow("lost then rx") << "run A(lost L rx R)"
                                      << "A /A L /L R /R";
        QTest::newRow("one of each kind waits") << "run A(rx R1 lost L1 rx R2 lost L2)"
                                                << "A /A R1 /R1 L1 /L1";
        QTest::newRow("deferred inside a nested run waits for the outermost") << "run A(run B(rx R) run C)"
                                                                              << "A B /B C /C /A R /R";
        QTest::newRow("a notification run at once is busy too: a tick in it is dropped") << "rx R(tick T)"
                                                                                         << "R /R";
        // A waiting notification runs as a handler of its own: busy while it runs.
        QTest::newRow("a flushed handler drops a tick") << "run A(rx R(tick T))"
                                                        << "A /A R /R";
        QTest::newRow("a flushed handler's run calls through") << "run A(rx R(run B))"
                                                               << "A /A R B /B /R";
        // A notification deferred during a flush waits for the handler it came in and
        // runs right after it, before the rest that waited.
        QTest::newRow("deferred during a flush") << "run A(lost L(rx R2) rx R1)"
                                                 << "A /A L /L R2 /R2 R1 /R1";
        QTest::newRow("same kind deferred during its own flush") << "run A(rx R1(rx R2))"
                                                                 << "A /A R1 /R1 R2 /R2";
        QTest::newRow("the gate is open again after a flush") << "run A(rx R) rx S tick T"
                                                              << "A /A R /R S /S T /T";
        // What is to be told (a store's notice, a save's failure) waits as a notification
        // does, but every one of it runs.
        QTest::newRow("tell") << "tell A"
                              << "A /A";
        QTest::newRow("every tell waits and runs, in order") << "run A(tell T1 rx R tell T2)"
                                                             << "A /A T1 /T1 R /R T2 /T2";
        QTest::newRow("a tell while a tell is shown waits for it") << "run A(tell T1(tell T2))"
                                                                   << "A /A T1 /T1 T2 /T2";
    }

    void order()
    {
        QFETCH(QString, script);
        QFETCH(QString, log);

        EventGate gate;
        QStringList written;
        const QList<Event> events = ParseScript(script);
        for (const Event &event : events)
            Deliver(gate, event, written);
        QCOMPARE(written.join(u' '), log);
    }
};

QTEST_GUILESS_MAIN(EventGateTest)
#include "eventgate_test.moc"
