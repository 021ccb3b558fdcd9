// The trace reader that the tests and benchmarks check the trace log with: what it gives
// for logs as the program writes them, and where it stops on one it does not.
#include "tests/support/trace.h"

#include <QTest>

// Feeds ReadTrace logs made by hand and compares the tally it returns. The table in read_data()
// joins short entry fragments into logs, and read() runs once for each row, checking the form
// flag, the stopping place, the bytes and the counts. Line errors and reading from the middle of a
// log have no columns there, so lineErrors() and readsAView() call ReadTrace themselves. The tests
// share no state.
class TraceReaderTest : public QObject
{
    Q_OBJECT
private slots:
    void read_data()
    {
        // QTest checks a streamed value's type against its column, hence the qsizetype(...) and
        // qint64(...) casts around plain numbers in the rows.
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<bool>("wellFormed");
        QTest::addColumn<qsizetype>("readTo");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<qint64>("sendEntries");
        QTest::addColumn<qint64>("receiveEntries");
        QTest::addColumn<qint64>("unsentEntries");
        QTest::addColumn<qint64>("unsent");

        // The first byte of a send entry stands bare, while in a receive entry the first byte
        // follows a comma too. A send entry has no CR LF at its end; the next entry brings one.
        const QByteArray send("Dati spediti : 2\r\nTX->41,FF");
        const QByteArray receive("\r\nDati ricevuti : 3\r\nRX->,00,0D,0A\r\n");
        const QByteArray unsent("\r\nNon spediti : 7\r\n");
        QTest::newRow("empty") << QByteArray() << true << qsizetype(0) << QByteArray() << QByteArray() << qint64(0)
                               << qint64(0) << qint64(0) << qint64(0);
        // The sizes add up to 27 + 2 * 36 + 19 = 118, the whole log. The received bytes hold NULs,
        // so the literal needs its length of 6, or it would end at the first one.
        QTest::newRow("send, receive, unsent, receive")
            << send + receive + unsent + receive << true << qsizetype(send.size() + 2 * receive.size() + unsent.size())
            << QByteArray("A\xFF") << QByteArray("\0\r\n\0\r\n", 6) << qint64(1) << qint64(2) << qint64(1) << qint64(7);
        // With a count of 0 hexBytes() succeeds without reading, so both entries count though they
        // bring no bytes.
        const QByteArray none("Dati spediti : 0\r\nTX->\r\nDati ricevuti : 0\r\nRX->\r\n");
        QTest::newRow("no bytes") << none << true << none.size() << QByteArray() << QByteArray() << qint64(1)
                                  << qint64(1) << qint64(0) << qint64(0);
        // HexDigit() takes A to F in upper case alone, so the reading stops at 36, where the
        // second entry starts, and the first one's three bytes stay.
        QTest::newRow("lower-case hex") << receive + QByteArray("\r\nDati ricevuti : 1\r\nRX->,ff\r\n") << false
                                        << receive.size() << QByteArray() << QByteArray("\0\r\n", 3) << qint64(0)
                                        << qint64(1) << qint64(0) << qint64(0);
        QTest::newRow("a sign for a digit")
            << QByteArray("\r\nDati ricevuti : 1\r\nRX->,+1\r\n") << false << qsizetype(0) << QByteArray()
            << QByteArray() << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("a blank for a digit")
            << QByteArray("\r\nDati ricevuti : 1\r\nRX->, F\r\n") << false << qsizetype(0) << QByteArray()
            << QByteArray() << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        // 41 is appended before the CR LF is found missing, so the empty result proves that the
        // byte is taken back.
        QTest::newRow("more bytes than the count")
            << QByteArray("\r\nDati ricevuti : 1\r\nRX->,41,42\r\n") << false << qsizetype(0) << QByteArray()
            << QByteArray() << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        // The second entry's lone 41 is dropped again: sent stays A FF, and readTo is 27, where
        // that entry starts.
        QTest::newRow("fewer bytes than the count")
            << send + QByteArray("Dati spediti : 2\r\nTX->41") << false << send.size() << QByteArray("A\xFF")
            << QByteArray() << qint64(1) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("receive entry without its CR LF")
            << receive.first(receive.size() - 2) << false << qsizetype(0) << QByteArray() << QByteArray() << qint64(0)
            << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("no count") << unsent + QByteArray("\r\nNon spediti : \r\n") << false << unsent.size()
                                  << QByteArray() << QByteArray() << qint64(0) << qint64(0) << qint64(1) << qint64(7);
        // What went after a Close, told after the count it was part of.
        const QByteArray bound("\r\nNon spediti : al pi\xF9 4496 byte\r\n");
        const QByteArray went("\r\nPartiti dopo la chiusura : al pi\xF9 4104 byte\r\n");
        // A bound is summed in unsentBounds, so unsentEntries is 1 while the exact sum stays 0.
        QTest::newRow("a bound, then what went")
            << send + bound + went << true << qsizetype(send.size() + bound.size() + went.size()) << QByteArray("A\xFF")
            << QByteArray() << qint64(1) << qint64(0) << qint64(1) << qint64(0);
        // The notice is well written, but is refused because no unsent count stands before it.
        QTest::newRow("what went, with no count told before")
            << send + went << false << send.size() << QByteArray("A\xFF") << QByteArray() << qint64(1) << qint64(0)
            << qint64(0) << qint64(0);
        QTest::newRow("text between entries")
            << send + QByteArray("x") + receive << false << send.size() << QByteArray("A\xFF") << QByteArray()
            << qint64(1) << qint64(0) << qint64(0) << qint64(0);
    }

