// The line discipline's marks (PARMRK) read back into the line's bytes: every escape,
// split across reads at every place, and every byte value.
#include "serial/markedinput.h"

#include <QTest>

namespace {

// The bytes as the line discipline hands them over with PARMRK: each 0xFF doubled.
QByteArray Marked(QByteArrayView bytes)
{
    QByteArray marked;
    for (const char byte : bytes) {
        // The doubling is what tells a real 0xFF from the start of a mark: A FF B becomes A FF FF
        // B, so the result is longer than the input by the number of 0xFF in it.
        if (byte == '\xFF')
            marked.append('\xFF');
        marked.append(byte);
    }
    return marked;
}

QByteArray AllByteValues()
{
    QByteArray bytes(256, '\0');
    // The value is its own index. Above 127 the cast may give a negative char, but the bit pattern
    // stays, so place 255 holds 0xFF.
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

// The outcome of a whole run of reads: their bytes joined and their marks summed, so that a stream
// cut in pieces compares equal to the same stream read whole.
struct Decoded
{
    QByteArray bytes;
    MarkedInput::Marks marks;
};

// Decodes the reads in turn, with one decoder, as the port reads them: into a buffer of
// its own, or in place of what was read.
Decoded DecodeReads(const QByteArrayList &reads, bool zeroIsBreak = true, bool inPlace = false)
{
    // One decoder serves the whole run, since an escape begun in one read is ended by a later one.
    // A decoder made anew for each read would forget the 0xFF it was holding.
    MarkedInput decoder;
    Decoded decoded;
    // Answers whether a marked 0 is a break. With true, FF 00 00 gives no byte and one break; with
    // false it gives a 0 byte and one error byte.
    const auto isBreak = [zeroIsBreak] { return zeroIsBreak; };
    for (const QByteArray &read : reads) {
        MarkedInput::Marks marks;
        if (inPlace) {
            // A copy, because decoding in place rewrites and shortens the buffer while the reads
            // passed in are const.
            QByteArray bytes = read;
            marks = decoder.decodeInPlace(bytes, isBreak);
            decoded.bytes += bytes;
        } else {
            // The decoder appends to the buffer given, so decoded.bytes grows from read to read
            // without being joined here.
            marks = decoder.decode(read, decoded.bytes, isBreak);
        }
        // The marks returned are those of the one call, hence the sum.
        decoded.marks.breaks += marks.breaks;
        decoded.marks.errorBytes += marks.errorBytes;
    }
    return decoded;
}

} // namespace

class TestMarkedInput : public QObject
{
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
    void everySplit_data();
    void everySplit();
    void allByteValues();
    void loneEscapeAtTheEnd();
};

void TestMarkedInput::escapes_data()
{
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<bool>("zeroIsBreak");
    QTest::addColumn<QByteArray>("bytes");
    // The type put into a row must be exactly the column's, so the counts below are written 0LL
    // and 1LL: a plain 0 would be an int.
    QTest::addColumn<qint64>("breaks");
    QTest::addColumn<qint64>("errorBytes");

    using L = QByteArrayList;
    QTest::newRow("plain bytes") << L{"OK\r\n"} << true << QByteArray("OK\r\n") << 0LL << 0LL;
    QTest::newRow("nothing") << L{QByteArray()} << true << QByteArray() << 0LL << 0LL;
    QTest::newRow("a real 0xFF") << L{QByteArray("A\377\377B", 4)} << true << QByteArray("A\377B", 3) << 0LL << 0LL;
    QTest::newRow("two real 0xFF") << L{QByteArray("\377\377\377\377", 4)} << true << QByteArray("\377\377", 2) << 0LL
                                   << 0LL;
    // The length is given because the literal holds 0 bytes, at which a QByteArray made from the
    // bare text would end.
    QTest::newRow("a break: no byte") << L{QByteArray("E\377\0\0F", 5)} << true << QByteArray("EF") << 1LL << 0LL;
    QTest::newRow("a byte with an error, kept")
        << L{QByteArray("F\377\0GH", 5)} << true << QByteArray("FGH") << 0LL << 1LL;
    // The third byte of a mark is data whatever its value: this 0xFF is not doubled and does not
    // begin a new escape.
    QTest::newRow("0xFF with an error") << L{QByteArray("\377\0\377", 3)} << true << QByteArray("\377", 1) << 0LL
                                        << 1LL;
    QTest::newRow("a 0 with an error, not a break")
        << L{QByteArray("\377\0\0", 3)} << false << QByteArray("\0", 1) << 0LL << 1LL;
    QTest::newRow("plain 0 bytes") << L{QByteArray("\0\0\0", 3)} << true << QByteArray("\0\0\0", 3) << 0LL << 0LL;
    // Read as E, FF 00 00, F, FF 00 G, FF 00 H, I, J: 13 bytes in, 6 out, with one break and two
    // bytes marked with an error.
    QTest::newRow("the issue's line: E, break, F, G, H, I, J")
        << L{QByteArray("E\377\0\0F\377\0G\377\0HIJ", 13)} << true << QByteArray("EFGHIJ") << 1LL << 2LL;
    QTest::newRow("an escape no line discipline writes stands as it is")
        << L{QByteArray("\377A", 2)} << true << QByteArray("\377A", 2) << 0LL << 0LL;
    QTest::newRow("the real 0xFF split between reads")
        << L{QByteArray("A\377", 2), QByteArray("\377B", 2)} << true << QByteArray("A\377B", 3) << 0LL << 0LL;
    QTest::newRow("a break split after its escape")
        << L{QByteArray("\377", 1), QByteArray("\0\0", 2)} << true << QByteArray() << 1LL << 0LL;
    // The decoder has to remember two bytes of the mark here, not just that a 0xFF came before.
    QTest::newRow("a break split before its last byte")
        << L{QByteArray("x\377\0", 3), QByteArray("\0y", 2)} << true << QByteArray("xy") << 1LL << 0LL;
    QTest::newRow("a marked byte in three reads")
        << L{QByteArray("\377", 1), QByteArray("\0", 1), QByteArray("Z", 1)} << true << QByteArray("Z") << 0LL << 1LL;
    QTest::newRow("an escape no line discipline writes, split between reads")
        << L{QByteArray("x\377", 2), QByteArray("AB\377", 3), QByteArray("\377", 1)} << true
        << QByteArray("x\377"
                      "AB\377",
                      5)
        << 0LL << 0LL;
    // A read of no bytes must leave the escape waiting: the two 0xFF around it still make one.
    QTest::newRow("an empty read in the middle of an escape")
        << L{QByteArray("\377", 1), QByteArray(), QByteArray("\377", 1)} << true << QByteArray("\377", 1) << 0LL << 0LL;
}

void TestMarkedInput::escapes()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(bool, zeroIsBreak);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, breaks);
    QFETCH(qint64, errorBytes);
    // Both ways of decoding share the table, so neither may drift from the other.
    for (const bool inPlace : {false, true}) {
        const Decoded decoded = DecodeReads(reads, zeroIsBreak, inPlace);
        QCOMPARE(decoded.bytes, bytes);
        QCOMPARE(decoded.marks.breaks, breaks);
        QCOMPARE(decoded.marks.errorBytes, errorBytes);
    }
}

