// Opening and closing the port with the chosen settings, over real pseudo-terminals,
// and the messages of a failed open.
#include "serial/connection.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <termios.h>

using namespace Qt::StringLiterals;

namespace {

// Port 1 with the texts 9600, E, 8 and 1. The port number travels beside the four texts and isn't
// part of the settings text, as the rows of settingsText show.
PortSettings StartSettings()
{
    return {1, QStringLiteral("9600"), QStringLiteral("E"), QStringLiteral("8"), QStringLiteral("1")};
}

// The line as the port end sees it: raw (as cfmakeraw leaves it), no flow control of any
// kind, and, a pseudo-terminal carrying no breaks or errors, nothing marked: the line
// discipline passes the input straight through.
void VerifyRawWithoutFlowControl(const termios &tio)
{
    // Each of these flags would change what the port sees: ICANON holds input back until a line
    // ends, the echo flags send it back, and ISIG turns some control bytes into signals.
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), tcflag_t(0));
    // ISTRIP would cut bytes to 7 bits, the CR and NL flags would swap or drop line ends, and the
    // IX flags would take the XON and XOFF bytes out of the data.
    QCOMPARE(tio.c_iflag & (BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (PARMRK | INPCK), tcflag_t(0));
    // With OPOST set, the terminal could rewrite output, for example a newline into CR and NL.
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
    // CREAD turns the receiver on, and CLOCAL ignores the modem control lines, so an open doesn't
    // wait for a carrier.
    QCOMPARE(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
}

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
    // namesake, which then runs once per row.
    void portNumberReading_data();
    void portNumberReading();
    void settingsText_data();
    void settingsText();

    void openAppliesTheSettings_data();
    void openAppliesTheSettings();
    void openWithPortOpenReopensWithNewSettings();
    void connectCloseConnectUsesNewTexts();
    void openFailures_data();
    void openFailures();
    void openWhilePortHeldElsewhere();
    void portStillOpenMessageText();

    void closePortOnClosedPortOnlyPauses();
    void closePortClosesAnOpenPort();
};

void TestConnection::portNumberReading_data()
{
    QTest::addColumn<QString>("text");
    // An empty optional and 0 mean different things: text without a number reads as 0, while a
    // number outside qint16 reads as no value.
    QTest::addColumn<std::optional<qint16>>("number");

    QTest::newRow("3") << "3" << std::optional<qint16>(3);
    // Ties go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4; rounding half up would give
    // 3 for the first.
    QTest::newRow("2.5 to even") << "2.5" << std::optional<qint16>(2);
    QTest::newRow("3.5 to even") << "3.5" << std::optional<qint16>(4);
    QTest::newRow("2.6 to nearest") << "2.6" << std::optional<qint16>(3);
    // Reading stops at the first character that can't continue the number, and what came before it
    // counts.
    QTest::newRow("4abc") << "4abc" << std::optional<qint16>(4);
    QTest::newRow("blanks then 5") << "   5" << std::optional<qint16>(5);
    QTest::newRow("tab then 5") << "\t5" << std::optional<qint16>(5);
    QTest::newRow("blanks then a sign") << "  -3" << std::optional<qint16>(-3);
    // Blanks are skipped before the sign but not after it: here the number ends at the sign
    // without a digit, which gives 0.
    QTest::newRow("blank between sign and digits") << "- 3" << std::optional<qint16>(0);
    QTest::newRow("negative") << "-3" << std::optional<qint16>(-3);
    QTest::newRow("empty") << "" << std::optional<qint16>(0);
    QTest::newRow("no digits") << "COM1" << std::optional<qint16>(0);
    QTest::newRow("largest") << "32767" << std::optional<qint16>(32767);
    QTest::newRow("smallest") << "-32768" << std::optional<qint16>(-32768);
    // The tie lies between -32769 and -32768. The even one is -32768, so the result is still in
    // range.
    QTest::newRow("-32768.5 to even") << "-32768.5" << std::optional<qint16>(-32768);
    // The tie goes to the even 32768, one above the largest qint16. The range therefore has to be
    // checked after rounding, not before.
    QTest::newRow("32767.5 rounds out of range") << "32767.5" << std::optional<qint16>();
    QTest::newRow("40000") << "40000" << std::optional<qint16>();
    QTest::newRow("-40000") << "-40000" << std::optional<qint16>();
}

