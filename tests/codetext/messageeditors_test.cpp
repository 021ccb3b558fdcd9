// The code view's tokens read as the send reads them: which of them read leaving
// characters aside, the byte each reads as, and what the marks of a code view and of the
// decoder's code field say.
#include "codetext/asciidecoder.h"
#include "codetext/messageeditors.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Pins down how typed codes are read and what the user is told about the readings. The data-driven
// tests take their rows from the matching _data slot. They go from single tokens, through a whole
// text and the list of readings worded in Italian, to the complete marks, which combine those
// readings with the problem found by the character view. Tokens end at a space, so most inputs
// here carry a trailing one, and a missing one is itself a tested case.
class MessageEditorsTest : public QObject
{
    Q_OBJECT

private slots:
    void tokensThatReadOtherwise_data();
    void tokensThatReadOtherwise();
    void readingsOfAText();
    void readingsText();
    void marksOfCodeViews_data();
    void marksOfCodeViews();
    void marksOfDecoderCodes_data();
    void marksOfDecoderCodes();
};

void MessageEditorsTest::tokensThatReadOtherwise_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("differs");
    // Compared as a value only in rows where differs is true; in the others just its sign counts,
    // -1 standing for a token that names no byte.
    QTest::addColumn<int>("byte");

    // Read whole, as plain decimal numbers: rounded when they have a fraction.
    QTest::newRow("65") << u"65"_s << false << 65;
    QTest::newRow("0") << u"0"_s << false << 0;
    QTest::newRow("255") << u"255"_s << false << 255;
    QTest::newRow("leading zeros") << u"065"_s << false << 65;
    QTest::newRow("a plus sign") << u"+7"_s << false << 7;
    QTest::newRow("minus zero") << u"-0"_s << false << 0;
    QTest::newRow("a zero fraction") << u"65.0"_s << false << 65;
    QTest::newRow("a bare period") << u"65."_s << false << 65;
    QTest::newRow("2.5 rounds half to even") << u"2.5"_s << false << 2;
    QTest::newRow("3.5 rounds half to even") << u"3.5"_s << false << 4;
    QTest::newRow("105.4") << u"105.4"_s << false << 105;
    // Rounding comes before the range check: -0.4 becomes 0 and passes, while -1 further down
    // fails.
    QTest::newRow("-0.4 rounds to 0") << u"-0.4"_s << false << 0;
    QTest::newRow(".5") << u".5"_s << false << 0;
    // With the space the test appends, the text is a lone space: one empty token, which reads as 0
    // and is no failure.
    QTest::newRow("an empty token") << QString() << false << 0;
    // Read leaving characters aside: a prefix, letters, a suffix, a second period.
    QTest::newRow("0x41") << u"0x41"_s << true << 0;
    QTest::newRow("FF") << u"FF"_s << true << 0;
    // The digits are taken as decimal up to the letter, so this is 41 and not 65, the value of
    // hexadecimal 41.
    QTest::newRow("41h") << u"41h"_s << true << 41;
    QTest::newRow("65x") << u"65x"_s << true << 65;
    QTest::newRow("a lone sign") << u"-"_s << true << 0;
    QTest::newRow("a lone period") << u"."_s << true << 0;
    QTest::newRow("two periods") << u"6.5.1"_s << true << 6;
    // The tab is not skipped as leading blank space: nothing before it is a number, so the reading
    // is 0 and not 65.
    QTest::newRow("a tab before") << u"\t65"_s << true << 0;
    QTest::newRow("a comma") << u"6,5"_s << true << 6;
    QTest::newRow("a CR LF after") << u"65\r\n"_s << true << 65;
    QTest::newRow("a CR LF inside") << u"65\r\n66"_s << true << 65;
    // Naming no byte is a failing token, not a reading.
    QTest::newRow("256") << u"256"_s << false << -1;
    QTest::newRow("-1") << u"-1"_s << false << -1;
    // 255.5 lies halfway, and half to even gives 256, one past the last byte value.
    QTest::newRow("255.5 rounds to 256") << u"255.5"_s << false << -1;
}

