// The two readings of a message's code text agree: the message editor's character view
// (codetext) and the parse that makes the bytes to send (traffic) accept the same texts,
// and give the same characters and bytes.
#include "codetext/codepage.h"
#include "codetext/conversions.h"
#include "codetext/messageeditors.h"
#include "tests/support/bytes.h"
#include "traffic/transmission.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> CharactersFromCodeText(QStringView codeText)
{
    const CharacterView view = CharacterViewOf(codeText);
    if (view.problem)
        return std::nullopt;
    return view.text;
}

// The bytes a message of this code text sends, or nothing when the parse refuses it.
std::optional<QByteArray> BytesFromCodeText(QStringView codeText)
{
    MessageBuffer buffer{};
    const ParsedCodeText parsed = ParseCodeText(codeText, buffer);
    if (parsed.refusal)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), parsed.lastIndex + 1);
}

} // namespace

class CodeTextSendTest : public QObject
{
    Q_OBJECT
private slots:
    void codeTextToCharactersAndBytes_data();
    void codeTextToCharactersAndBytes();
    void everyByteAndRandomTexts();
};

void CodeTextSendTest::codeTextToCharactersAndBytes_data()
{
    QTest::addColumn<QString>("codeText");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << true << QByteArray();
    QTest::newRow("65 66") << u"65 66 "_s << true << QByteArray("AB");
    QTest::newRow("last token waits for its space") << u"65 66"_s << true << QByteArray("A");
    QTest::newRow("leading space gives code 0") << u" 65 "_s << true << QByteArray("\0A", 2);
    QTest::newRow("two spaces give code 0") << u"65  66 "_s << true << QByteArray("A\0B", 3);
    QTest::newRow("line break joins the codes") << u"65\r\n66 "_s << true << QByteArray("A");
    QTest::newRow("lenient tokens") << u"0065 +65 65.5 66.5 0.5 1.5 6a5 abc -0.4 "_s << true
                                    << QByteArray("AABB\0\2\6\0\0", 9);
    QTest::newRow("256 fails") << u"65 256 "_s << false << QByteArray();
    QTest::newRow("255.5 fails") << u"255.5 "_s << false << QByteArray();
    QTest::newRow("-1 fails") << u"-1 "_s << false << QByteArray();
    QTest::newRow("failing token after the last space is ignored") << u"65 256"_s << true << QByteArray("A");
}

void CodeTextSendTest::codeTextToCharactersAndBytes()
{
    QFETCH(QString, codeText);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    const std::optional<QString> characters = CharactersFromCodeText(codeText);
    const std::optional<QByteArray> sent = BytesFromCodeText(codeText);
    QCOMPARE(characters.has_value(), ok);
    QCOMPARE(sent.has_value(), ok);
    if (ok) {
        QCOMPARE(*sent, bytes);
        // The rows' bytes are ASCII, the same characters in the code page as in Latin-1.
        QCOMPARE(*characters, QString::fromLatin1(bytes));
    }
}

void CodeTextSendTest::everyByteAndRandomTexts()
{
    const QString all = TextFromBytes(AllBytes());
    QCOMPARE(BytesFromCodeText(CodeTextFromCharacters(all)), std::optional<QByteArray>(AllBytes()));
    QRandomGenerator random(20260);
    for (int round = 0; round < 500; ++round) {
        QString text(int(random.bounded(200)), Qt::Uninitialized);
        for (QChar &character : text) {
            // Mostly code-page characters, some from anywhere in UTF-16.
            character = random.bounded(8) == 0 ? QChar(char16_t(random.bounded(0x10000)))
                                               : CharacterFromByte(quint8(random.bounded(256)));
        }
        const QString codeText = CodeTextFromCharacters(text);
        QCOMPARE(CharactersFromCodeText(codeText), std::optional<QString>(ToCodePage(text)));
        QCOMPARE(BytesFromCodeText(codeText), std::optional<QByteArray>(BytesFromText(text)));
    }
}

QTEST_GUILESS_MAIN(CodeTextSendTest)
#include "codetextsend_test.moc"