void TestConnection::portNumberReading()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint16>, number);
    QCOMPARE(ReadPortNumber(text), number);
}

void TestConnection::settingsText_data()
{
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<QString>("text");

    QTest::newRow("start texts") << StartSettings() << "9600,E,8,1";
    // Port number 3 leaves no trace in the text.
    QTest::newRow("19200 N 2") << PortSettings{3, u"19200"_s, u"N"_s, u"8"_s, u"2"_s} << "19200,N,8,2";
    QTest::newRow("data bits reach the text") << PortSettings{1, u"1200"_s, u"O"_s, u"7"_s, u"1.5"_s} << "1200,O,7,1.5";
    // The texts are joined as they stand: inner blanks, an unknown parity letter and an empty
    // field all pass. Refusing bad values is left to the open, as the rows of openFailures show.
    QTest::newRow("texts unchanged") << PortSettings{1, u" 96 00"_s, u"x"_s, u""_s, u"1"_s} << " 96 00,x,,1";
}

void TestConnection::settingsText()
{
    QFETCH(PortSettings, settings);
    QFETCH(QString, text);
    QCOMPARE(SettingsText(settings), text);
}

void TestConnection::openAppliesTheSettings_data()
{
    QTest::addColumn<PortSettings>("settings");
    // Speed and stop bits are checked on the pseudo-terminal itself. Parity and data bits are
    // checked through the port's own settings, since a pty keeps 8 data bits and no parity
    // whatever is asked.
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<LineSettings>("line");

    QTest::newRow("start texts") << StartSettings() << speed_t(B9600) << false
                                 << LineSettings{9600, QSerialPort::EvenParity, QSerialPort::Data8,
                                                 QSerialPort::OneStop};
    QTest::newRow("19200 N 8 2") << PortSettings{1, u"19200"_s, u"N"_s, u"8"_s, u"2"_s} << speed_t(B19200) << true
                                 << LineSettings{19200, QSerialPort::NoParity, QSerialPort::Data8,
                                                 QSerialPort::TwoStop};
    // Parity letters are taken in either case: "o" here and "s" below, capitals in the other rows.
    QTest::newRow("odd 7") << PortSettings{1, u"4800"_s, u"o"_s, u"7"_s, u"1"_s} << speed_t(B4800) << false
                           << LineSettings{4800, QSerialPort::OddParity, QSerialPort::Data7, QSerialPort::OneStop};
    QTest::newRow("mark 5") << PortSettings{1, u"115200"_s, u"M"_s, u"5"_s, u"2"_s} << speed_t(B115200) << true
                            << LineSettings{115200, QSerialPort::MarkParity, QSerialPort::Data5, QSerialPort::TwoStop};
    QTest::newRow("space 6") << PortSettings{1, u"300"_s, u"s"_s, u"6"_s, u"1"_s} << speed_t(B300) << false
                             << LineSettings{300, QSerialPort::SpaceParity, QSerialPort::Data6, QSerialPort::OneStop};
}

