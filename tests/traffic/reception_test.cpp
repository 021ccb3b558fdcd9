// Taking in what arrives, without a window: what a chunk gives the window to show (its
// characters, code text and receive trace entry), and chunks taken from a real
// SerialPort whose device end the test holds.
#include "serial/serialport.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "traffic/reception.h"

#include <QSignalSpy>
#include <QTest>

// Runs data rows straight through ReceivedChunkOf and LineErrorTraceEntry, then repeats the chunk
// checks on bytes that have crossed a pseudo-terminal. Qt Test calls the row functions ending in
// _data before the tests of the same name, once for the whole table. The rows share no state, as
// both functions under test get their input as arguments. The port test instead depends on order:
// open the port, write at the device end, wait for the signal, then take until all four bytes are
// in.
class ReceptionTest : public QObject
{
    Q_OBJECT
private slots:
    void chunk_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("codeText");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<LineErrors>("errors");
        QTest::addColumn<QByteArray>("errorEntry");
        // Code text is decimal with a space after each code, the trace entry two-digit hex with a
        // comma before each: 'O' is 79 and 4F, 'K' is 75 and 4B.
        QTest::newRow("OK") << QByteArray("OK") << QByteArray("79 75 ")
                            << QByteArray("\r\nDati ricevuti : 2\r\nRX->,4F,4B\r\n") << LineErrors{} << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray("\r\nDati ricevuti : 0\r\nRX->\r\n")
                               << LineErrors{} << QByteArray();
        // The length 4 is needed because the literal starts with a zero byte: without it the
        // QByteArray would end there and be empty.
        QTest::newRow("0, CR LF, 255") << QByteArray("\0\r\n\xFF", 4) << QByteArray("0 13 10 255 ")
                                       << QByteArray("\r\nDati ricevuti : 4\r\nRX->,00,0D,0A,FF\r\n") << LineErrors{}
                                       << QByteArray();
        // A notification that brought no byte, only what the line said: no receive entry.
        QTest::newRow("a break alone") << QByteArray() << QByteArray() << QByteArray() << LineErrors{0, 0, 0, 1, 0}
                                       << QByteArray("\r\nErrori di linea : 1 interruzione\r\n");
        // Here the error entry has no line break in front, since the receive entry before it
        // already ends with one; the break alone, with no receive entry, brings its own.
        QTest::newRow("a byte with a parity error")
            << QByteArray("A") << QByteArray("65 ") << QByteArray("\r\nDati ricevuti : 1\r\nRX->,41\r\n")
            << LineErrors{1, 0, 0, 0, 0} << QByteArray("Errori di linea : 1 di parit\xE0\r\n");
    }

    void chunk()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, codeText);
        QFETCH(QByteArray, entry);
        QFETCH(LineErrors, errors);
        QFETCH(QByteArray, errorEntry);
        const ReceivedChunk received = ReceivedChunkOf(chunk, errors);
        QCOMPARE(received.characters, chunk);
        QCOMPARE(received.codeText, codeText);
        QCOMPARE(received.traceEntry, entry);
        QCOMPARE(received.lineErrors, errors);
        QCOMPARE(received.lineErrorEntry, errorEntry);
    }

    void lineErrorEntry_data()
    {
        QTest::addColumn<LineErrors>("errors");
        QTest::addColumn<QByteArray>("entry");
        // Code-page bytes: "à" is E0.
        QTest::newRow("none") << LineErrors{} << QByteArray();
        // The five counts are, in order, parity, framing, parity or framing, breaks and overruns;
        // a zero count leaves its phrase out.
        QTest::newRow("2 parity errors and a break")
            << LineErrors{2, 0, 0, 1, 0} << QByteArray("Errori di linea : 2 di parit\xE0, 1 interruzione\r\n");
        QTest::newRow("a framing error says the speed may be wrong")
            << LineErrors{0, 1, 0, 0, 0}
            << QByteArray("Errori di linea : 1 di trama; con errori di trama la velocit\xE0 impostata pu\xF2 non "
                          "essere quella del dispositivo\r\n");
        // Five different counts show up any two that were swapped, and 4 breaks take the plural
        // "interruzioni" where 1 gives "interruzione".
        QTest::newRow("every kind")
            << LineErrors{1, 2, 3, 4, 5}
            << QByteArray("Errori di linea : 1 di parit\xE0, 2 di trama, 3 di parit\xE0 o di trama, 4 interruzioni, 5 "
                          "di sovrascrittura (byte persi); con errori di trama la velocit\xE0 impostata pu\xF2 non "
                          "essere quella del dispositivo\r\n");
        QTest::newRow("an overrun") << LineErrors{0, 0, 0, 0, 1}
                                    << QByteArray("Errori di linea : 1 di sovrascrittura (byte persi)\r\n");
    }

    void lineErrorEntry()
    {
        QFETCH(LineErrors, errors);
        QFETCH(QByteArray, entry);
        QCOMPARE(LineErrorTraceEntry(errors), entry);
    }

    // What the port holds once it has announced received data, taken whole; before any
    // announcement nothing, and a take that finds nothing left gives the empty chunk,
    // entry and all.
    void takeFromThePort()
    {
        Pty pty;
        SerialPort port(PortOneAt(pty.path()));
        QVERIFY(port.setPortOpen(true));
        QVERIFY(!TakeReceived(port));

        // The spy is connected before the write, so the announcement that the write causes cannot
        // be missed.
        QSignalSpy notified(&port, &SerialPort::onComm);
        pty.write("OK\r\n");
        QVERIFY(notified.wait());
        QByteArray characters, codeText, entries;
        int chunks = 0;
        // QTRY_VERIFY evaluates the lambda repeatedly, so it adds to the totals: the four bytes
        // may come as one chunk or several. Empty takes are skipped, or their entries would upset
        // the count compared below.
        QTRY_VERIFY([&] {
            if (const auto received = TakeReceived(port); received && !received->characters.isEmpty()) {
                ++chunks;
                characters += received->characters;
                codeText += received->codeText;
                entries += received->traceEntry;
            }
            return characters.size() >= 4;
        }());
        QCOMPARE(characters, QByteArray("OK\r\n"));
        QCOMPARE(codeText, QByteArray("79 75 13 10 "));
        QCOMPARE(entries.count("\r\nDati ricevuti : "), chunks);
        QVERIFY(entries.endsWith(",0D,0A\r\n"));

        const auto rest = TakeReceived(port);
        QVERIFY(rest);
        QCOMPARE(rest->characters, QByteArray());
        QCOMPARE(rest->codeText, QByteArray());
        QCOMPARE(rest->traceEntry, QByteArray("\r\nDati ricevuti : 0\r\nRX->\r\n"));
    }
};

// No window is needed, but the application object is: the signal wait and the retries run its
// event loop.
QTEST_GUILESS_MAIN(ReceptionTest)
#include "reception_test.moc"
