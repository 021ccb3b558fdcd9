// Code text: writing, splitting, both readings of numbers, the rounding and the way back
// to characters, through the message editor and the ASCII decoder. (The way to the bytes
// a message sends is traffic's: tests/traffic/codetextsend_test.cpp.)
#include "codetext/asciidecoder.h"
#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "codetext/messageeditors.h"
#include "tests/support/bytes.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Pins the rules of code text, in which each character is written as its decimal byte value
// followed by a space. Tables cover each conversion alone: writing, splitting, the lenient reading
// of a number's beginning, the strict reading of a whole field, half-to-even rounding, and the
// step from a number to a byte or character. The last three tests chain these functions and
// compare independent routes to the same result, over each byte value, random texts and a large
// input. Expected values that are infinite or not a number come from the constants here.
constexpr double Infinity = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so a row expecting it has to be compared through sameDouble.
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

// The code text of every byte value, 0 to 255, written out.
const QByteArray EveryByteCodeText = QByteArray("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ")
    + "16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 " + "32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 "
    + "48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 " + "64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 "
    + "80 81 82 83 84 85 86 87 88 89 90 91 92 93 94 95 "
    + "96 97 98 99 100 101 102 103 104 105 106 107 108 109 110 111 "
    + "112 113 114 115 116 117 118 119 120 121 122 123 124 125 126 127 "
    + "128 129 130 131 132 133 134 135 136 137 138 139 140 141 142 143 "
    + "144 145 146 147 148 149 150 151 152 153 154 155 156 157 158 159 "
    + "160 161 162 163 164 165 166 167 168 169 170 171 172 173 174 175 "
    + "176 177 178 179 180 181 182 183 184 185 186 187 188 189 190 191 "
    + "192 193 194 195 196 197 198 199 200 201 202 203 204 205 206 207 "
    + "208 209 210 211 212 213 214 215 216 217 218 219 220 221 222 223 "
    + "224 225 226 227 228 229 230 231 232 233 234 235 236 237 238 239 "
    + "240 241 242 243 244 245 246 247 248 249 250 251 252 253 254 255 ";

// The message editor's way from code text back to characters: the character view, or
// nothing when a token names no character.
std::optional<QString> CharactersFromCodeText(QStringView codeText)
{
    // The problem is tested before the text is used, so one bad token makes the whole result empty
    // and no partial text can pass for a complete one.
    const CharacterView view = CharacterViewOf(codeText);
    if (view.problem)
        return std::nullopt;
    return view.text;
}

// Treats two NaNs as equal and compares all else exactly. Since -0.0 == 0.0, the sign of a zero
// result is not checked: rounding -0.5 may give either zero.
bool sameDouble(double actual, double expected)
{
    return (std::isnan(actual) && std::isnan(expected)) || actual == expected;
}

} // namespace

class ConversionsTest : public QObject
{
    Q_OBJECT
private slots:
    void codeTextFromCharacters_data();
    void codeTextFromCharacters();
    void appendCodeTextOfBytes();
    void splitCodeText_data();
    void splitCodeText();
    void readLeadingNumber_data();
    void readLeadingNumber();
    void readWholeNumber_data();
    void readWholeNumber();
    void codeToCharacterAndByte_data();
    void codeToCharacterAndByte();
    void roundHalfEven_data();
    void roundHalfEven();
    void characterCode_data();
    void characterCode();
    void decimalText_data();
    void decimalText();
    void roundTripOfEveryByte();
    void roundTripOfRandomTexts();
    void largeInput();
};

