// The code view's tokens read as the send reads them: which of them read otherwise than
// their text says, the byte each reads as, and how the mark tells it.
#include "codetext/messageeditors.h"

#include <QTest>

using namespace Qt::StringLiterals;

class MessageEditorsTest : public QObject
{
    Q_OBJECT

private slots:
    void tokensThatReadOtherwise_data();
    void tokensThatReadOtherwise();
    void readingsOfAText();
    void readingsText();
};

void MessageEditorsTest::tokensThatReadOtherwise_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("differs");
    QTest::addColumn<int>("byte");

    // Read as they say.
    QTest::newRow("65") << u"65"_s << false << 65;
    QTest::newRow("0") << u"0"_s << false << 0;
    QTest::newRow("255") << u"255"_s << false << 255;
    QTest::newRow("leading zeros") << u"065"_s << false << 65;
    QTest::newRow("a plus sign") << u"+65"_s << false << 65;
    QTest::newRow("minus zero") << u"-0"_s << false << 0;
    QTest::newRow("a zero fraction") << u"65.0"_s << false << 65;
    QTest::newRow("a bare period") << u"65."_s << false << 65;
    // Read otherwise: a prefix, letters, a suffix, a fraction that rounds.
    QTest::newRow("0x41") << u"0x41"_s << true << 0;
    QTest::newRow("FF") << u"FF"_s << true << 0;
    QTest::newRow("41h") << u"41h"_s << true << 41;
    QTest::newRow("65x") << u"65x"_s << true << 65;
    QTest::newRow("2.5 rounds half to even") << u"2.5"_s << true << 2;
    QTest::newRow("3.5 rounds half to even") << u"3.5"_s << true << 4;
    QTest::newRow("65.4") << u"65.4"_s << true << 65;
    QTest::newRow(".5") << u".5"_s << true << 0;
    QTest::newRow("an empty token") << QString() << true << 0;
    QTest::newRow("a lone sign") << u"-"_s << true << 0;
    QTest::newRow("two periods") << u"6.5.1"_s << true << 6;
    QTest::newRow("a tab before") << u"\t65"_s << true << 0;
    QTest::newRow("a comma") << u"6,5"_s << true << 6;
    // Naming no byte is a failing token, not a reading.
    QTest::newRow("256") << u"256"_s << false << -1;
    QTest::newRow("-1") << u"-1"_s << false << -1;
    QTest::newRow("255.5 rounds to 256") << u"255.5"_s << false << -1;
}

void MessageEditorsTest::tokensThatReadOtherwise()
{
    QFETCH(QString, token);
    QFETCH(bool, differs);
    QFETCH(int, byte);

    const std::vector<CodeReading> readings = ReadingsThatDiffer(QString(token + u' '));
    QCOMPARE(readings.size(), std::size_t(differs ? 1 : 0));
    if (differs) {
        QCOMPARE(readings[0].token, token);
        QCOMPARE(int(readings[0].byte), byte);
        QCOMPARE(readings[0].position, 1);
    }
    // The failing tokens are those the character view stops at.
    QCOMPARE(CharacterViewOf(QString(token + u' ')).problem.has_value(), byte < 0);
}

void MessageEditorsTest::readingsOfAText()
{
    // Each complete token counted from 1; the text after the last space is no token yet.
    const std::vector<CodeReading> readings = ReadingsThatDiffer(u"65 0x41 66  300 2.5 FF"_s);
    const std::vector<CodeReading> expected = {{2, u"0x41"_s, 0}, {4, QString(), 0}, {6, u"2.5"_s, 2}};
    QCOMPARE(readings.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        QVERIFY2(readings[k] == expected[k], qPrintable(readings[k].token));
    QVERIFY(ReadingsThatDiffer(u"65 66 067 +1 "_s).empty());
    QVERIFY(ReadingsThatDiffer(QString()).empty());
}

void MessageEditorsTest::readingsText()
{
    QCOMPARE(CodeReadingsText({{1, u"0x41"_s, 0}, {3, u"41h"_s, 41}}),
             u"Codici che si leggono diversamente da come sono scritti:\n«0x41» si legge 0\n«41h» si legge 41"_s);

    // The first eight, then how many more; a long token cut short.
    std::vector<CodeReading> many;
    many.reserve(11);
    for (int k = 0; k < 11; ++k)
        many.push_back({k + 1, QString(30, u'x') + QString::number(k), 0});
    const QStringList lines = CodeReadingsText(many).split(u'\n');
    QCOMPARE(lines.size(), 1 + 8 + 1);
    QCOMPARE(lines[1], u"«"_s + QString(24, u'x') + u"» si legge 0"_s);
    QCOMPARE(lines.last(), u"… e altri 3"_s);
}

QTEST_GUILESS_MAIN(MessageEditorsTest)
#include "messageeditors_test.moc"
