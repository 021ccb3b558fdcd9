// Whole exchanges through the real window over a pseudo-terminal: the test holds the
// device end and checks the exact bytes on the line, the fields and the trace log.

#include "app/mainwindow.h"
#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/pty.h"
#include "tests/support/trace.h"
#include "tests/support/widgets/shownwindow.h"
#include "tests/support/widgets/useractions.h"
#include "tests/support/widgets/windowonpty.h"
#include "textfield/textfield.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <thread>

namespace {

// The three ways text gets into a field without a key press. Each data row names one, and the
// switch in userChangesWithoutAKeyAreSent carries it out.
enum class UserChange { MenuPaste, Drop, MiddleClick };

} // namespace

// Lets QVariant hold the enum, which is how a data row passes it from addColumn to QFETCH. The
// macro has to stand at global scope, so it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(UserChange)

class ExchangeTest : public QObject, private WindowOnPty
{
    Q_OBJECT
private slots:
    // Runs before every test function and again before each data row, so tests can count boxes and
    // compare the whole trace log without subtracting what an earlier row left.
    void init() { QVERIFY(openWindow()); }
    void cleanup() { closeWindow(); }

    void connectAndClose()
    {
        openPort();
        // The controls swap as two groups: ShpGo, CmdClose and Label6 show while the port is open,
        // cmdConnect and Label7 while it is closed. Both groups are checked in both states, so a
        // control left over from the other state fails the test.
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Seriale inizializzata, Connesso"));
        QVERIFY(window->controls().ShpGo->isVisible() && window->controls().CmdClose->isVisible()
                && window->controls().Label6->isVisible());
        QVERIFY(!window->controls().cmdConnect->isVisible() && !window->controls().Label7->isVisible());
        QTest::mouseClick(window->controls().CmdClose, Qt::LeftButton);
        QVERIFY(!window->controls().MSComm1->portOpen());
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Connessione chiusa "));
        QVERIFY(!window->controls().ShpGo->isVisible() && !window->controls().CmdClose->isVisible()
                && !window->controls().Label6->isVisible());
        QVERIFY(window->controls().cmdConnect->isVisible() && window->controls().Label7->isVisible());
        QVERIFY(attention.shown.isEmpty());
    }