void ConversionsTest::codeTextFromCharacters_data()
{
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QString>("codeText");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("A B CR LF") << u"AB\r\n"_s << u"65 66 13 10 "_s;
    QTest::newRow("space") << u" "_s << u"32 "_s;
    QTest::newRow("carriage return") << u"\r"_s << u"13 "_s;
    // The NUL is built from a QChar so that the string has length 1; it must yield the code 0
    // rather than end the text.
    QTest::newRow("NUL") << QString(QChar(u'\0')) << u"0 "_s;
    QTest::newRow("one, two and three digits") << u"\t7\u00FF"_s << u"9 55 255 "_s;
    QTest::newRow("high range") << u"\u20AC\u0081\u2122"_s << u"128 129 153 "_s;
    // A character without a byte is written as the code of ?, 63, so the number of codes still
    // equals the number of characters.
    QTest::newRow("outside the page counts as ?") << u"A\u4E2DB\u0100"_s << u"65 63 66 63 "_s;
}

void ConversionsTest::codeTextFromCharacters()
{
    QFETCH(QString, characters);
    QFETCH(QString, codeText);
    QCOMPARE(CodeTextFromCharacters(characters), codeText);
}

// The function adds to what the buffer already holds. The space after each code, the last
// included, is what lets separate calls join without a separator: "79 75 " and then "0 ".
void ConversionsTest::appendCodeTextOfBytes()
{
    const QByteArray all = AllBytes();

    QByteArray out("earlier ");
    AppendCodeTextOfBytes(all, out);
    QCOMPARE(out, "earlier " + EveryByteCodeText);
    QCOMPARE(CodeViewOf(all), EveryByteCodeText);

    // An empty view must add nothing, not even a space, which would later split off as an empty
    // token.
    const QByteArray before = out;
    AppendCodeTextOfBytes(QByteArrayView(), out);
    QCOMPARE(out, before);

    QByteArray received;
    AppendCodeTextOfBytes(QByteArrayView("OK"), received);
    // The length is explicit because a view made from the bare literal would end before the NUL.
    AppendCodeTextOfBytes(QByteArrayView("\0", 1), received);
    QCOMPARE(received, QByteArray("79 75 0 "));
}

// A token is whatever stands before a space, and only U+0020 counts as one. Nothing is trimmed,
// merged or checked for being a number.
void ConversionsTest::splitCodeText_data()
{
    QTest::addColumn<QString>("codeText");
    QTest::addColumn<QStringList>("tokens");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("two tokens") << u"65 66 "_s << QStringList{u"65"_s, u"66"_s};
    // Without its closing space a token may still be half typed, so "65 66" yields 65 alone.
    QTest::newRow("no space at the end drops the last") << u"65 66"_s << QStringList{u"65"_s};
    QTest::newRow("no space at all") << u"abc"_s << QStringList();
    // Each space closes a token, even one with nothing in it. Empty tokens are kept so that
    // positions counted over the list match the text.
    QTest::newRow("leading space gives an empty token") << u" 65 "_s << QStringList{QString(), u"65"_s};
    QTest::newRow("two spaces give an empty token") << u"65  66 "_s << QStringList{u"65"_s, QString(), u"66"_s};
    QTest::newRow("spaces alone") << u"   "_s << QStringList{QString(), QString(), QString()};
    QTest::newRow("line break stays inside the token") << u"65\r\n66 "_s << QStringList{u"65\r\n66"_s};
    QTest::newRow("tab stays inside the token") << u"65\t66 1 "_s << QStringList{u"65\t66"_s, u"1"_s};
    QTest::newRow("no-break space stays inside the token") << u"65\u00A066 "_s << QStringList{u"65\u00A066"_s};
    QTest::newRow("any characters") << u"6a5 ,. x"_s << QStringList{u"6a5"_s, u",."_s};
}

void ConversionsTest::splitCodeText()
{
    QFETCH(QString, codeText);
    QFETCH(QStringList, tokens);
    // The views borrow from codeText and own nothing, so the string has to outlive them.
    const QList<QStringView> views = SplitCodeText(codeText);
    QStringList actual;
    for (const QStringView view : views) {
        actual.append(view.toString());
        // A filled view must lie inside the original buffer, which shows that the characters were
        // not copied elsewhere. An empty view is exempt, as its pointer carries no meaning.
        if (!view.isEmpty()) {
            QVERIFY(view.data() >= codeText.constData());
            QVERIFY(view.data() + view.size() <= codeText.constData() + codeText.size());
        }
    }
    QCOMPARE(actual, tokens);
}

