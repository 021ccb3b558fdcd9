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
    void oneCharacterStepsCostTheirMemory();
    void fieldsShareOneBudgetOldestFirst();
};

void TextStoreTest::editsAcrossBlocks()
{
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, count);
    QFETCH(QByteArray, inserted);

    const QByteArray text = AcrossBlocksText();
    SpillPool pool;
    TextStore store(pool);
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
    SpillPool pool;
    TextStore store(pool);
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
    // Steps of 10 bytes in a budget of ten such steps' memory: the oldest go, the newest
    // stay, and what is kept is counted as memory, not as text.
    const qsizetype step = EditHistory::memoryOf(0, 10);
    EditHistory history(10 * step);
    for (int k = 0; k < 25; ++k)
        history.record({k * 10, QByteArray(), QByteArray(10, 'a')}, 0, 0, EditHistory::Kind::Command);
    QVERIFY(history.bytes() <= 10 * step);
    int undone = 0;
    qsizetype lastPosition = -1;
    while (const EditHistory::Step *undoneStep = history.undo()) {
        lastPosition = undoneStep->edits.front().position;
        ++undone;
    }
    QVERIFY2(undone >= 5 && undone <= 10, qPrintable(QString::number(undone)));
    QCOMPARE(lastPosition, (25 - undone) * 10); // the oldest kept
    QVERIFY(!history.fits(0, 10 * step));
    QVERIFY(history.fits(0, 10));
}

void TextStoreTest::oneCharacterStepsCostTheirMemory()
{
    // A million one-character pastes: each is a step of its own, and each costs far more
    // than its one byte; the budget holds what they take.
    constexpr qsizetype Budget = 1 << 20;
    EditHistory history(Budget);
    for (int k = 0; k < 1'000'000; ++k)
        history.record({k, QByteArray(), QByteArray(1, 'x')}, k, k, EditHistory::Kind::Command);
    QVERIFY(history.bytes() <= Budget);
    int kept = 0;
    while (history.undo())
        ++kept;
    QVERIFY2(kept < Budget / 64, qPrintable(u"%1 steps kept in %2 bytes"_s.arg(kept).arg(Budget)));
    QVERIFY(kept > 0);
}

void TextStoreTest::fieldsShareOneBudgetOldestFirst()
{
    const qsizetype step = EditHistory::memoryOf(0, 100);
    auto budget = std::make_shared<HistoryBudget>(6 * step);
    EditHistory first;
    EditHistory second;
    first.share(budget);
    second.share(budget);
    // Four steps in the first field, then four in the second: the first field's oldest go.
    for (int k = 0; k < 4; ++k)
        first.record({k * 100, QByteArray(), QByteArray(100, 'a')}, 0, 0, EditHistory::Kind::Command);
    for (int k = 0; k < 4; ++k)
        second.record({k * 100, QByteArray(), QByteArray(100, 'b')}, 0, 0, EditHistory::Kind::Command);
    QVERIFY(budget->used() <= budget->limit());
    QCOMPARE(budget->used(), first.bytes() + second.bytes());
    int secondKept = 0;
    while (second.undo())
        ++secondKept;
    QCOMPARE(secondKept, 4);
    int firstKept = 0;
    qsizetype oldestKept = -1;
    while (const EditHistory::Step *undone = first.undo()) {
        oldestKept = undone->edits.front().position;
        ++firstKept;
    }
    QVERIFY2(firstKept >= 1 && firstKept <= 2, qPrintable(QString::number(firstKept)));
    QCOMPARE(oldestKept, (4 - firstKept) * 100);
}

QTEST_GUILESS_MAIN(TextStoreTest)
#include "textstore_test.moc"