    // A failed open has to change nothing but show one box: the connect button stays, and Label5
    // stays empty instead of claiming a connection.
    void failedOpenLeavesWindowAsItWas()
    {
        window->controls().Combo1->setEditText(QStringLiteral("7"));
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), 1);
        QCOMPARE(attention.shown[0].lines.value(0),
                 QStringLiteral("Porta seriale non disponibile o errore nei parametri di impostazione porta!"));
        QVERIFY(window->isVisible());
        QVERIFY(!window->controls().MSComm1->portOpen());
        QVERIFY(window->controls().cmdConnect->isVisible() && !window->controls().ShpGo->isVisible());
        QCOMPARE(window->controls().Label5->text(), QString());
    }

    void portNumberBeyondSixteenBits()
    {
        // 70000 does not fit in sixteen bits: cut down to them it would become 70000 - 65536 =
        // 4464, another port number. The test wants one box and a closed port.
        window->controls().Combo1->setEditText(QStringLiteral("70000"));
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY(!window->controls().MSComm1->portOpen());
        QVERIFY(window->controls().cmdConnect->isVisible());
    }

    // The rows fix how code text is cut up: a space ends a code, so whatever follows the last
    // space is not sent. "65 66" sends only 65, and "65" sends nothing, yet still writes an entry
    // with a count of 0.
    void send_data()
    {
        QTest::addColumn<QString>("codeText");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("two codes") << "65 66 " << QByteArray("AB") << QByteArray("Dati spediti : 2\r\nTX->41,42");
        QTest::newRow("no space after the last")
            << "65 66" << QByteArray("A") << QByteArray("Dati spediti : 1\r\nTX->41");
        QTest::newRow("empty") << "" << QByteArray() << QByteArray("Dati spediti : 0\r\nTX->");
        QTest::newRow("no space at all") << "65" << QByteArray() << QByteArray("Dati spediti : 0\r\nTX->");
        // Two spaces enclose an empty code, which reads as 0, so "65  66 " gives 41,00,42. The
        // explicit length 3 is needed because the literal holds a zero byte, where QByteArray
        // would otherwise stop.
        QTest::newRow("two spaces") << "65  66 " << QByteArray("A\0B", 3)
                                    << QByteArray("Dati spediti : 3\r\nTX->41,00,42");
        QTest::newRow("leading space") << " 65 " << QByteArray("\0A", 2) << QByteArray("Dati spediti : 2\r\nTX->00,41");
        QTest::newRow("hex digits") << "10 255 0 " << QByteArray("\x0a\xff\0", 3)
                                    << QByteArray("Dati spediti : 3\r\nTX->0A,FF,00");
        // A code is read by its leading number: "6A" gives 6, and "A", which has none, gives 0.
        QTest::newRow("leading number") << "6A A " << QByteArray("\x06\0", 2)
                                        << QByteArray("Dati spediti : 2\r\nTX->06,00");
        // A half rounds to the even neighbour: 2.5 goes down to 2, but 3.5 goes up to 4.
        QTest::newRow("halves to even") << "2.5 3.5 " << QByteArray("\x02\x04")
                                        << QByteArray("Dati spediti : 2\r\nTX->02,04");
        // Only a space separates codes, not a line break. "6\r\n5 " is therefore one code, read as
        // 6 up to the break, and the 5 is lost.
        QTest::newRow("line break inside a token")
            << "6\r\n5 " << QByteArray("\x06") << QByteArray("Dati spediti : 1\r\nTX->06");
        QString many;
        QByteArray manyBytes, manyHex;
        // 261 codes is the longest message accepted; refusedMessages_data starts at 262. The
        // values run from 0 to 255 and then 0 to 4 again, so every byte value also goes through
        // the hex form of the trace.
        for (int i = 0; i < 261; ++i) {
            many += DecimalText(i % 256) + QLatin1Char(' ');
            manyBytes.append(char(i % 256));
            // Builds the hex list as the trace writes it: two upper-case digits per byte and a
            // comma before each but the first, so 10 becomes "0A".
            manyHex += (i ? "," : "") + QByteArray::number(i % 256, 16).toUpper().rightJustified(2, '0');
        }
        QTest::newRow("261 codes") << many << manyBytes << ("Dati spediti : 261\r\nTX->" + manyHex);
    }

    void send()
    {
        QFETCH(QString, codeText);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, entry);
        openPort();
        window->controls().Txt_TX->setText(codeText);
        // The reception fields are filled beforehand so that the checks below can tell a send that
        // clears them from one that leaves them alone. The message itself must stay in Txt_TX.
        window->controls().Txt_RX->setText(QStringLiteral("old"));
        window->controls().Txt_RX_A->setText(QStringLiteral("old"));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->readQuiet(), line);
        QCOMPARE(window->controls().Text_debug->bytes(), entry);
        QCOMPARE(window->controls().Txt_TX->text(), codeText);
        QCOMPARE(window->controls().Txt_RX->text(), QString());
        QCOMPARE(window->controls().Txt_RX_A->text(), QString());
        QVERIFY(attention.shown.isEmpty());
    }

    void userChangesWithoutAKeyAreSent_data()
    {
        QTest::addColumn<QString>("charactersName");
        QTest::addColumn<QString>("codesName");
        // The message number picks the send button, 1 for Cmd_Send and 2 for Cmd_Send_1, so it has
        // to agree with the pair of field names in the same row.
        QTest::addColumn<int>("message");
        QTest::addColumn<UserChange>("change");
        QTest::addColumn<QString>("text");

        // With the "A" typed first, these 256 characters make 257 codes, still within the 261 a
        // message may have.
        const QString every = TextFromBytes(AllBytes());
        QTest::newRow("Incolla, message 1") << "Txt_TX_A"
                                            << "Txt_TX" << 1 << UserChange::MenuPaste << every;
        QTest::newRow("Incolla, message 2")
            << "Txt_TX_A_1"
            << "Txt_TX_1" << 2 << UserChange::MenuPaste << QStringLiteral("Hi\r\n\u20AC");
        QTest::newRow("a drop, message 1") << "Txt_TX_A"
                                           << "Txt_TX" << 1 << UserChange::Drop << QStringLiteral("dropped\r\n");
        QTest::newRow("a drop, message 2") << "Txt_TX_A_1"
                                           << "Txt_TX_1" << 2 << UserChange::Drop << every;
        QTest::newRow("a middle click, message 1") << "Txt_TX_A"
                                                   << "Txt_TX" << 1 << UserChange::MiddleClick << QStringLiteral("XY");
    }

    // A character typed, then text added without a key, then Send: the line carries
    // what the character field shows, and the code field shows it too.
    void userChangesWithoutAKeyAreSent()
    {
        QFETCH(QString, charactersName);
        QFETCH(QString, codesName);
        QFETCH(int, message);
        QFETCH(UserChange, change);
        QFETCH(QString, text);

        openPort();
        // The fields are looked up by object name so that one test body serves both messages; the
        // names in the data rows must match exactly.
        auto *characters = window->findChild<TextField *>(charactersName);
        auto *codes = window->findChild<TextField *>(codesName);
        // A widget gets the keyboard focus only in an active window, so the window is activated
        // before setFocus.
        window->activateWindow();
        characters->setFocus();
        QTest::keyClicks(characters, QStringLiteral("A"));
        // The typed character must already have reached the code field as "65 ". From here on, a
        // code field that falls behind can only be due to the change made without a key.
        QCOMPARE(codes->text(), QStringLiteral("65 "));
        switch (change) {
        case UserChange::MenuPaste:
            QGuiApplication::clipboard()->setText(text);
            QVERIFY(PickFromMenu(*characters, QStringLiteral("Incolla")));
            break;
        case UserChange::Drop:
            // The text is dropped at the end of the field so that it follows the "A"; the
            // comparison below expects that order.
            DropText(*characters, text, EndPoint(*characters));
            break;
        case UserChange::MiddleClick:
            if (!MiddleClickPaste(*characters, text, EndPoint(*characters)))
                QSKIP("this platform has no X selection (offscreen has none): a middle click pastes nothing");
            break;
        }
        // The rest of the test is measured against what the field shows: first that it holds the
        // "A" and the added text, then that the codes and the line agree with it.
        const QByteArray shown = characters->bytes();
        QCOMPARE(shown, QByteArray("A") + BytesFromText(text));
        QCOMPARE(codes->bytes(), CodeTextOf(shown));

        QTest::mouseClick(message == 1 ? window->controls().Cmd_Send : window->controls().Cmd_Send_1, Qt::LeftButton);
        // Reads exactly as many bytes as are expected, then checks that nothing follows, so a
        // message sent twice fails as well.
        QCOMPARE(pty->read(shown.size()), shown);
        QCOMPARE(pty->readQuiet(), QByteArray());
        QVERIFY(attention.shown.isEmpty());
    }

    // A code that reads otherwise than it says is marked, and sent as it reads.
    void markedCodesAreSentAsTheyRead()
    {
        openPort();
        window->activateWindow();
        window->controls().Txt_TX->setFocus();
        // Each of the three codes reads otherwise than it looks: "0x41" stops at the x and gives
        // 0, "41h" gives decimal 41, which is hex 29 or ")", and 2.5 rounds to 2.
        QTest::keyClicks(window->controls().Txt_TX, QStringLiteral("0x41 41h 2.5 "));
        QCOMPARE(window->controls().Txt_TX->markKind(), TextField::MarkKind::Warning);
        QCOMPARE(window->controls().Txt_TX_A->bytes(), QByteArray("\0)\x02", 3));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(pty->readQuiet(), QByteArray("\0)\x02", 3));
        QCOMPARE(window->controls().Text_debug->bytes(), QByteArray("Dati spediti : 3\r\nTX->00,29,02"));
    }

    void secondMessageAndEntriesInARow()
    {
        openPort();
        window->controls().Txt_TX->setText(QStringLiteral("49 "));
        window->controls().Txt_TX_1->setText(QStringLiteral("50 51 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QTest::mouseClick(window->controls().Cmd_Send_1, Qt::LeftButton);
        QCOMPARE(pty->readQuiet(), QByteArray("123"));
        // A sent entry does not end with a line break, so the second one starts right after the
        // "31" of the first.
        QCOMPARE(window->controls().Text_debug->bytes(),
                 QByteArray("Dati spediti : 1\r\nTX->31Dati spediti : 2\r\nTX->32,33"));
    }

    // Each row gives a message to refuse and the text the box must contain, so that the user can
    // tell which code or count was wrong.
    void refusedMessages_data()
    {
        QTest::addColumn<QString>("codeText");
        QTest::addColumn<QString>("named");
        QString tooMany;
        for (int i = 0; i < 262; ++i)
            tooMany += QStringLiteral("1 ");
        QTest::newRow("262 codes") << tooMany << "262";
        QTest::newRow("256") << "65 256 "
                             << "256";
        // 255.5 lies halfway and rounds to the even 256, one more than a byte holds. The box must
        // name the code as typed, not the rounded value.
        QTest::newRow("255.5") << "255.5 "
                               << "255.5";
        // The bad code comes last, after two good ones. The whole message must be refused, without
        // sending the 1 and the 2 first.
        QTest::newRow("-1") << "1 2 -1 "
                            << "-1";
    }

    void refusedMessages()
    {
        QFETCH(QString, codeText);
        QFETCH(QString, named);
        openPort();
        window->controls().Txt_TX->setText(codeText);
        // An accepted send clears this field, so finding "kept" afterwards shows that the codes
        // are checked before anything is cleared.
        window->controls().Txt_RX_A->setText(QStringLiteral("kept"));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY2(attention.shown[0].lines.join(QLatin1Char(' ')).contains(named),
                 qPrintable(attention.shown[0].lines.join(QLatin1Char(' '))));
        QCOMPARE(pty->readQuiet(), QByteArray());
        QCOMPARE(window->controls().Text_debug->text(), QString());
        QCOMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("kept"));
    }

    // The pseudo-terminal exists, but the window never opened it: the send must show one box,
    // write no trace entry and put nothing on the line.
    void sendWithPortClosed()
    {
        window->controls().Txt_TX->setText(QStringLiteral("65 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        QCOMPARE(attention.shown.size(), 1);
        QCOMPARE(window->controls().Text_debug->text(), QString());
        QCOMPARE(pty->readQuiet(), QByteArray());
    }

    void unreadInputIsDiscardedBeforeSending()
    {
        openPort();
        pty->write("stale");
        // Let the kernel move the bytes to the port's input, without letting the event
        // loop read them: the send must find them unread.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window->controls().Txt_TX->setText(QStringLiteral("65 "));
        // The handler is called directly, so no turn of the event loop comes between the device's
        // write and the send.
        window->Cmd_Send_Click();
        QCOMPARE(pty->readQuiet(), QByteArray("A"));
        // Gives the event loop time to deliver the stale bytes if the send had left them in the
        // input; they would then show up in the field and in the trace.
        QTest::qWait(100);
        QCOMPARE(window->controls().Txt_RX_A->text(), QString());
        QVERIFY(!window->controls().Text_debug->bytes().contains("Dati ricevuti"));
    }

    void workedExample()
    {
        openPort();
        window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
        window->Cmd_Send_Click();
        // Waits for the message to come out before answering, so that the answer cannot arrive
        // ahead of the send and be discarded by it.
        QCOMPARE(pty->read(2), QByteArray("AB"));
        pty->write("OK");
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("OK"));
        QCOMPARE(window->controls().Txt_RX->text(), QStringLiteral("79 75 "));
        const QByteArray trace = window->controls().Text_debug->bytes();
        // The two bytes may arrive together or one at a time, so two traces are right. A received
        // entry starts and ends with a line break and puts a comma before every code, which is why
        // two entries in a row have an empty line between them.
        const QByteArray one = "Dati spediti : 2\r\nTX->41,42\r\nDati ricevuti : 2\r\nRX->,4F,4B\r\n";
        const QByteArray two =
            "Dati spediti : 2\r\nTX->41,42\r\nDati ricevuti : 1\r\nRX->,4F\r\n\r\nDati ricevuti : 1\r\nRX->,4B\r\n";
        QVERIFY2(trace == one || trace == two, trace.constData());
    }

    void receptionAccumulatesUntilTheNextSend()
    {
        openPort();
        pty->write("ab");
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("ab"));
        pty->write(" c");
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("ab c"));
        // The code field grows along with the characters: the space received in " c" appears as 32
        // between 98 and 99.
        QCOMPARE(window->controls().Txt_RX->text(), QStringLiteral("97 98 32 99 "));
        window->controls().Txt_TX->setText(QStringLiteral("1 "));
        window->Cmd_Send_Click();
        QCOMPARE(window->controls().Txt_RX_A->text(), QString());
        pty->write("z");
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("z"));
        QCOMPARE(window->controls().Txt_RX->text(), QStringLiteral("122 "));
    }

    void everyByteValue()
    {
        openPort();
        pty->write(AllBytes());
        // The bytes may come in several pieces, so the test waits for the full contents. For the
        // same reason the trace is read back with ReadTrace and its bytes compared, not its exact
        // text.
        QTRY_COMPARE(window->controls().Txt_RX_A->bytes(), AllBytes());
        QCOMPARE(window->controls().Txt_RX_A->text(), TextFromBytes(AllBytes()));
        QCOMPARE(window->controls().Txt_RX->bytes(), CodeTextOf(AllBytes()));
        const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
        QCOMPARE(tally.received, AllBytes());
        QVERIFY(tally.wellFormed);
    }

    void burstOfMegabytes()
    {
        openPort();
        QByteArray burst(4 * 1024 * 1024, Qt::Uninitialized);
        // A fixed starting value gives the same bytes on every run, so a failure can be repeated.
        // The unsigned arithmetic wraps at 32 bits by definition, and the top eight bits are taken
        // because the low bits of such a generator repeat after short cycles.
        quint32 state = 12345;
        for (char &b : burst) {
            state = state * 1664525u + 1013904223u;
            b = char(state >> 24);
        }
        // The burst is written from a second thread because a terminal buffers far less than 4
        // MiB: this thread has to keep the event loop running so that the window can read
        // meanwhile.
        std::thread writer([&] { pty->write(burst); });
        // Waits on the length alone, which is cheap to ask again and again; the contents are
        // compared once, after everything has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(window->controls().Txt_RX_A->length(), burst.size(), 60000);
        writer.join();
        QCOMPARE(window->controls().Txt_RX_A->bytes(), burst);
        QCOMPARE(window->controls().Txt_RX->bytes(), CodeTextOf(burst));
        const TraceTally tally = ReadTrace(window->controls().Text_debug->bytes());
        QCOMPARE(tally.received, burst);
        QVERIFY(tally.wellFormed);
    }

    void characterViewToLineToReceivedView()
    {
        // Every code-page character typed as a message goes out as its byte and comes back
        // as the same character.
        openPort();
        const QString characters = TextFromBytes(AllBytes());
        window->controls().Txt_TX_A->setText(characters);
        // The send goes by the codes in Txt_TX, so the key-up handler of the character field runs
        // first, as it would after typing. The 256 codes fit within the limit of 261.
        window->Txt_TX_A_KeyUp();
        window->Cmd_Send_Click();
        const QByteArray sent = pty->read(256);
        QCOMPARE(sent, AllBytes());
        pty->write(sent);
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), characters);
    }

    void noReceptionInsideAHandlerShowingABox()
    {
        openPort();
        // While the box of a refused send is up, the device answers and the event loop
        // runs: the receive handler must wait for the send handler to end.
        bool receivedDuringTheBox = true;
        // The flag starts as true and only this hook can clear it, so the test also fails if the
        // box never comes up.
        attention.whileShown = [&] {
            pty->write("late");
            QTest::qWait(200);
            receivedDuringTheBox = !window->controls().Txt_RX_A->text().isEmpty();
        };
        // 300 is more than a byte holds, so the send is refused and its handler stays busy in the
        // box while the hook runs.
        window->controls().Txt_TX->setText(QStringLiteral("300 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        // The hook refers to a local variable of this test, so it is taken away before that
        // variable ends.
        attention.whileShown = nullptr;
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY(!receivedDuringTheBox);
        QTRY_COMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("late"));
        // The bytes held back must be shown exactly once, as a single reception.
        QCOMPARE(window->controls().Text_debug->bytes().count("Dati ricevuti"), 1);
    }

    void bytesReceivedBeforeTheDeviceWentAwayAreShown()
    {
        openPort();
        // While the box of a refused send is up, the device answers and then goes away:
        // what it sent before it went is shown once the box is dismissed.
        attention.whileShown = [&] {
            // The spy waits until the port has announced the bytes. Only then is the device
            // closed, so the loss surely comes after the reception and both happen while the box
            // is up.
            QSignalSpy announced(window->controls().MSComm1, &SerialPort::onComm);
            pty->write("last");
            QVERIFY(announced.wait());
            pty->closeDevice();
            QTRY_VERIFY(!window->controls().MSComm1->portOpen());
        };
        window->controls().Txt_TX->setText(QStringLiteral("300 "));
        QTest::mouseClick(window->controls().Cmd_Send, Qt::LeftButton);
        attention.whileShown = nullptr;
        QCOMPARE(attention.shown.size(), 1);
        // A plain comparison, without waiting: what was held back must have run by the time the
        // click returns. The bytes come first and the loss after them, so the status ends as lost
        // with the four bytes 6C,61,73,74 in the trace.
        QCOMPARE(window->controls().Txt_RX_A->text(), QStringLiteral("last"));
        QCOMPARE(window->controls().Txt_RX->text(), QStringLiteral("108 97 115 116 "));
        QVERIFY(window->controls().Text_debug->bytes().endsWith("\r\nDati ricevuti : 4\r\nRX->,6C,61,73,74\r\n"));
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Connessione persa "));
    }

    void deviceGoneWhileOpen()
    {
        openPort();
        pty->closeDevice();
        QTRY_VERIFY(!window->controls().MSComm1->portOpen());
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Connessione persa "));
        QVERIFY(window->controls().cmdConnect->isVisible() && !window->controls().CmdClose->isVisible()
                && !window->controls().ShpGo->isVisible());
        // A device that goes away while nothing is being sent is told in the status label only,
        // without a box.
        QVERIFY(attention.shown.isEmpty());
    }

    void sendToADeviceJustGone()
    {
        // The device is gone but the port has not noticed yet: the write fails, and the
        // trace log claims nothing.
        openPort();
        window->controls().Txt_TX->setText(QStringLiteral("65 66 "));
        pty->closeDevice();
        // Called directly after the device is closed: a turn of the event loop in between could
        // let the port notice the loss, and the send would meet a closed port instead of a failing
        // write.
        window->Cmd_Send_Click();
        QCOMPARE(attention.shown.size(), 1);
        QVERIFY(attention.shown[0].lines.value(0).startsWith(QStringLiteral("Nessun byte spedito")));
        QVERIFY2(!attention.shown[0].detail.isEmpty(), "the reason is told");
        QCOMPARE(window->controls().Text_debug->text(), QString());
        // Now the event loop runs again, and the port notices the loss by itself.
        QTRY_VERIFY(!window->controls().MSComm1->portOpen());
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Connessione persa "));
    }

    void deviceGoneWhileTheSequenceRuns()
    {
        openPort();
        window->controls().Txt_TX->setText(QStringLiteral("49 "));
        window->controls().Txt_TX_1->setText(QStringLiteral("50 "));
        window->controls().Txt_tmp_12->setText(QStringLiteral("0"));
        window->controls().Txt_tmp_rep->setText(QStringLiteral("0"));
        // A repeat count far beyond what the test gets through, so the sequence cannot end by
        // itself before the checks below.
        window->controls().Txt_repetitive->setText(QStringLiteral("30000"));
        QTest::mouseClick(window->controls().Cmd_start_send, Qt::LeftButton);
        QTRY_VERIFY(window->sequencer.RepeatCount >= 2);
        // Code 49 is "1" and 50 is "2", so "1212" shows the two messages taking turns for at least
        // two rounds before the device goes.
        QVERIFY(pty->readQuiet(20).startsWith("1212"));
        pty->closeDevice();
        QTRY_VERIFY(!window->controls().MSComm1->portOpen());
        QCOMPARE(window->controls().Label5->text(), QStringLiteral(" Connessione persa "));
        // The run goes on: its next send finds the device gone or the port closed and says
        // so once; the sends after it go nowhere and claim nothing.
        QTRY_COMPARE(attention.shown.size(), 1);
        const QStringList told = attention.shown.first().lines;
        // Which message appears depends on timing: the next send either finds the port already
        // closed or has its write fail first. Both are right.
        QVERIFY2(told.first() == QStringLiteral("Porta seriale non aperta!")
                     || told.first().startsWith(QStringLiteral("Nessun byte spedito")),
                 qPrintable(told.join(u'\n')));
        QVERIFY(told.last().startsWith(QStringLiteral("La sequenza continua")));
        // The trace and the count are noted after the box. Two more repeats must then pass with
        // the timer still active, the trace unchanged and no second box.
        const QByteArray trace = window->controls().Text_debug->bytes();
        const qint16 repeats = window->sequencer.RepeatCount;
        QTRY_VERIFY(window->sequencer.RepeatCount >= repeats + 2);
        QVERIFY(window->controls().Timer1->isActive());
        QCOMPARE(window->controls().Text_debug->bytes(), trace);
        QCOMPARE(attention.shown.size(), 1);
    }

private:
    // Used by most tests as their first step. A QVERIFY that fails in here returns only from this
    // helper: the failure is recorded, but the calling test goes on.
    void openPort()
    {
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
    }
};

// The tests need real widgets, and so a QApplication, which this macro creates.
QTEST_MAIN(ExchangeTest)
#include "exchange_test.moc"