// The lenient reading takes the longest number at the start of the token, ignores what follows and
// gives 0 when there is none. It has no failure result, so "abc" and "0" cannot be told apart by
// the value.
void ConversionsTest::readLeadingNumber_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<double>("number");

    QTest::newRow("65") << u"65"_s << 65.0;
    QTest::newRow("leading zero") << u"065"_s << 65.0;
    QTest::newRow("leading zeros") << u"0065"_s << 65.0;
    QTest::newRow("plus sign") << u"+65"_s << 65.0;
    QTest::newRow("minus sign") << u"-1"_s << -1.0;
    QTest::newRow("letters after") << u"65abc"_s << 65.0;
    QTest::newRow("letter inside") << u"6a5"_s << 6.0;
    QTest::newRow("letters only") << u"abc"_s << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
    QTest::newRow("fraction") << u"65.5"_s << 65.5;
    QTest::newRow("comma ends the number") << u"1,5"_s << 1.0;
    // The first period belongs to the number and the second ends it, which leaves 1.2.
    QTest::newRow("second period ends the number") << u"1.2.3"_s << 1.2;
    QTest::newRow("trailing period") << u"65."_s << 65.0;
    QTest::newRow("no digit before the period") << u".5"_s << 0.5;
    QTest::newRow("negative fraction without whole part") << u"-.5"_s << -0.5;
    QTest::newRow("period alone") << u"."_s << 0.0;
    QTest::newRow("minus alone") << u"-"_s << 0.0;
    QTest::newRow("plus alone") << u"+"_s << 0.0;
    QTest::newRow("sign and period") << u"-."_s << 0.0;
    QTest::newRow("two signs") << u"--5"_s << 0.0;
    // The number starts at the first character; a blank or a tab there is no digit.
    QTest::newRow("a blank before the digits") << u" 2"_s << 0.0;
    QTest::newRow("a tab before the digits") << u"\t65"_s << 0.0;
    QTest::newRow("blanks and tabs before the digits") << u" \t 65"_s << 0.0;
    QTest::newRow("a tab before the sign") << u"\t-7"_s << 0.0;
    QTest::newRow("a tab after the digits") << u"65\t"_s << 65.0;
    // The sign counts only when a digit, or a period with a digit, comes straight after it; the
    // blank here leaves no number at all.
    QTest::newRow("blank between sign and digits") << u"- 7"_s << 0.0;
    QTest::newRow("leading carriage return stops") << u"\r\n65"_s << 0.0;
    QTest::newRow("line break inside stops") << u"65\r\n66"_s << 65.0;
    // The letter ends the number at 1. A general floating-point parser would read an exponent and
    // return 100000.
    QTest::newRow("no exponent") << u"1e5"_s << 1.0;
    QTest::newRow("no hexadecimal form") << u"&H41"_s << 0.0;
    QTest::newRow("no 0x form") << u"0x41"_s << 0.0;
    QTest::newRow("non-ASCII digit") << u"\u0663"_s << 0.0;
    QTest::newRow("full-width digit") << u"\uFF16\uFF15"_s << 0.0;
    QTest::newRow("decimal tenth is the nearest double") << u"0.1"_s << 0.1;
    QTest::newRow("just below a half") << u"255.49999999999999"_s << 255.49999999999999;
    // The value 1 followed by 400 zeros is beyond the largest double, about 1.8e308. It becomes
    // infinity, which the step from code to byte then refuses.
    QTest::newRow("too long to hold") << u"1"_s + QString(400, u'0') << Infinity;
    QTest::newRow("too long to hold, negative") << u"-1"_s + QString(400, u'0') + u".5"_s << -Infinity;
    // The opposite end: a value below the smallest positive double becomes zero, not an error.
    QTest::newRow("too small to hold") << u"0."_s + QString(400, u'0') + u"1"_s << 0.0;
    QTest::newRow("many leading zeros") << QString(100000, u'0') + u"65"_s << 65.0;
}

