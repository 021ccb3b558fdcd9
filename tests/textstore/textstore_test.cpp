// The store against a plain QByteArray: edits across its blocks' boundaries and around
// line breaks, random edits and appends, and where its line breaks are; and the edit
// history within its budget.
#include "tests/textstore/acrossblocks.h"
#include "textstore/edithistory.h"
#include "textstore/textstore.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The store's bytes, and a line break where the model has one and only there: a CR in
// the model is where the store could be wrong, its bytes being the same.
void CompareStore(const TextStore &store, const QByteArray &expected)
{
    QCOMPARE(store.size(), expected.size());
    QVERIFY(store.bytes() == expected);
    for (qsizetype at = expected.indexOf('\r'); at >= 0; at = expected.indexOf('\r', at + 1)) {
        const bool isBreak = at + 1 < expected.size() && expected[at + 1] == '\n';
        if (store.isBreakAt(at) != isBreak)
            QFAIL(qPrintable(u"isBreakAt(%1) is %2"_s.arg(at).arg(!isBreak)));
    }
    QVERIFY(!store.isBreakAt(-1) && !store.isBreakAt(expected.size() - 1) && !store.isBreakAt(expected.size()));
}

} // namespace

class TextStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void editsAcrossBlocks_data() { AcrossBlocksRows(); }
    void editsAcrossBlocks();
    void matchesAReferenceUnderRandomEdits();
    void historyKeepsWithinItsBudget();
};

void TextStoreTest::editsAcrossBlocks()
{
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, count);
    QFETCH(QByteArray, inserted);

    const QByteArray text = AcrossBlocksText();
    TextStore store;
    store.assign(text);
    CompareStore(store, text);
    QByteArray expected = text;
    expected.replace(position, count, inserted);
    store.replace(position, count, inserted);
    CompareStore(store, expected);
}

void TextStoreTest::matchesAReferenceUnderRandomEdits()
{
    QRandomGenerator random(20261222);
    const char alphabet[] = {'\r', '\n', 'a', 'b', '\0'};
    TextStore store;
    QByteArray reference;
    for (int step = 0; step < 3000; ++step) {
        const qsizetype position = random.bounded(int(reference.size() + 1));
        const qsizetype count = random.bounded(int(std::min<qsizetype>(reference.size() - position, 3000) + 1));
        QByteArray inserted;
        const int length = random.bounded(5) == 0 ? random.bounded(100000) : random.bounded(8);
        for (int k = 0; k < length; ++k)
            inserted.append(alphabet[random.bounded(5)]);
        if (random.bounded(10) == 0) {
            store.append(inserted);
            reference.append(inserted);
        } else {
            store.replace(position, count, inserted);
            reference.replace(position, count, inserted);
        }
        if (step % 100 == 0 || step == 2999) {
            CompareStore(store, reference);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"diverged at step %1"_s.arg(step)));
        }
    }
    QCOMPARE(store.bytes(), reference);
    QVERIFY(reference.size() > 10 * TextStore::BlockSize);
}

void TextStoreTest::historyKeepsWithinItsBudget()
{
    // Steps of 10 bytes in a budget of 100: the oldest go, the newest stay.
    EditHistory history(100);
    for (int k = 0; k < 25; ++k)
        history.record({k * 10, QByteArray(), QByteArray(10, 'a')}, 0, 0, EditHistory::Kind::Command);
    QVERIFY(history.bytes() <= 100);
    int undone = 0;
    qsizetype lastPosition = -1;
    while (const EditHistory::Step *step = history.undo()) {
        lastPosition = step->edits.front().position;
        ++undone;
    }
    QCOMPARE(undone, 10);
    QCOMPARE(lastPosition, 150); // the oldest kept: the sixteenth
    QVERIFY(!history.fits(60, 41));
    QVERIFY(history.fits(60, 40));
}

QTEST_GUILESS_MAIN(TextStoreTest)
#include "textstore_test.moc"