    void read()
    {
        QFETCH(QByteArray, log);
        QFETCH(bool, wellFormed);
        QFETCH(qsizetype, readTo);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, received);
        QFETCH(qint64, sendEntries);
        QFETCH(qint64, receiveEntries);
        QFETCH(qint64, unsentEntries);
        QFETCH(qint64, unsent);

        const TraceTally tally = ReadTrace(log);
        QCOMPARE(tally.wellFormed, wellFormed);
        QCOMPARE(tally.readTo, readTo);
        QCOMPARE(tally.sent, sent);
        QCOMPARE(tally.received, received);
        QCOMPARE(tally.sendEntries, sendEntries);
        QCOMPARE(tally.receiveEntries, receiveEntries);
        QCOMPARE(tally.unsentEntries, unsentEntries);
        QCOMPARE(tally.unsent, unsent);
    }

    // The line's errors: an entry of their own, right after a receive entry.
    void lineErrors()
    {
        const QByteArray receive("\r\nDati ricevuti : 1\r\nRX->,45\r\n");
        const QByteArray errors("Errori di linea : 1 interruzione\r\n");
        const TraceTally tally = ReadTrace(receive + errors + receive);
        QVERIFY(tally.wellFormed);
        QCOMPARE(tally.lineErrors, QList<QByteArray>{"1 interruzione"});
        QCOMPARE(tally.received, QByteArray("EE"));
        // Without a CR LF ahead of it, the entry is accepted right after a receive entry alone:
        // not at the log's start, nor after another errors entry.
        QVERIFY(!ReadTrace(errors + receive).wellFormed);
        QVERIFY(!ReadTrace(receive + errors + errors).wellFormed);
        // Alone (a break that brought no byte), on a line of its own, after a send too.
        const QByteArray alone = "\r\n" + errors;
        const TraceTally lone = ReadTrace("Dati spediti : 1\r\nTX->41" + alone + receive + errors + alone);
        QVERIFY(lone.wellFormed);
        QCOMPARE(lone.lineErrors.size(), 3);
    }

    // A stretch of a log read on its own, as a check of what came after a point reads it.
    void readsAView()
    {
        const QByteArray log("Dati spediti : 1\r\nTX->41\r\nDati ricevuti : 1\r\nRX->,42\r\n");
        // The slice starts at the CR LF, which belongs to the receive entry.
        const TraceTally tally = ReadTrace(QByteArrayView(log).sliced(log.indexOf("\r\nDati ricevuti")));
        QVERIFY(tally.wellFormed);
        QCOMPARE(tally.received, QByteArray("B"));
        QCOMPARE(tally.sendEntries, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TraceReaderTest)
#include "trace_test.moc"