void ConversionsTest::readLeadingNumber()
{
    QFETCH(QString, token);
    QFETCH(double, number);
    const double actual = ReadLeadingNumber(token);
    // Compared with == because QCOMPARE lets doubles differ slightly. The 17 digits in the message
    // are enough to tell neighbouring doubles apart.
    QVERIFY2(actual == number, qPrintable(QString::number(actual, 'g', 17)));
}

// The strict reading: apart from spaces at the ends, the text must be a number from first to last
// character. A fraction is rounded half to even, and the 32-bit range applies to the rounded
// value.
void ConversionsTest::readWholeNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("number");

    QTest::newRow("65") << u"65"_s << true << 65;
    QTest::newRow("spaces around") << u"  65 "_s << true << 65;
    QTest::newRow("leading zero") << u"065"_s << true << 65;
    QTest::newRow("plus sign") << u"+65"_s << true << 65;
    QTest::newRow("minus sign") << u" -65"_s << true << -65;
    QTest::newRow("zero") << u"0"_s << true << 0;
    QTest::newRow("half to even, up") << u"65.5"_s << true << 66;
    QTest::newRow("half to even, down") << u"66.5"_s << true << 66;
    // As a double this text would become exactly 65.5 and round to 66. Getting 65 requires
    // deciding on the written digits.
    QTest::newRow("below a half") << u"65.4999999999999999999"_s << true << 65;
    // The mirror case: a double would lose the final 1, see a tie at 66.5 and give 66.
    QTest::newRow("just above a half") << u"66.5000000000000000001"_s << true << 67;
    QTest::newRow("negative half") << u"-65.5"_s << true << -66;
    QTest::newRow("negative half to zero") << u"-0.5"_s << true << 0;
    QTest::newRow("trailing period") << u"65."_s << true << 65;
    QTest::newRow("no digit before the period") << u".5"_s << true << 0;
    QTest::newRow("1.5") << u"1.5"_s << true << 2;
    QTest::newRow("largest") << u"2147483647"_s << true << std::numeric_limits<qint32>::max();
    QTest::newRow("smallest") << u"-2147483648"_s << true << std::numeric_limits<qint32>::min();
    QTest::newRow("largest after rounding") << u"2147483647.4"_s << true << std::numeric_limits<qint32>::max();
    // A tie between -2147483648 and -2147483649 goes to the even one, which still fits. The same
    // tie at the top, 2147483647.5, goes to 2147483648 and is refused.
    QTest::newRow("smallest after rounding") << u"-2147483648.5"_s << true << std::numeric_limits<qint32>::min();
    QTest::newRow("many leading zeros") << QString(1000, u'0') + u"65"_s << true << 65;

    QTest::newRow("rounds past the largest") << u"2147483647.5"_s << false << 0;
    QTest::newRow("rounds past the smallest") << u"-2147483648.6"_s << false << 0;
    QTest::newRow("too large") << u"2147483648"_s << false << 0;
    // This is 2^32 + 65, which would come out as a plausible 65 if it were cut to 32 bits.
    QTest::newRow("far too large") << u"4294967361"_s << false << 0;
    QTest::newRow("very long") << u"9"_s + QString(400, u'9') << false << 0;
    QTest::newRow("characters after") << u"65x"_s << false << 0;
    QTest::newRow("characters before") << u"x65"_s << false << 0;
    QTest::newRow("minus alone") << u"-"_s << false << 0;
    QTest::newRow("plus alone") << u" + "_s << false << 0;
    QTest::newRow("spaces alone") << u"   "_s << false << 0;
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("period alone") << u"."_s << false << 0;
    QTest::newRow("space inside") << u"6 5"_s << false << 0;
    QTest::newRow("space after the sign") << u"- 5"_s << false << 0;
    // Only U+0020 is skipped at the ends; tabs, line breaks and no-break spaces make the text
    // invalid.
    QTest::newRow("tab is no space") << u"\t65"_s << false << 0;
    QTest::newRow("trailing tab") << u"65\t"_s << false << 0;
    QTest::newRow("trailing line break") << u"65\r\n"_s << false << 0;
    QTest::newRow("comma") << u"1,5"_s << false << 0;
    QTest::newRow("grouping") << u"1,000"_s << false << 0;
    QTest::newRow("two periods") << u"1.2.3"_s << false << 0;
    QTest::newRow("exponent") << u"1e3"_s << false << 0;
    QTest::newRow("hexadecimal") << u"&H41"_s << false << 0;
    QTest::newRow("no-break space") << u"\u00A065"_s << false << 0;
    QTest::newRow("non-ASCII digit") << u"\u0663"_s << false << 0;
}

