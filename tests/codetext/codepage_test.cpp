// The code page: every byte is one character and back, and nothing else gets in.
#include "codetext/codepage.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the mapping between bytes and characters from both ends. Tables pin chosen single bytes
// and characters, and a sweep over the 16-bit character units then shows that the two
// single-character functions undo each other and that exactly 256 characters have a byte. The
// whole-text functions are held to the same mapping, with ? standing in for a character outside
// it. Qt Test calls a _data slot first to fill the table, then runs the slot of the same name once
// per row; the tests share no state.
class CodePageTest : public QObject
{
    Q_OBJECT
private slots:
    void characterFromByte_data();
    void characterFromByte();
    void byteFromCharacter_data();
    void byteFromCharacter();
    void exactlyTheCodePageCharactersHaveBytes();
    void wholeTexts_data();
    void wholeTexts();
    void largeTextRoundTrip();
};

void CodePageTest::characterFromByte_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    QTest::newRow("NUL") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("euro sign") << 0x80 << 0x20AC;
    // A byte with no printable character of its own becomes the control character of the same
    // value, 0x81 giving U+0081, so that it still has a way back.
    QTest::newRow("unassigned 81") << 0x81 << 0x0081;
    QTest::newRow("low-9 quote") << 0x82 << 0x201A;
    QTest::newRow("ellipsis") << 0x85 << 0x2026;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("unassigned 8D") << 0x8D << 0x008D;
    QTest::newRow("Z caron") << 0x8E << 0x017D;
    QTest::newRow("unassigned 8F") << 0x8F << 0x008F;
    QTest::newRow("unassigned 90") << 0x90 << 0x0090;
    QTest::newRow("left single quote") << 0x91 << 0x2018;
    QTest::newRow("em dash") << 0x97 << 0x2014;
    QTest::newRow("small tilde") << 0x98 << 0x02DC;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("unassigned 9D") << 0x9D << 0x009D;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void CodePageTest::characterFromByte()
{
    QFETCH(int, byte);
    QFETCH(int, character);
    QCOMPARE(CharacterFromByte(quint8(byte)).unicode(), char16_t(character));
}

void CodePageTest::byteFromCharacter_data()
{
    QTest::addColumn<int>("character");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("byte");

    QTest::newRow("NUL") << 0x0000 << true << 0x00;
    QTest::newRow("space") << 0x0020 << true << 0x20;
    QTest::newRow("euro sign") << 0x20AC << true << 0x80;
    QTest::newRow("control 81") << 0x0081 << true << 0x81;
    QTest::newRow("control 9D") << 0x009D << true << 0x9D;
    QTest::newRow("trade mark") << 0x2122 << true << 0x99;
    QTest::newRow("Y diaeresis") << 0x0178 << true << 0x9F;
    QTest::newRow("y diaeresis") << 0x00FF << true << 0xFF;
    // Byte 0x80 is already the euro sign's. If U+0080 had it too, two characters would share one
    // byte and the way back could not tell them apart.
    QTest::newRow("control 80 is not held") << 0x0080 << false << 0;
    QTest::newRow("control 82 is not held") << 0x0082 << false << 0;
    QTest::newRow("control 9F is not held") << 0x009F << false << 0;
    QTest::newRow("A macron") << 0x0100 << false << 0;
    QTest::newRow("CJK") << 0x4E2D << false << 0;
    QTest::newRow("replacement character") << 0xFFFD << false << 0;
    QTest::newRow("lone surrogate") << 0xD800 << false << 0;
}

void CodePageTest::byteFromCharacter()
{
    QFETCH(int, character);
    QFETCH(bool, held);
    QFETCH(int, byte);
    const std::optional<quint8> result = ByteFromCharacter(QChar(char16_t(character)));
    QCOMPARE(result.has_value(), held);
    // In rows that are not held the byte column is only filler, and reading an empty optional
    // would be undefined.
    if (held)
        QCOMPARE(int(*result), byte);
}

// The tables sample the mapping; this covers it whole. The first loop shows that each byte
// survives the trip to a character and back, hence that no two bytes share a character.
void CodePageTest::exactlyTheCodePageCharactersHaveBytes()
{
    for (int byte = 0; byte < 256; ++byte) {
        const std::optional<quint8> back = ByteFromCharacter(CharacterFromByte(quint8(byte)));
        QVERIFY2(back.has_value(), qPrintable(QString::number(byte)));
        QCOMPARE(int(*back), byte);
    }
    int held = 0;
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int unit = 0; unit <= 0xFFFF; ++unit) {
        const QChar character{char16_t(unit)};
        if (const std::optional<quint8> byte = ByteFromCharacter(character)) {
            ++held;
            QCOMPARE(CharacterFromByte(*byte), character);
        }
    }
    // The first loop already accounts for 256 characters, so one more here would be a character
    // wrongly let in.
    QCOMPARE(held, 256);
}

void CodePageTest::wholeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("inCodePage");

    QTest::newRow("empty") << QString() << QByteArray() << QString();
    // The length 5 is given because the text holds a NUL, at which a QByteArray made from a bare
    // pointer would stop after three bytes.
    QTest::newRow("ASCII with controls") << u"A\r\n\0B"_s << QByteArray("A\r\n\0B", 5) << u"A\r\n\0B"_s;
    QTest::newRow("high range") << u"\u20AC\u0081\u2122\u0178\u00FF"_s << QByteArray("\x80\x81\x99\x9F\xFF")
                                << u"\u20AC\u0081\u2122\u0178\u00FF"_s;
    QTest::newRow("outside the page becomes ?") << u"a\u0100b\u0080c\u4E2D"_s << QByteArray("a?b?c?") << u"a?b?c?"_s;
    // One emoji is two UTF-16 units, and each unit is converted alone, so it costs two question
    // marks and the byte count equals the unit count.
    QTest::newRow("surrogate pair is two characters outside") << u"x\U0001F600y"_s << QByteArray("x??y") << u"x??y"_s;
}

void CodePageTest::wholeTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, inCodePage);
    QCOMPARE(BytesFromText(text), bytes);
    QCOMPARE(ToCodePage(text), inCodePage);
    // The way back gives the code-page form, not the original text: a, U+0100, b comes back as
    // a?b.
    QCOMPARE(TextFromBytes(bytes), inCodePage);
}

void CodePageTest::largeTextRoundTrip()
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(1252);
    QByteArray bytes(6 * 1024 * 1024, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    const QString text = TextFromBytes(bytes);
    QCOMPARE(text.size(), bytes.size());
    QCOMPARE(BytesFromText(text), bytes);
    // A text made from bytes holds only characters of the page, so there is nothing left to
    // replace with ?.
    QCOMPARE(ToCodePage(text), text);
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "codepage_test.moc"
