// The line settings text and the line parameters it stands for.
#include "serial/linesettings.h"

#include <QTest>

// Checks ParseLineSettings from both sides: texts that must give four exact line parameters, and
// texts that must give none. Each pair of slots is a table of rows and the test that QTest runs
// once per row. The parser is called directly, without a port or device, so these rows fix what is
// valid text and not what a driver can set. A text is taken whole or refused whole; no default
// replaces a bad field.
class TestLineSettings : public QObject
{
    Q_OBJECT
private slots:
    void acceptedTexts_data();
    void acceptedTexts();
    void refusedTexts_data();
    void refusedTexts();
};

void TestLineSettings::acceptedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::DataBits>("dataBits");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");

    QTest::newRow("start texts") << "9600,E,8,1" << 9600 << QSerialPort::EvenParity << QSerialPort::Data8
                                 << QSerialPort::OneStop;
    QTest::newRow("no parity, two stop bits")
        << "19200,N,8,2" << 19200 << QSerialPort::NoParity << QSerialPort::Data8 << QSerialPort::TwoStop;
    // The only accepted stop bits text with a decimal point; "1.0" is among the refused ones.
    QTest::newRow("odd, 7 bits, 1.5 stop bits")
        << "110,O,7,1.5" << 110 << QSerialPort::OddParity << QSerialPort::Data7 << QSerialPort::OneAndHalfStop;
    QTest::newRow("mark, 5 bits") << "300,M,5,1" << 300 << QSerialPort::MarkParity << QSerialPort::Data5
                                  << QSerialPort::OneStop;
    QTest::newRow("space, 6 bits") << "1200,S,6,2" << 1200 << QSerialPort::SpaceParity << QSerialPort::Data6
                                   << QSerialPort::TwoStop;
    QTest::newRow("lower-case parity") << "4800,e,8,1" << 4800 << QSerialPort::EvenParity << QSerialPort::Data8
                                       << QSerialPort::OneStop;
    QTest::newRow("lower-case n o m s") << "4800,o,8,1" << 4800 << QSerialPort::OddParity << QSerialPort::Data8
                                        << QSerialPort::OneStop;
    // A rate need not be one of the usual ones: any positive number within 32 bits is accepted.
    QTest::newRow("custom rate") << "12345,n,8,1" << 12345 << QSerialPort::NoParity << QSerialPort::Data8
                                 << QSerialPort::OneStop;
    // Leading zeros are allowed in the baud, which is still read as decimal. They are not allowed
    // in the data bits, where "08" is refused.
    QTest::newRow("leading zeros") << "009600,E,8,1" << 9600 << QSerialPort::EvenParity << QSerialPort::Data8
                                   << QSerialPort::OneStop;
    // The largest value a qint32 holds. One more, 2147483648, is in the refused table.
    QTest::newRow("largest rate") << "2147483647,S,8,1" << 2147483647 << QSerialPort::SpaceParity << QSerialPort::Data8
                                  << QSerialPort::OneStop;
}

void TestLineSettings::acceptedTexts()
{
    QFETCH(QString, text);
    QFETCH(qint32, baud);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::DataBits, dataBits);
    QFETCH(QSerialPort::StopBits, stopBits);

    const std::optional<LineSettings> settings = ParseLineSettings(text);
    // Stops the test before the next line reads the value, which an empty optional does not have.
    QVERIFY(settings);
    QCOMPARE(*settings, (LineSettings{baud, parity, dataBits, stopBits}));
}

void TestLineSettings::refusedTexts_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("three fields") << "9600,E,8";
    QTest::newRow("five fields") << "9600,E,8,1,1";
    // The last comma begins a fifth, empty field, so the count is wrong although the first four
    // are valid.
    QTest::newRow("trailing comma") << "9600,E,8,1,";
    QTest::newRow("other separator") << "9600;E;8;1";
    QTest::newRow("baud zero") << "0,E,8,1";
    QTest::newRow("baud negative") << "-9600,E,8,1";
    QTest::newRow("baud with plus") << "+9600,E,8,1";
    QTest::newRow("baud with decimals") << "9600.0,E,8,1";
    QTest::newRow("baud empty") << ",E,8,1";
    QTest::newRow("baud beyond 32 bits") << "2147483648,E,8,1";
    QTest::newRow("baud far beyond") << "99999999999999999999999,E,8,1";
    // These are the Arabic-Indic digits for 9600. They are digits in Unicode, yet only 0 to 9 of
    // ASCII count here.
    QTest::newRow("baud in other digits") << QString::fromUtf8("\u0669\u0666\u0660\u0660,E,8,1");
    QTest::newRow("baud hexadecimal") << "0x2580,E,8,1";
    QTest::newRow("parity letter unknown") << "9600,X,8,1";
    QTest::newRow("parity word") << "9600,Even,8,1";
    QTest::newRow("parity empty") << "9600,,8,1";
    QTest::newRow("data bits 4") << "9600,E,4,1";
    QTest::newRow("data bits 9") << "9600,E,9,1";
    QTest::newRow("data bits 08") << "9600,E,08,1";
    QTest::newRow("stop bits 0") << "9600,E,8,0";
    QTest::newRow("stop bits 3") << "9600,E,8,3";
    QTest::newRow("stop bits 1.0") << "9600,E,8,1.0";
    // A decimal comma cannot work: it splits the stop bits into "1" and "5" and makes five fields.
    QTest::newRow("stop bits 1,5") << "9600,E,8,1,5";
    // Blanks are not trimmed from any field, unlike the port number's text, where leading ones are
    // skipped.
    QTest::newRow("space before baud") << " 9600,E,8,1";
    QTest::newRow("space before parity") << "9600, E,8,1";
    QTest::newRow("space at the end") << "9600,E,8,1 ";
    QTest::newRow("tab in baud") << "96\t00,E,8,1";
}

void TestLineSettings::refusedTexts()
{
    QFETCH(QString, text);
    QCOMPARE(ParseLineSettings(text), std::nullopt);
}

// No event loop or display is involved; the rows need only the parser.
QTEST_GUILESS_MAIN(TestLineSettings)
#include "test_linesettings.moc"