void ConversionsTest::readWholeNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, number);
    const std::optional<qint32> result = ReadWholeNumber(text);
    QCOMPARE(result.has_value(), ok);
    // The expected number in a refused row is filler, and there is no result to compare it with.
    if (ok)
        QCOMPARE(*result, number);
}

void ConversionsTest::codeToCharacterAndByte_data()
{
    QTest::addColumn<double>("code");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    QTest::newRow("65") << 65.0 << true << 65 << 0x41;
    QTest::newRow("65.5 goes to 66") << 65.5 << true << 66 << 0x42;
    QTest::newRow("66.5 goes to 66") << 66.5 << true << 66 << 0x42;
    QTest::newRow("0.5 goes to 0") << 0.5 << true << 0 << 0x00;
    QTest::newRow("1.5 goes to 2") << 1.5 << true << 2 << 0x02;
    QTest::newRow("-0.4 goes to 0") << -0.4 << true << 0 << 0x00;
    QTest::newRow("-0.5 goes to 0") << -0.5 << true << 0 << 0x00;
    QTest::newRow("negative zero") << -0.0 << true << 0 << 0x00;
    QTest::newRow("smallest positive") << std::numeric_limits<double>::denorm_min() << true << 0 << 0x00;
    // Both ends of the tie rule near the limit: 254.5 goes down to the even 254, whereas 255.5
    // goes up to 256 and no longer names a byte.
    QTest::newRow("254.5 goes to 254") << 254.5 << true << 254 << 0xFE;
    QTest::newRow("255") << 255.0 << true << 255 << 0xFF;
    QTest::newRow("255.4") << 255.4 << true << 255 << 0xFF;
    // Here byte and character part ways: the byte keeps the number 128, but the character is the
    // one the code page puts there, the euro sign.
    QTest::newRow("128") << 128.0 << true << 128 << 0x20AC;

    QTest::newRow("-0.6") << -0.6 << false << 0 << 0;
    QTest::newRow("-1") << -1.0 << false << 0 << 0;
    QTest::newRow("255.5 goes to 256") << 255.5 << false << 0 << 0;
    QTest::newRow("256") << 256.0 << false << 0 << 0;
    QTest::newRow("no wrap past 32 bits") << 4294967361.0 << false << 0 << 0;
    // This is 65 - 2^32. Like the row above it, it would turn into 65 if its upper bits were
    // dropped.
    QTest::newRow("no wrap below zero") << -4294967231.0 << false << 0 << 0;
    // Converting a double that does not fit to an integer is undefined in C++, so the range has to
    // be settled while the value is still a double. The same holds for the infinities and NaN
    // below.
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << false << 0 << 0;
    QTest::newRow("infinity") << Infinity << false << 0 << 0;
    QTest::newRow("negative infinity") << -Infinity << false << 0 << 0;
    QTest::newRow("not a number") << NotANumber << false << 0 << 0;
}

