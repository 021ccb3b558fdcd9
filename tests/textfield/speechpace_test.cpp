// The pace of what a focused field says of what arrives: each turn, given what came and
// when, says what a listener can follow, and asks for the next turn when something waits.
#include "textfield/speechpace.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One turn: what came at `at` (after `before` characters not given), what is said then,
// and when the next turn is asked for.
struct Turn
{
    QString arrived;
    qint64 at;
    QString said;
    std::optional<qint64> wake = std::nullopt;
    qsizetype before = 0;
};

QString Lines(const QString &format, int count)
{
    QString text;
    for (int k = 0; k < count; ++k)
        text += format.arg(k, 2, 10, QLatin1Char('0')) + u"\r\n"_s;
    return text;
}

} // namespace

Q_DECLARE_METATYPE(QList<Turn>)

class SpeechPaceTest : public QObject
{
    Q_OBJECT

private slots:
    void turns_data()
    {
        QTest::addColumn<QList<Turn>>("turns");
        QTest::newRow("a line, said at once without its break")
            << QList<Turn>{{u"CIAO MONDO\r\n"_s, 0, u"CIAO MONDO"_s}};
        QTest::newRow("code text, as its codes") << QList<Turn>{{u"67 73 65 79 "_s, 0, u"67 73 65 79"_s}};
        QTest::newRow("control characters are pauses")
            << QList<Turn>{{u"\x1b[1mA\tB\r\n\r\nC\x7f"_s, 0, u"[1mA B C"_s}};
        QTest::newRow("what comes meanwhile waits, then is said as one")
            << QList<Turn>{{u"uno\r\n"_s, 0, u"uno"_s},
                           {u"due\r\n"_s, 100, {}, SpeechPace::LeastGap},
                           {u"tre\r\n"_s, 900, {}, SpeechPace::LeastGap},
                           {{}, SpeechPace::LeastGap, u"due tre"_s},
                           {u"quattro"_s, SpeechPace::LeastGap + 10, {}, 2 * SpeechPace::LeastGap}};
        QTest::newRow("a long utterance holds the next for as long as it is said") << QList<Turn>{
            {QString(20, u'x') + u' ' + QString(59, u'y'), 0, QString(20, u'x') + u' ' + QString(59, u'y')},
            {u"B"_s, 2000, {}, 80 * SpeechPace::PerCharacter},
            {{}, 80 * SpeechPace::PerCharacter, u"B"_s}};
        QTest::newRow("more than is said: the count and the last line")
            << QList<Turn>{{u"a"_s, 0, u"a"_s},
                           {Lines(u"misura %1"_s, 30), 10, {}, SpeechPace::LeastGap},
                           {{}, SpeechPace::LeastGap, u"330 caratteri, gli ultimi: misura 29"_s}};
        QTest::newRow("a large arrival, of which only the end is given")
            << QList<Turn>{{u"xx FINE\r\n"_s, 0, u"10009 caratteri, gli ultimi: FINE"_s, std::nullopt, 10000}};
        QTest::newRow("a long line is said from a whole word")
            << QList<Turn>{{QString(150, u'z') + u" alfa beta"_s, 0, u"160 caratteri, gli ultimi: alfa beta"_s}};
        QTest::newRow("only control characters: nothing said, nothing held")
            << QList<Turn>{{u"\r\n"_s, 0, {}}, {u"OK"_s, 10, u"OK"_s}};
        QTest::newRow("a wake with nothing waiting") << QList<Turn>{{{}, 5, {}}};
        QTest::newRow("long after, said at once") << QList<Turn>{{u"uno"_s, 0, u"uno"_s}, {u"due"_s, 60000, u"due"_s}};
    }

    void turns()
    {
        QFETCH(QList<Turn>, turns);
        SpeechPace pace;
        for (const Turn &turn : turns) {
            const SpeechTurn taken = PaceSpeech(pace, turn.arrived, turn.at, turn.before);
            QCOMPARE(taken.utterance, turn.said);
            QCOMPARE(taken.wakeAt, turn.wake);
            pace = taken.pace;
        }
    }

    // What waits stays bounded however much comes before the next utterance.
    void waitingIsBounded()
    {
        SpeechPace pace = PaceSpeech({}, u"a"_s, 0).pace;
        for (int k = 0; k < 10000; ++k)
            pace = PaceSpeech(pace, u"0123456789"_s, 1).pace;
        QCOMPARE(pace.waiting.size(), SpeechPace::SpokenLimit);
        QCOMPARE(PaceSpeech(pace, {}, SpeechPace::LeastGap).utterance,
                 u"100000 caratteri, gli ultimi: "_s + u"0123456789"_s.repeated(10));
    }
};

QTEST_GUILESS_MAIN(SpeechPaceTest)
#include "speechpace_test.moc"
