// Sending one message, without a window: the parse of the code text into the message
// buffer, and sends through a real SerialPort whose device end the test holds, each with
// its entry as the trace tells it.
#include "serial/serialport.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "traffic/traceentry.h"
#include "traffic/transmission.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Checks how a code text becomes bytes and what a send of it does to the line, the trace and the
// result given back. parse() and send() run once for each row of their tables; the two tests after
// them play a whole exchange each. Every test that sends makes its own Pty and SerialPort, so no
// port state passes from one to the next. The helpers here turn an absent problem or entry into an
// empty value, so that one comparison covers both presence and content.
QByteArray BytesOf(const MessageBuffer &buffer, qint16 lastIndex)
{
    // The index is of the last byte used, not a count: 0 gives one byte and -1, for no token, an
    // empty array.
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), lastIndex + 1);
}

QStringList LinesOf(const SendProblem &problem)
{
    return problem ? problem->lines : QStringList();
}

// The send's trace text; none without an entry.
QByteArray TraceOf(const SendResult &sent)
{
    return sent.entry ? TraceEntry(*sent.entry) : QByteArray();
}

const QString NothingSent = QStringLiteral("Ogni codice deve valere da 0 a 255; nulla è stato spedito.");

} // namespace

Q_DECLARE_METATYPE(UnsentCount)