void TestConnection::openAppliesTheSettings()
{
    QFETCH(PortSettings, settings);
    QFETCH(speed_t, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(LineSettings, line);

    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    RecordingAttention attention;

    // OpenPort returns 0 on success and 1 on failure; the reason for a failure goes to the
    // attention object.
    QCOMPARE(OpenPort(port, settings, attention), 0);
    QCOMPARE(attention.shown, QList<AttentionMessage>());
    QVERIFY(port.portOpen());
    QCOMPARE(port.settings(), line);

    const termios tio = pty.attributes();
    VerifyRawWithoutFlowControl(tio);
    QCOMPARE(cfgetospeed(&tio), speed);
    // termios holds the input and output speeds separately, so both are compared.
    QCOMPARE(cfgetispeed(&tio), speed);
    // CSTOPB is a single bit, set for two stop bits and clear for one, which leaves no way to
    // express 1.5.
    QCOMPARE((tio.c_cflag & CSTOPB) != 0, twoStopBits);
}

void TestConnection::openWithPortOpenReopensWithNewSettings()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    RecordingAttention attention;
    QCOMPARE(OpenPort(port, StartSettings(), attention), 0);

    // There is no ClosePort in between. All four values differ from the start texts, so one left
    // over from the first open would show.
    QCOMPARE(OpenPort(port, PortSettings{1, u"38400"_s, u"N"_s, u"7"_s, u"2"_s}, attention), 0);
    QCOMPARE(attention.shown, QList<AttentionMessage>());
    QVERIFY(port.portOpen());
    const termios tio = pty.attributes();
    QCOMPARE(cfgetospeed(&tio), speed_t(B38400));
    QVERIFY(tio.c_cflag & CSTOPB);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(port.settings(), (LineSettings{38400, QSerialPort::NoParity, QSerialPort::Data7, QSerialPort::TwoStop}));
}

void TestConnection::connectCloseConnectUsesNewTexts()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    RecordingAttention attention;

    QCOMPARE(OpenPort(port, StartSettings(), attention), 0);
    const termios first = pty.attributes();
    QCOMPARE(cfgetospeed(&first), speed_t(B9600));
    ClosePort(port, attention);
    QVERIFY(!port.portOpen());

    QCOMPARE(OpenPort(port, PortSettings{1, u"57600"_s, u"O"_s, u"8"_s, u"2"_s}, attention), 0);
    const termios tio = pty.attributes();
    QCOMPARE(cfgetospeed(&tio), speed_t(B57600));
    QVERIFY(tio.c_cflag & CSTOPB);
    QCOMPARE(port.settings().parity, QSerialPort::OddParity);
    QCOMPARE(attention.shown, QList<AttentionMessage>());

    // Sending shows that the reopened port carries data, beyond having the right attributes.
    port.output("ok");
    QCOMPARE(pty.read(2), QByteArray("ok"));
}

void TestConnection::openFailures_data()
{
    QTest::addColumn<PortSettings>("settings");
    // False points port 1 at a path that doesn't exist, so the open fails on the device although
    // the settings are valid.
    QTest::addColumn<bool>("withDevice");

    QTest::newRow("port with no device") << PortSettings{2, u"9600"_s, u"E"_s, u"8"_s, u"1"_s} << true;
    // Port 0 is also what ReadPortNumber gives for text without digits, such as "COM1".
    QTest::newRow("port 0 with no device") << PortSettings{0, u"9600"_s, u"E"_s, u"8"_s, u"1"_s} << true;
    // From here to the stop bits row for the driver, port 1 has a working device, so the refusal
    // comes from the settings alone.
    QTest::newRow("parity letter refused") << PortSettings{1, u"9600"_s, u"X"_s, u"8"_s, u"1"_s} << true;
    QTest::newRow("baud refused") << PortSettings{1, u"fast"_s, u"E"_s, u"8"_s, u"1"_s} << true;
    QTest::newRow("stop bits refused") << PortSettings{1, u"9600"_s, u"E"_s, u"8"_s, u"3"_s} << true;
    QTest::newRow("data bits refused") << PortSettings{1, u"9600"_s, u"E"_s, u"9"_s, u"1"_s} << true;
#ifndef Q_OS_WIN
    // The driver would put 1 stop bit on the line instead.
    QTest::newRow("1.5 stop bits the driver cannot set")
        << PortSettings{1, u"9600"_s, u"E"_s, u"8"_s, u"1.5"_s} << true;
#endif
    QTest::newRow("device path missing") << StartSettings() << false;
}