// Checks one token alone in two ways: the list of differing readings, and whether the character
// view reports a problem.
void MessageEditorsTest::tokensThatReadOtherwise()
{
    QFETCH(QString, token);
    QFETCH(bool, differs);
    QFETCH(int, byte);

    // The added space completes the token; without it the token would be text after the last
    // space, which is not read.
    const std::vector<CodeReading> readings = ReadingsThatDiffer(QString(token + u' '));
    // A failed comparison leaves the function, so readings[0] below is reached only when it
    // exists.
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
    const std::vector<CodeReading> readings = ReadingsThatDiffer(u"65 0x41 66  300 2.5 1A FF"_s);
    // Positions count every token: 65 is 1, 0x41 is 2, 66 is 3, the empty one between the two
    // spaces is 4, 300 is 5, 2.5 is 6 and 1A is 7. The failing 300 gives no reading but keeps its
    // place, and FF has no space after it.
    const std::vector<CodeReading> expected = {{2, u"0x41"_s, 0}, {7, u"1A"_s, 1}};
    QCOMPARE(readings.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        QVERIFY2(readings[k] == expected[k], qPrintable(readings[k].token));
    // Leading zeros and a plus sign are still whole decimal numbers, so 067 and +1 are not listed.
    QVERIFY(ReadingsThatDiffer(u"65 66 067 +1 "_s).empty());
    QVERIFY(ReadingsThatDiffer(QString()).empty());
}

void MessageEditorsTest::readingsText()
{
    // The positions 1 and 3 do not show in the text: a heading, then one line for each reading,
    // with no line break at the end.
    QCOMPARE(CodeReadingsText({{1, u"0x41"_s, 0}, {3, u"41h"_s, 41}}),
             u"Codici che si leggono diversamente da come sono scritti:\n«0x41» si legge 0\n«41h» si legge 41"_s);

    // The first eight, then how many more; a long token cut short.
    std::vector<CodeReading> many;
    many.reserve(11);
    for (int k = 0; k < 11; ++k)
        many.push_back({k + 1, QString(30, u'x') + QString::number(k), 0});
    const QStringList lines = CodeReadingsText(many).split(u'\n');
    // Eleven readings give the heading, eight lines and the closing count of 11 - 8 = 3.
    QCOMPARE(lines.size(), 1 + 8 + 1);
    // The token has 31 characters or more; 24 are kept and the ellipsis stands for the rest.
    QCOMPARE(lines[1], u"«"_s + QString(24, u'x') + u"…» si legge 0"_s);
    QCOMPARE(lines.last(), u"… e altri 3"_s);
}

void MessageEditorsTest::marksOfCodeViews_data()
{
    QTest::addColumn<QString>("codes");
    // For 0 the test returns before it looks at line and reasonLines, so those rows leave both
    // empty.
    QTest::addColumn<int>("mark"); // 0 none, 1 warning, 2 refusal
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("reasonLines");

    QTest::newRow("plain codes") << u"65 66 "_s << 0 << QString() << QStringList();
    QTest::newRow("codes that only round, an empty token")
        << u"2.5 -0.4 105.4 +7  "_s << 0 << QString() << QStringList();
    QTest::newRow("empty") << QString() << 0 << QString() << QStringList();
    // 72 has its space and is read normally; 73 has none and is told as not sent, after the
    // differing readings. The line joins with semicolons what the reason puts on separate lines.
    QTest::newRow("hex-looking codes, digits after the last space")
        << u"0x41 0x42 FF 1A 41h 2.5 72 73"_s << 1
        << u"«0x41» si legge 0; «0x42» si legge 0; «FF» si legge 0; «1A» si legge 1; «41h» si legge 41; "
           "«73» non viene spedito: manca lo spazio dopo"_s
        << QStringList{u"Codici che si leggono diversamente da come sono scritti:"_s,
                       u"«0x41» si legge 0"_s,
                       u"«0x42» si legge 0"_s,
                       u"«FF» si legge 0"_s,
                       u"«1A» si legge 1"_s,
                       u"«41h» si legge 41"_s,
                       u"«73» non viene spedito: manca lo spazio dopo"_s};
    QTest::newRow("a code being typed") << u"65 6"_s << 1 << u"«6» non viene spedito: manca lo spazio dopo"_s
                                        << QStringList{u"«6» non viene spedito: manca lo spazio dopo"_s};
    // Only a space separates tokens, so the CR LF stays inside this one. It is shown as visible
    // symbols, which keeps the mark on one line.
    QTest::newRow("a line break inside a token")
        << u"65\r\n66 "_s << 1 << u"«65␍␊66» si legge 65"_s
        << QStringList{u"Codici che si leggono diversamente da come sono scritti:"_s, u"«65␍␊66» si legge 65"_s};
    // The refusal leads although 0x41 comes earlier in the text, and the failing token's position
    // counts the good ones before it.
    QTest::newRow("a failing token first")
        << u"0x41 256 "_s << 2 << u"Codice non valido: «256»; «0x41» si legge 0"_s
        << QStringList{u"Codice non valido in posizione 2: \"256\" (ogni codice vale da 0 a 255)"_s,
                       u"Codici che si leggono diversamente da come sono scritti:"_s, u"«0x41» si legge 0"_s};
    QTest::newRow("261 codes") << u"49 "_s.repeated(261) << 0 << QString() << QStringList();
    QTest::newRow("262 codes, refused as 256 is")
        << u"49 "_s.repeated(262) << 2 << u"Troppo lungo: 262 codici, al massimo 261"_s
        << QStringList{u"Messaggio troppo lungo: 262 codici; un messaggio ne contiene al massimo 261, e non viene "
                       "spedito"_s};
    // 299 good codes and one failing make 300: the length is told first, then the token at
    // position 300.
    QTest::newRow("too long, and a failing token")
        << u"49 "_s.repeated(299) + u"300 "_s << 2
        << u"Troppo lungo: 300 codici, al massimo 261; Codice non valido: «300»"_s
        << QStringList{u"Messaggio troppo lungo: 300 codici; un messaggio ne contiene al massimo 261, e non viene "
                       "spedito"_s,
                       u"Codice non valido in posizione 300: \"300\" (ogni codice vale da 0 a 255)"_s};
    // Ten readings show eight and count two; the line words that remainder in full, while the
    // reason uses the short form.
    QTest::newRow("every reading counted")
        << u"FF "_s.repeated(10) << 1
        << u"«FF» si legge 0; "_s.repeated(8) + u"e altri 2 codici che si leggono diversamente"_s
        << QStringList{u"Codici che si leggono diversamente da come sono scritti:"_s}
            + QStringList(8, u"«FF» si legge 0"_s) + QStringList{u"… e altri 2"_s};
}

// Gives the mark both the text and the character view of that same text, then compares presence,
// severity, line and reason in turn.
void MessageEditorsTest::marksOfCodeViews()
{
    QFETCH(QString, codes);
    QFETCH(int, mark);
    QFETCH(QString, line);
    QFETCH(QStringList, reasonLines);

    const std::optional<CodeViewMark> found = MarkOfCodeView(codes, CharacterViewOf(codes));
    QCOMPARE(found.has_value(), mark != 0);
    if (!found)
        return;
    QCOMPARE(found->refusal, mark == 2);
    QCOMPARE(found->line, line);
    // Split into lines, so that their number and order are checked along with their words.
    QCOMPARE(found->reason.split(u'\n'), reasonLines);
}

void MessageEditorsTest::marksOfDecoderCodes_data()
{
    QTest::addColumn<QString>("code");
    // An empty line means that no mark is expected.
    QTest::addColumn<QString>("line");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("0") << u"0"_s << QString();
    QTest::newRow("255") << u"255"_s << QString();
    // Spaces around the number are accepted here, where the field holds a single code.
    QTest::newRow("spaces around 65") << u" 65 "_s << QString();
    QTest::newRow("300") << u"300"_s << u"Codice non valido"_s;
    QTest::newRow("-1") << u"-1"_s << u"Codice non valido"_s;
    QTest::newRow("a lone sign") << u"-"_s << u"Codice non valido"_s;
    // Stricter than the code view, which reads 65x as 65 with a warning: here it is no code at
    // all.
    QTest::newRow("65x") << u"65x"_s << u"Codice non valido"_s;
    QTest::newRow("0x41") << u"0x41"_s << u"Codice non valido"_s;
}

void MessageEditorsTest::marksOfDecoderCodes()
{
    QFETCH(QString, code);
    QFETCH(QString, line);
    const std::optional<DecoderCodeMark> mark = MarkOfDecoderCode(code);
    QCOMPARE(mark.has_value(), !line.isEmpty());
    // A marked code is one that leaves the letter as it was, and the reverse.
    QCOMPARE(!LetterOfCode(code).has_value() && !code.isEmpty(), mark.has_value());
    if (mark) {
        QCOMPARE(mark->line, line);
        // Only the start of the reason is fixed: the code quoted as typed, and the range.
        QVERIFY2(mark->reason.startsWith(u"«"_s + code + u"» non è un codice da 0 a 255"_s), qPrintable(mark->reason));
    }
}

// Runs on a QCoreApplication, without a GUI: the functions under test work on text alone.
QTEST_GUILESS_MAIN(MessageEditorsTest)
#include "messageeditors_test.moc"