void ConversionsTest::codeToCharacterAndByte()
{
    QFETCH(double, code);
    QFETCH(bool, ok);
    QFETCH(int, byte);
    QFETCH(int, character);
    const std::optional<quint8> asByte = CodeToByte(code);
    const std::optional<QChar> asCharacter = CodeToCharacter(code);
    // Both functions must accept the same codes, or a token could show a character and yet have no
    // byte.
    QCOMPARE(asByte.has_value(), ok);
    QCOMPARE(asCharacter.has_value(), ok);
    if (ok) {
        QCOMPARE(int(*asByte), byte);
        QCOMPARE(asCharacter->unicode(), char16_t(character));
        QCOMPARE(*asCharacter, CharacterFromByte(quint8(byte)));
    }
}

void ConversionsTest::roundHalfEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");

    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("1.5") << 1.5 << 2.0;
    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("-0.5") << -0.5 << 0.0;
    QTest::newRow("-1.5") << -1.5 << -2.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("2.4") << 2.4 << 2.0;
    QTest::newRow("2.6") << 2.6 << 3.0;
    QTest::newRow("-2.6") << -2.6 << -3.0;
    // Rounding by adding 0.5 and taking the floor fails here: the sum itself rounds to 1.0, which
    // would give 1.
    QTest::newRow("largest double below a half") << 0.49999999999999994 << 0.0;
    // Between 2^52 and 2^53 doubles are the whole numbers themselves. Adding 0.5 to this odd one
    // would tie and move it to the even neighbour ending in 498.
    QTest::newRow("odd whole number at 2^52") << 4503599627370497.0 << 4503599627370497.0;
    QTest::newRow("half above 2^51") << 2251799813685248.5 << 2251799813685248.0;
    // Already whole, but far outside any 64-bit integer, so it cannot be rounded by way of one.
    QTest::newRow("huge") << 1e300 << 1e300;
    QTest::newRow("infinity") << Infinity << Infinity;
    QTest::newRow("not a number") << NotANumber << NotANumber;
}

void ConversionsTest::roundHalfEven()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    const double actual = RoundHalfEven(value);
    QVERIFY2(sameDouble(actual, rounded), qPrintable(QString::number(actual, 'g', 17)));
}

void ConversionsTest::characterCode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");

    // With no first character there is no code. The result is empty rather than 0, because 0 is
    // the code of NUL.
    QTest::newRow("empty") << QString() << false << 0;
    QTest::newRow("A") << u"A"_s << true << 65;
    QTest::newRow("first character only") << u"BA"_s << true << 66;
    QTest::newRow("NUL") << QString(QChar(u'\0')) << true << 0;
    QTest::newRow("space") << u" "_s << true << 32;
    QTest::newRow("euro sign") << u"\u20AC"_s << true << 128;
    QTest::newRow("control 81") << u"\u0081"_s << true << 129;
    QTest::newRow("y diaeresis") << u"\u00FF"_s << true << 255;
    QTest::newRow("outside the page counts as ?") << u"\u0100"_s << true << 63;
}

void ConversionsTest::characterCode()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, code);
    const std::optional<int> result = CharacterCode(text);
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, code);
}

void ConversionsTest::decimalText_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << u"0"_s;
    QTest::newRow("65") << qint64(65) << u"65"_s;
    QTest::newRow("1000, no grouping") << qint64(1000) << u"1000"_s;
    QTest::newRow("-1") << qint64(-1) << u"-1"_s;
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"9223372036854775807"_s;
    // The smallest value has no positive counterpart in 64 bits, so negating it before writing the
    // digits would overflow.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << u"-9223372036854775808"_s;
}

void ConversionsTest::decimalText()
{
    QFETCH(qint64, number);
    QFETCH(QString, text);
    QCOMPARE(DecimalText(number), text);
}