void TestConnection::openFailures()
{
    QFETCH(PortSettings, settings);
    QFETCH(bool, withDevice);

    Pty pty;
    const QString path = withDevice ? pty.path() : QStringLiteral("/dev/quendal-no-such-device");
    SerialPort port(PortOneAt(path));
    RecordingAttention attention;

    QCOMPARE(OpenPort(port, settings, attention), 1);
    QVERIFY(!port.portOpen());
    QCOMPARE(attention.shown.size(), 1);
    const AttentionMessage &message = attention.shown.first();
    QCOMPARE(message.lines,
             QStringList({u"Porta seriale non disponibile o errore nei parametri di impostazione porta!"_s,
                          u"Verifica o seleziona un'altra porta."_s}));
    QVERIFY2(!message.detail.isEmpty(), "the reason is given as the detail");
    // Building the message again from its own detail must give an equal one: the detail is the one
    // part that varies between failures.
    QCOMPARE(message, OpenFailureMessage(message.detail));
}

void TestConnection::openWhilePortHeldElsewhere()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort holder(PortOneAt(path));
    SerialPort other(PortOneAt(path));
    RecordingAttention attention;
    QCOMPARE(OpenPort(holder, StartSettings(), attention), 0);

    // Both ports name the same device, and the holder still has it open, so the second open must
    // fail and leave a reason.
    QCOMPARE(OpenPort(other, StartSettings(), attention), 1);
    QCOMPARE(attention.shown.size(), 1);
    QVERIFY(!attention.shown.first().detail.isEmpty());
    QVERIFY(!other.portOpen());
    QVERIFY(holder.portOpen());
    // The refused open must not disturb the holder, whose output still reaches the other end.
    holder.output("mine");
    QCOMPARE(pty.read(4), QByteArray("mine"));
}

void TestConnection::portStillOpenMessageText()
{
    // A SerialPort always closes when asked, so this message cannot come out of
    // OpenPort; its text is checked where it is built.
    QCOMPARE(PortStillOpenMessage(-3),
             (AttentionMessage{{u"Porta seriale -3non disponibile!"_s, u"Prova con un'altra porta"_s}, {}}));
    // A second number shows that the text follows the argument; the row above also covers a
    // negative number, which ReadPortNumber can return.
    QCOMPARE(PortStillOpenMessage(12).lines.first(), QStringLiteral("Porta seriale 12non disponibile!"));
}

void TestConnection::closePortOnClosedPortOnlyPauses()
{
    // This port has no path for any number and is never opened, so the pause is all that ClosePort
    // has to do here.
    SerialPort port([](int) { return QString(); });
    RecordingAttention attention;
    bool timerRan = false;
    QTimer::singleShot(0, this, [&timerRan] { timerRan = true; });
    QElapsedTimer clock;
    clock.start();

    ClosePort(port, attention);

    // Only a lower bound is checked, so a slow machine can't fail the test by taking longer.
    QVERIFY(clock.elapsed() >= 50);
    // A zero timer fires as soon as events are handled. Still being false here, the flag shows
    // that ClosePort waited without running the event loop.
    QVERIFY2(!timerRan, "the pause handles no events");
    QVERIFY(!port.portOpen());
    QCOMPARE(attention.shown, QList<AttentionMessage>());
}

void TestConnection::closePortClosesAnOpenPort()
{
    Pty pty;
    const QString path = pty.path();
    SerialPort port(PortOneAt(path));
    SerialPort next(PortOneAt(path));
    RecordingAttention attention;
    QCOMPARE(OpenPort(port, StartSettings(), attention), 0);

    ClosePort(port, attention);
    QVERIFY(!port.portOpen());
    QCOMPARE(attention.shown, QList<AttentionMessage>());
    // A device held by one port refuses another, as openWhilePortHeldElsewhere shows, so this open
    // succeeding means that ClosePort let go of it.
    QVERIFY2(next.setPortOpen(true), "the device is released");
}

// This main sets up a QCoreApplication without a GUI. The moc file is included below because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