class TransmissionTest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("codeText");
        // A plain literal streamed into a row becomes a QString, which suits this column; the
        // bytes need an explicit QByteArray.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("refusal");

        const QStringList none;
        QTest::newRow("empty: no token") << "" << QByteArray() << none;
        // A token counts only once a space closes it, so a number still being typed is left out
        // without a refusal.
        QTest::newRow("text after the last space is no token") << "65" << QByteArray() << none;
        QTest::newRow("1 token") << "65 " << QByteArray("A") << none;
        QTest::newRow("2 tokens, the rest ignored") << "65 66 67" << QByteArray("AB") << none;
        QTest::newRow("261 tokens") << QStringLiteral("7 ").repeated(261) << QByteArray(261, '\x07') << none;
        // One token over the limit refuses the whole message; it is not cut to 261.
        QTest::newRow("262 tokens") << QStringLiteral("7 ").repeated(262) << QByteArray()
                                    << QStringList{
                                           u"Messaggio troppo lungo: 262 codici."_s,
                                           u"Un messaggio ne contiene al massimo 261; nulla è stato spedito."_s};
        // The second space closes an empty token, so the bytes are 41, 00, 42. The length 3
        // carries the literal past its NUL.
        QTest::newRow("empty tokens read as 0") << "65  66 " << QByteArray("A\0B", 3) << none;
        QTest::newRow("only spaces") << "   " << QByteArray(3, '\0') << none;
        QTest::newRow("0 and 255") << "0 255 " << QByteArray("\x00\xFF", 2) << none;
        // Positions count from 1, and one bad code refuses the valid 65 before it too.
        QTest::newRow("256") << "65 256 " << QByteArray()
                             << QStringList{u"Codice non valido in posizione 2: \"256\"."_s, NothingSent};
        QTest::newRow("-1") << "-1 " << QByteArray()
                            << QStringList{u"Codice non valido in posizione 1: \"-1\"."_s, NothingSent};
        QTest::newRow("6A reads its leading number") << "6A " << QByteArray("\x06") << none;
        QTest::newRow("letters only read as 0") << "AB " << QByteArray(1, '\0') << none;
        // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where rounding up would
        // give 3 and 4.
        QTest::newRow("2.5 and 3.5 to even") << "2.5 3.5 " << QByteArray("\x02\x04") << none;
        // The refusal names position 2, so 254.5 has passed.
        QTest::newRow("254.5 to even, 255.5 out of range")
            << "254.5 255.5 " << QByteArray()
            << QStringList{u"Codice non valido in posizione 2: \"255.5\"."_s, NothingSent};
        QTest::newRow("a tab before a number reads 0") << "\t9 " << QByteArray(1, '\0') << none;
        // The literal is in two parts because "\x09A" would be read as one hex escape.
        QTest::newRow("a tab after a number") << "9\t 65 "
                                              << QByteArray("\x09"
                                                            "A")
                                              << none;
        // Only a space separates tokens: "65\r\n66" is a single one, read as 65, and the 66 is
        // lost.
        QTest::newRow("CR LF after the digits") << "65\r\n66 " << QByteArray("A") << none;
        QTest::newRow("CR LF before the digits") << "\r\n65 " << QByteArray(1, '\0') << none;
        // Of the 30 digits the refusal quotes 24, then an ellipsis.
        QTest::newRow("a long token quoted in part")
            << QStringLiteral("1").repeated(30) + u' ' << QByteArray()
            << QStringList{QStringLiteral("Codice non valido in posizione 1: \"") + QStringLiteral("1").repeated(24)
                               + QChar(0x2026) + QStringLiteral("\"."),
                           NothingSent};
    }

    void parse()
    {
        QFETCH(QString, codeText);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, refusal);

        MessageBuffer buffer{};
        const ParsedCodeText parsed = ParseCodeText(codeText, buffer);
        QCOMPARE(LinesOf(parsed.refusal), refusal);
        if (parsed.refusal) {
            QCOMPARE(parsed.refusal->detail, QString());
            // An empty message gives -1 as well, so only the refusal tells the two apart.
            QCOMPARE(parsed.lastIndex, qint16(-1));
            return;
        }
        QCOMPARE(parsed.lastIndex, qint16(bytes.size() - 1));
        QCOMPARE(BytesOf(buffer, parsed.lastIndex), bytes);
    }

    // What the device reads, and what the window is given to show.
    void send_data()
    {
        QTest::addColumn<int>("line"); // 0: open, 1: never opened, 2: device gone
        QTest::addColumn<QString>("codeText");
        QTest::addColumn<QByteArray>("deviceReads");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QStringList>("problem");

        QTest::newRow("two bytes") << 0 << "65 66 " << QByteArray("AB") << QByteArray("Dati spediti : 2\r\nTX->41,42")
                                   << QStringList();
        QTest::newRow("CR LF and 0 go as they are") << 0 << "13 10 0 " << QByteArray("\r\n\0", 3)
                                                    << QByteArray("Dati spediti : 3\r\nTX->0D,0A,00") << QStringList();
        // An empty message still counts as sent: it has an entry, and send() therefore expects
        // clearReceived to be set.
        QTest::newRow("no token: an entry, nothing on the line")
            << 0 << "" << QByteArray() << QByteArray("Dati spediti : 0\r\nTX->") << QStringList();
        QTest::newRow("a refused token") << 0 << "65 256 " << QByteArray() << QByteArray()
                                         << QStringList{u"Codice non valido in posizione 2: \"256\"."_s, NothingSent};
        QTest::newRow("port not open") << 1 << "65 " << QByteArray() << QByteArray()
                                       << QStringList{
                                              u"Porta seriale non aperta!"_s,
                                              u"Apri la connessione prima di spedire; nulla è stato spedito."_s};
        QTest::newRow("device gone") << 2 << "65 66 " << QByteArray() << QByteArray()
                                     << QStringList{
                                            u"Nessun byte spedito: il dispositivo non è più collegato (2 byte)."_s,
                                            u"Verifica il collegamento con il dispositivo."_s};
    }

    void send()
    {
        QFETCH(int, line);
        QFETCH(QString, codeText);
        QFETCH(QByteArray, deviceReads);
        QFETCH(QByteArray, entry);
        QFETCH(QStringList, problem);

        // Declared before the port, so that it is destroyed after it.
        Pty pty;
        SerialPort port(PortOneAt(pty.path()));
        if (line != 1)
            QVERIFY(port.setPortOpen(true));
        // Closed only after the port has opened, so that the loss is met by the send and not by
        // the opening.
        if (line == 2)
            pty.closeDevice();

        const SendResult sent = SendMessage(codeText, port);
        QCOMPARE(TraceOf(sent), entry);
        QCOMPARE(sent.clearReceived, !entry.isEmpty());
        QCOMPARE(LinesOf(sent.problem), problem);
        // A closed port, or one whose device has gone, takes nothing until a Connect: a
        // sequence goes on past it, which it does not past a refused message.
        QCOMPARE(sent.portClosed, line != 0);
        if (line == 2)
            return;
        QCOMPARE(pty.read(deviceReads.size()), deviceReads);
        // The read above asks only for the bytes expected; this one catches any sent beyond them.
        QCOMPARE(pty.readQuiet(50, 200), QByteArray());
    }

    // Input not read yet when a message goes is dropped: what is read after the send is
    // the answer to it.
    void sendDiscardsUnreadInput()
    {
        Pty pty;
        SerialPort port(PortOneAt(pty.path()));
        QVERIFY(port.setPortOpen(true));
        // The spy is there before the write, so that the signal can't be missed.
        QSignalSpy notified(&port, &SerialPort::onComm);
        pty.write("stale");
        // The stale bytes must have reached the port before the send; arriving later, they would
        // not be there to discard.
        QVERIFY(notified.wait());

        const SendResult sent = SendMessage(u"63 ", port);
        QVERIFY(!sent.problem);
        QCOMPARE(pty.read(1), QByteArray("?"));
        pty.write("OK");
        QByteArray received;
        // Each try appends what has come since the last, so an answer in pieces adds up. Stale
        // bytes left in front would keep it from ever matching.
        QTRY_COMPARE((received += port.input()), QByteArray("OK"));
    }

    // A device that reads nothing: the sends the port can still hold go and are logged;
    // the first it cannot hold whole is refused before its entry, so that the entries
    // claim exactly the bytes the device gets once it reads.
    void aDeviceThatDoesNotReadRefusesTheSend()
    {
        Pty pty;
        SerialPort port(PortOneAt(pty.path()));
        QVERIFY(port.setPortOpen(true));
        // Code 85 is 55 hex, the letter U, and 261 codes are the longest message the parse takes.
        const QString message = QStringLiteral("85 ").repeated(261);
        qint64 logged = 0;
        SendResult sent;
        // The bound ends the loop if no send is ever refused; the check after it then fails.
        for (int attempt = 0; attempt < 100000; ++attempt) {
            sent = SendMessage(message, port);
            if (sent.problem)
                break;
            QVERIFY(TraceOf(sent).startsWith("Dati spediti : 261\r\nTX->55,55,"));
            // Reached only by accepted sends, so the total leaves out the refused message.
            logged += 261;
        }
        QVERIFY(sent.problem);
        QVERIFY(!sent.entry);
        QVERIFY(!sent.clearReceived);
        QCOMPARE(sent.problem->lines.first(),
                 QStringLiteral("Messaggio di 261 byte non spedito: il dispositivo non legge."));
        // The port is asked for its count after the refusal, with no event loop run between, so
        // that it can be compared with the one in the text.
        QCOMPARE(sent.problem->lines.last(),
                 QStringLiteral("Attendono ancora di partire ") + QString::number(port.unsentOutput().bytes)
                     + QStringLiteral(" byte dei messaggi precedenti; riprova quando li ha letti."));

        // The device reads at last: the held bytes follow from the event loop.
        QByteArray read;
        // The tries run the event loop, which the held bytes need to leave, and each adds what the
        // device has read.
        QTRY_VERIFY((read += pty.readQuiet(10, 100)).size() >= logged);
        // Any part of the refused message that had slipped out would make this longer than the
        // logged total.
        QCOMPARE(read, QByteArray(logged, 'U'));
        QCOMPARE(pty.readQuiet(50, 200), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TransmissionTest)
#include "transmission_test.moc"