void TestMarkedInput::everySplit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("breaks");
    QTest::addColumn<qint64>("errorBytes");
    // Read as FF FF, FF 00 00, FF 00 a, FF 00 FF, FF FF, b, FF 00 00, FF c: 19 bytes giving 7,
    // with two breaks and two error bytes (a and 0xFF).
    QTest::newRow("every kind of escape, and one no line discipline writes")
        << QByteArray("\377\377\377\0\0\377\0a\377\0\377\377\377b\377\0\0\377c", 19)
        << QByteArray("\377a\377\377b\377c", 7) << 2LL << 2LL;
    QTest::newRow("every kind of escape, back to back")
        << QByteArray("\377\377\377\0\0\377\0a\377\0\377\377\377b\377\0\0", 17) << QByteArray("\377a\377\377b", 5)
        << 2LL << 2LL;
    // The zeros before the digits 4 and 5 are written with three octal digits, so that the digit
    // after is not taken into the escape.
    QTest::newRow("bytes between escapes") << QByteArray("12\377\3773\377\0\0004\377\0005", 12)
                                           << QByteArray("12\3773"
                                                         "45",
                                                         6)
                                           << 1LL << 1LL;
}

// Two reads split the stream at every place, three at every pair of places: the same
// bytes and marks each time.
void TestMarkedInput::everySplit()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, breaks);
    QFETCH(qint64, errorBytes);
    for (qsizetype first = 0; first <= stream.size(); ++first) {
        // Starting at first lets the middle read be empty, which also covers the splits in two.
        // The stream of 19 bytes gives 210 pairs, each decoded both ways.
        for (qsizetype second = first; second <= stream.size(); ++second) {
            for (const bool inPlace : {false, true}) {
                const Decoded decoded = DecodeReads(
                    {stream.left(first), stream.mid(first, second - first), stream.mid(second)}, true, inPlace);
                // Names the split that failed, such as "3,7 in place", as the loops' counters do
                // not show in a failed check.
                const QByteArray where = QByteArray::number(first) + "," + QByteArray::number(second)
                    + (inPlace ? " in place" : "");
                QVERIFY2(decoded.bytes == bytes, where.constData());
                QVERIFY2(decoded.marks.breaks == breaks, where.constData());
                QVERIFY2(decoded.marks.errorBytes == errorBytes, where.constData());
            }
        }
    }
}

