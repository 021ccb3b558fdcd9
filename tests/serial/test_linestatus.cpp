// What the line said besides bytes, from the marks in the input and the driver's counters
// given as a table: every byte in its place, every break told once, the counts as the
// driver kept them.
#include "serial/linestatus.h"

#include <QTest>

#include <termios.h>

Q_DECLARE_METATYPE(LineErrors)
Q_DECLARE_METATYPE(LineCounts)

namespace {

// The driver's counters over the reads: the counters as they stand after each read.
struct Reading
{
    QByteArray raw;
    LineCounts counts;
};

} // namespace

Q_DECLARE_METATYPE(QList<Reading>)

class TestLineStatus : public QObject
{
    Q_OBJECT
private slots:
    void breaksAndErrorsInPlace_data();
    void breaksAndErrorsInPlace();
    void aLineGoneKeepsItsCounts();
    void inputFlags_data();
    void inputFlags();
};

void TestLineStatus::breaksAndErrorsInPlace_data()
{
    QTest::addColumn<LineCounts>("atOpen");
    QTest::addColumn<QList<Reading>>("reads");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<LineErrors>("told");

    const LineCounts start{5, 7, 11, 13}; // what the driver counted before this open
    const auto after = [&](qint64 breaks, qint64 parity, qint64 framing, qint64 overruns) {
        return LineCounts{start.breaks + breaks, start.parity + parity, start.framing + framing,
                          start.overruns + overruns};
    };
    const QByteArray breakMark("\xFF\x00\x00", 3);
    // Framing 00, parity 41, a break, parity 42: without INPCK the error bytes come as
    // they were received and the break alone is marked.
    const QByteArray burst = QByteArray("\x00\x41", 2) + breakMark + "\x42";
    QTest::newRow("framing 00, parity 41, break, parity 42, three times in one read")
        << start << QList<Reading>{{burst + burst + burst, after(3, 6, 3, 0)}}
        << QByteArray("\x00\x41\x42\x00\x41\x42\x00\x41\x42", 9) << LineErrors{6, 3, 0, 3, 0};
    QTest::newRow("the same, counted before their bytes are read")
        << start << QList<Reading>{{burst, after(3, 6, 3, 0)}, {burst, after(3, 6, 3, 0)}, {burst, after(3, 6, 3, 0)}}
        << QByteArray("\x00\x41\x42\x00\x41\x42\x00\x41\x42", 9) << LineErrors{6, 3, 0, 3, 0};
    QTest::newRow("a break split across reads") << start
                                                << QList<Reading>{{QByteArray("A\xFF", 2), after(1, 0, 0, 0)},
                                                                  {QByteArray("\x00", 1), after(1, 0, 0, 0)},
                                                                  {QByteArray("\x00", 1) + "B", after(1, 0, 0, 0)}}
                                                << QByteArray("AB") << LineErrors{0, 0, 0, 1, 0};
    QTest::newRow("a 0 with a framing error beside a break")
        << start << QList<Reading>{{QByteArray("\x00", 1) + breakMark + QByteArray("\x00", 1), after(1, 0, 2, 0)}}
        << QByteArray("\x00\x00", 2) << LineErrors{0, 2, 0, 1, 0};
    QTest::newRow("0xFF as data, and the marks' shapes after it")
        << start << QList<Reading>{{QByteArray("\xFF\xFF\xFF\xFF", 4) + "A", after(0, 0, 0, 0)}}
        << QByteArray("\xFF\xFF"
                      "A",
                      3)
        << LineErrors{};
    QTest::newRow("an overrun leaves no mark, only its count")
        << start << QList<Reading>{{"AB", after(0, 0, 0, 2)}} << QByteArray("AB") << LineErrors{0, 0, 0, 0, 2};
    QTest::newRow("a break the driver counted and its data did not carry")
        << start << QList<Reading>{{"AB", after(1, 0, 0, 0)}} << QByteArray("AB") << LineErrors{0, 0, 0, 1, 0};
    QTest::newRow("a driver with no counters: the marks alone")
        << LineCounts{-1, -1, -1, -1} << QList<Reading>{{QByteArray("A") + breakMark + breakMark, {}}}
        << QByteArray("A") << LineErrors{0, 0, 0, 2, 0};
    QTest::newRow("a byte marked with an error, whose kind no count tells")
        << start << QList<Reading>{{QByteArray("\xFF\x00G", 3), after(0, 0, 0, 0)}} << QByteArray("G")
        << LineErrors{0, 0, 1, 0, 0};
}

void TestLineStatus::breaksAndErrorsInPlace()
{
    QFETCH(LineCounts, atOpen);
    QFETCH(QList<Reading>, reads);
    QFETCH(QByteArray, bytes);
    QFETCH(LineErrors, told);

    const bool counted = atOpen.breaks >= 0;
    LineCounts now = atOpen;
    LineStatus status;
    status.begin(true, [&]() -> std::optional<LineCounts> {
        if (!counted)
            return std::nullopt;
        return now;
    });
    QByteArray decoded;
    LineErrors sum;
    for (const Reading &read : reads) {
        now = read.counts;
        decoded += status.decoded(read.raw);
        // Told after each read, as the window takes them after each chunk: each once.
        const LineErrors errors = status.take();
        sum.parity += errors.parity;
        sum.framing += errors.framing;
        sum.parityOrFraming += errors.parityOrFraming;
        sum.breaks += errors.breaks;
        sum.overruns += errors.overruns;
    }
    QCOMPARE(decoded, bytes);
    QCOMPARE(sum, told);
    QCOMPARE(status.take(), LineErrors{});
}

// A device gone between two takes: what its driver had counted is still told.
void TestLineStatus::aLineGoneKeepsItsCounts()
{
    std::optional<LineCounts> now = LineCounts{0, 0, 0, 0};
    LineStatus status;
    status.begin(true, [&] { return now; });
    now = LineCounts{0, 2, 0, 0};
    QCOMPARE(status.decoded("AB"), QByteArray("AB"));
    now.reset();
    QCOMPARE(status.take(), (LineErrors{2, 0, 0, 0, 0}));
    QCOMPARE(status.take(), LineErrors{});
}

void TestLineStatus::inputFlags_data()
{
    QTest::addColumn<bool>("marking");
    QTest::addColumn<uint>("set");
    QTest::addColumn<uint>("clear");
    // Marked: a break as "\377\0\0", an error byte as it came (INPCK off). Not marked (a
    // pseudo-terminal): straight through, a break dropped.
    QTest::newRow("marked") << true << uint(PARMRK) << uint(INPCK | IGNPAR | IGNBRK | BRKINT | ISTRIP);
    QTest::newRow("not marked") << false << uint(IGNBRK) << uint(PARMRK | INPCK | IGNPAR | BRKINT | ISTRIP);
}

void TestLineStatus::inputFlags()
{
    QFETCH(bool, marking);
    QFETCH(uint, set);
    QFETCH(uint, clear);
    for (const tcflag_t found : {tcflag_t(0), tcflag_t(INPCK | PARMRK | BRKINT | ISTRIP | IGNBRK | IGNPAR | ICRNL)}) {
        termios tio{};
        tio.c_iflag = found;
        SetInputFlags(tio, marking);
        QCOMPARE(tio.c_iflag & set, tcflag_t(set));
        QCOMPARE(tio.c_iflag & clear, tcflag_t(0));
        QVERIFY(HoldsInputFlags(tio, marking));
        QVERIFY(!HoldsInputFlags(tio, !marking));
    }
}

QTEST_GUILESS_MAIN(TestLineStatus)
#include "test_linestatus.moc"