// Runs each byte value through the whole-text functions and then through each single-value
// function, so that they all agree on one number per character.
void ConversionsTest::roundTripOfEveryByte()
{
    const QString all = TextFromBytes(AllBytes());
    const QString codeText = CodeTextFromCharacters(all);
    QCOMPARE(codeText, QString::fromLatin1(EveryByteCodeText));
    QCOMPARE(CharactersFromCodeText(codeText), std::optional<QString>(all));
    for (int byte = 0; byte < 256; ++byte) {
        const QChar character = all[byte];
        const QString digits = QString::number(byte);
        // The one-character view points at the local variable, which stays alive for the whole
        // loop body.
        QCOMPARE(CharacterCode(QStringView(&character, 1)), std::optional<int>(byte));
        QCOMPARE(DecimalText(byte), digits);
        QCOMPARE(ReadWholeNumber(digits), std::optional<qint32>(byte));
        QCOMPARE(CodeToCharacter(byte), std::optional<QChar>(character));
        // The ASCII decoder, both ways.
        QCOMPARE(CodeOfLetter(QStringView(&character, 1)), std::optional<QString>(digits));
        QCOMPARE(LetterOfCode(digits), std::optional<QString>(QString(character)));
    }
}

void ConversionsTest::roundTripOfRandomTexts()
{
    // A fixed seed makes a failing text come up again on the next run.
    QRandomGenerator random(20260);
    for (int round = 0; round < 500; ++round) {
        QString text(int(random.bounded(200)), Qt::Uninitialized);
        for (QChar &character : text) {
            // Mostly code-page characters, some from anywhere in UTF-16.
            character = random.bounded(8) == 0 ? QChar(char16_t(random.bounded(0x10000)))
                                               : CharacterFromByte(quint8(random.bounded(256)));
        }
        // Characters outside the page are lost as ? on the way to code text, so the trip back is
        // compared with the code-page form and not with the text itself.
        const QString expected = ToCodePage(text);
        const QString codeText = CodeTextFromCharacters(text);
        // Code text holds only digits and spaces, so turning it into Latin-1 loses nothing.
        QCOMPARE(codeText.toLatin1(), CodeTextOf(BytesFromText(text)));
        QCOMPARE(CharactersFromCodeText(codeText), std::optional<QString>(expected));

        QByteArray fromBytes;
        AppendCodeTextOfBytes(BytesFromText(text), fromBytes);
        // Codes written from characters and codes written from bytes must be identical, as one
        // buffer may be shown beside the other.
        QCOMPARE(fromBytes, codeText.toLatin1());
    }
}

void ConversionsTest::largeInput()
{
    QRandomGenerator random(4242);
    QByteArray bytes(4 * 1024 * 1024, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));

    const QString codeText = CodeTextFromCharacters(TextFromBytes(bytes));

    // The reception appends chunk by chunk; the pieces must join to the same text.
    QByteArray received;
    // The step is taken in the body because the chunk length differs each time.
    for (qsizetype at = 0; at < bytes.size();) {
        // A chunk has 1 to 300 bytes, cut to what is left. The minimum of 1 makes sure the loop
        // moves on and ends.
        const qsizetype chunk = qMin<qsizetype>(1 + random.bounded(300), bytes.size() - at);
        AppendCodeTextOfBytes(QByteArrayView(bytes).sliced(at, chunk), received);
        at += chunk;
    }
    QCOMPARE(received, CodeTextOf(bytes));
    QCOMPARE(codeText.toLatin1(), received);
    // Each byte writes one code closed by one space, so the token count equals the byte count and
    // the last code is not dropped.
    QCOMPARE(SplitCodeText(codeText).size(), bytes.size());
    // Far beyond what a message sends: back through the message editor's character view.
    const std::optional<QString> characters = CharactersFromCodeText(codeText);
    QVERIFY(characters.has_value());
    QCOMPARE(BytesFromText(*characters), bytes);
}

QTEST_GUILESS_MAIN(ConversionsTest)
#include "conversions_test.moc"