// Every byte value, as a pty or a driver with no error hands it over, read in pieces of
// every size from 1 to 9: each value once, in order, and no mark.
void TestMarkedInput::allByteValues()
{
    // Two runs of the values put a 0 right after a real 0xFF: the stream holds FF FF 00 there,
    // which must not be read as a mark.
    const QByteArray values = AllByteValues() + AllByteValues();
    const QByteArray stream = Marked(values);
    // One 0xFF in each run is doubled: 512 values make a stream of 514 bytes.
    QCOMPARE(stream.size(), values.size() + 2);
    // Some sizes cut between the two halves of a doubled 0xFF: the first pair lies at places 255
    // and 256, and reads of 2 bytes part it.
    for (qsizetype piece = 1; piece <= 9; ++piece) {
        QByteArrayList reads;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            reads.append(stream.mid(at, piece));
        for (const bool inPlace : {false, true}) {
            const Decoded decoded = DecodeReads(reads, true, inPlace);
            QVERIFY2(decoded.bytes == values, qPrintable(QStringLiteral("reads of %1").arg(piece)));
            QVERIFY(!decoded.marks.any());
        }
    }
    // Each value also with an error: kept, and counted.
    QByteArray errors;
    // Three bytes for each value, 768 in all. The first read of 100 bytes ends just after the 0xFF
    // of the 34th mark, so the cut falls inside an escape.
    for (const char value : AllByteValues())
        errors.append("\377\0", 2).append(value);
    // A marked 0 must count as an error byte here. Taken for a break, it would leave 255 values
    // and 255 errors.
    const Decoded decoded = DecodeReads({errors.left(100), errors.mid(100)}, false);
    QCOMPARE(decoded.bytes, AllByteValues());
    QCOMPARE(decoded.marks.errorBytes, 256);
}

// A "\377" that ends a read gives nothing yet, and says that a mark waits; the next read
// ends it.
void TestMarkedInput::loneEscapeAtTheEnd()
{
    MarkedInput decoder;
    QByteArray out;
    decoder.decode(QByteArray("AB\377", 3), out);
    QCOMPARE(out, QByteArray("AB"));
    QVERIFY(decoder.midMark());
    decoder.decode(QByteArray("\377", 1), out);
    QCOMPARE(out, QByteArray("AB\377", 3));
    QVERIFY(!decoder.midMark());

    // Dropped input takes the mark begun with it.
    decoder.decode(QByteArray("\377\0", 2), out);
    QVERIFY(decoder.midMark());
    decoder.reset();
    // After the reset these are two plain bytes. Had the decoder still held FF 00, the 0 would
    // have ended that mark instead of coming out as data.
    decoder.decode(QByteArray("\0C", 2), out);
    QCOMPARE(out, QByteArray("AB\377\0C", 5));
}

QTEST_GUILESS_MAIN(TestMarkedInput)
#include "test_markedinput.moc"
