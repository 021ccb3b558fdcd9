// The text store over a pool whose budget is small, so that its blocks go to the pool's
// file and come back: the bytes and the line breaks against a plain QByteArray under
// random edits and reads; where the file goes, that no name leads to it and nothing is
// left of it however the process ends; and that a disk that refuses (no file, a full
// disk, the file size limit, a read-only file system) loses no byte and tells once.
#include "tests/support/heldwriter.h"
#include "textstore/backgroundwriter.h"
#include "textstore/spillpool.h"
#include "textstore/textstore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Sizes that must hit or miss a block boundary are written as multiples of this, so the tests
// follow the store if its block size changes.
constexpr qsizetype Block = TextStore::BlockSize;
// The scale of the random texts and edits: pieces from a few bytes to a few blocks' worth
// of it, fields of up to some ten blocks.
constexpr qsizetype Unit = 64 * 1024;

// Gives the position of the CR of each CR LF pair, in rising order, which LookupDifference's
// binary search relies on. In "\r\n\n" that is 0 alone, and a CR as the last byte makes no break,
// since the loop stops one byte short of the end.
std::vector<qsizetype> BreaksOf(const QByteArray &bytes)
{
    std::vector<qsizetype> breaks;
    for (qsizetype k = 0; k + 1 < bytes.size(); ++k) {
        if (bytes[k] == '\r' && bytes[k + 1] == '\n')
            breaks.push_back(k);
    }
    return breaks;
}

// Text where breaks are common, and CRs and LFs that make none too.
QByteArray RandomText(QRandomGenerator &random, qsizetype length)
{
    // CR stands twice among the eight, LF once, so about one position in 32 (2/8 times 1/8) starts
    // a break. The zero byte and 0xFF are there because code that ends at a terminator, or mixes
    // up signed and unsigned chars, would go wrong on them.
    static constexpr char Alphabet[] = {'\r', '\n', 'a', 'b', '\0', '\xFF', ' ', '\r'};
    QByteArray text(length, Qt::Uninitialized);
    for (qsizetype k = 0; k < length; ++k)
        text[k] = Alphabet[random.bounded(int(sizeof Alphabet))];
    return text;
}

// Two draws in six give long pieces, up to 3 * 65536 - 1 or up to 4999 bytes; the other four give
// 0 to 8. A length of 0 matters too: it makes an append of nothing, or a replacement that is a
// pure deletion.
qsizetype RandomLength(QRandomGenerator &random)
{
    switch (random.bounded(6)) {
    case 0:
        return random.bounded(3 * int(Unit));
    case 1:
        return random.bounded(5000);
    default:
        return random.bounded(9);
    }
}

// Where the store and the model first differ, as a message; empty when they agree. Every
// line break is looked up, so a break misplaced anywhere shows.
QString Difference(const TextStore &store, const QByteArray &model)
{
    // The sizes come first because the comparisons below index both texts with the same position.
    if (store.size() != model.size())
        return u"size %1, expected %2"_s.arg(store.size()).arg(model.size());
    const QByteArray bytes = store.bytes();
    if (bytes != model) {
        // The search needs no bound: the sizes are equal and the contents are not, so a differing
        // byte is met before the end.
        qsizetype k = 0;
        while (bytes[k] == model[k])
            ++k;
        return u"bytes differ from %1"_s.arg(k);
    }
    // A CR in the model is where the store could misplace a break, its bytes being the same.
    for (qsizetype at = model.indexOf('\r'); at >= 0; at = model.indexOf('\r', at + 1)) {
        // A CR at the very end of the model must be reported as no break. For "a\r\r\n" the store
        // has to say false at 1 and true at 2.
        if (store.isBreakAt(at) != (at + 1 < model.size() && model[at + 1] == '\n'))
            return u"isBreakAt(%1)"_s.arg(at);
    }
    return {};
}

// Random lookups of every kind, each against the model; empty when all agree.
QString LookupDifference(const TextStore &store, const QByteArray &model, QRandomGenerator &random)
{
    const std::vector<qsizetype> breaks = BreaksOf(model);
    for (int k = 0; k < 20; ++k) {
        // The position may be the size itself, one past the last byte. There at() is left out,
        // while mid, rangeEquals and isBreakAt are still asked, and have to cope with the end of
        // the text. An empty model gives position 0.
        const qsizetype position = random.bounded(int(model.size() + 1));
        if (position < model.size() && store.at(position) != quint8(model[position]))
            return u"at(%1)"_s.arg(position);
        // Half of the lengths stay under 200 bytes, the others go up to three Units. Many run past
        // the end of the text, where the store must cut the result short just as QByteArray::mid
        // does.
        const qsizetype length = random.bounded(2) ? random.bounded(200) : random.bounded(int(3 * Unit));
        if (store.mid(position, length) != model.mid(position, length))
            return u"mid(%1, %2)"_s.arg(position).arg(length);
        const QByteArray same = model.mid(position, length);
        if (!store.rangeEquals(position, same))
            return u"rangeEquals(%1) of its own bytes"_s.arg(position);
        // Flipping one bit makes the byte differ whatever it was, so rangeEquals has to notice a
        // single wrong byte wherever it falls in the range, in the first block touched or in the
        // last. An empty range has no byte to change.
        if (!same.isEmpty()) {
            QByteArray other = same;
            const qsizetype changed = random.bounded(int(other.size()));
            other[changed] = char(other[changed] ^ 0x20);
            if (store.rangeEquals(position, other))
                return u"rangeEquals(%1) with a byte changed at %2"_s.arg(position).arg(changed);
        }
        const bool isBreak = std::binary_search(breaks.begin(), breaks.end(), position);
        if (store.isBreakAt(position) != isBreak)
            return u"isBreakAt(%1)"_s.arg(position);
    }
    return {};
}

// Runs `scenario` in a child process, where a file size limit or a mount of its own
// touches nothing of the test's; gives what it printed ("ok", "skip: why", or what
// failed), or why the child did not finish.
QString InChild(const std::function<QString()> &scenario)
{
    // The pipe carries the scenario's message: the child writes into ends[1], the parent reads
    // from ends[0].
    int ends[2];
    if (::pipe(ends) != 0)
        return u"pipe failed"_s;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The scenario returns before the child ends, so its own stores and pool are destroyed
        // normally. The _exit below then skips the destructors of the objects copied by the fork,
        // among them the test's temporary directories, which the child would otherwise delete
        // under the parent.
        const QByteArray result = scenario().toUtf8();
        // The result of the write can go unused: a message that does not arrive whole is not "ok",
        // and the comparison in the parent fails.
        [[maybe_unused]] const ssize_t written = ::write(ends[1], result.constData(), std::size_t(result.size()));
        ::_exit(0);
    }
    ::close(ends[1]);
    QByteArray result;
    char buffer[512];
    // Reading ends at 0, when no write end is open any more; that is why the parent closes its own
    // ends[1] first. It also reads before it waits: a child with a message larger than the pipe
    // holds would block in write while the parent sat in waitpid. A read interrupted by a signal
    // is tried again.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            result.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal may have printed part of a message or nothing, so the signal is
    // told instead.
    if (!WIFEXITED(status))
        return u"the child ended by signal %1"_s.arg(WTERMSIG(status));
    return QString::fromUtf8(result);
}

// Mounts a tmpfs of its own on `path`, in a mount namespace of the calling (child)
// process; false where that is not allowed.
bool MountTmpfs(const QString &path, const char *options, unsigned long flags)
{
    // A mount namespace of its own needs a privilege that an ordinary user may lack, hence false
    // as an expected answer that the caller turns into a skipped test.
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // A new namespace can still share mount events with the one it was copied from. Making every
    // mount private, from the root down, keeps the tmpfs mounted next from showing up in the rest
    // of the system.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", flags, options) == 0;
}

// The files the process has open under `directory`, as /proc/PID/fd shows them.
QStringList OpenFilesUnder(pid_t pid, const QString &directory)
{
    // Collects the /proc paths and not the targets: a file without a name can still be reached
    // through its /proc entry, which is how the callers stat it or truncate it.
    QStringList found;
    const QString fds = u"/proc/%1/fd"_s.arg(pid);
    // The link of an unlinked file names a path that does not exist, so Qt takes it for a broken
    // link and lists it only with QDir::System. Without that flag the very file looked for would
    // be missed.
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        if (target.startsWith(directory + u'/'))
            found.append(fds + u'/' + fd);
    }
    return found;
}

// Hidden and system entries count as well, so a spill file with a leading dot would be seen.
// Leaving out "." and ".." makes an empty directory give an empty list, which the tests compare
// with.
QStringList Entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Sets environment variables for one test and puts them back after it.
class Environment
{
public:
    // Runs on each way out of a test, also when a failed check returns early. A variable that was
    // not set before is unset again, which is not the same as giving it an empty value.
    ~Environment()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    // The old value has to be saved before the new one is put in place, here and in unset.
    void set(const char *name, const QString &value)
    {
        save(name);
        qputenv(name, value.toLocal8Bit());
    }
    void unset(const char *name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char *name)
    {
        // The first value saved for a name is kept. If a test set the same variable twice, saving
        // again would record the test's own first value as the one to restore.
        if (std::none_of(saved_.begin(), saved_.end(), [name](const auto &entry) { return entry.first == name; }))
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    // A value of nullopt means that the variable did not exist.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

enum class Refusal { NoDirectory, ReadOnly, DiskFull, FileSizeLimit };

} // namespace

// QTest's columns and QFETCH pass their values through QVariant, which needs both enumerations
// known as metatypes.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(SpillNotice::Kind)

class TextStoreSpillTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesAModelWhileSpilling_data();
    void matchesAModelWhileSpilling();
    void copiesAndMovesKeepTheirText();
    void snapshotsKeepTheTextAsItWas_data();
    void snapshotsKeepTheTextAsItWas();
    void fileGoesToTheCacheDirectory_data();
    void fileGoesToTheCacheDirectory();
    void nothingIsLeftWhenTheProcessEnds_data();
    void nothingIsLeftWhenTheProcessEnds();
    void refusedDiskLosesNoByteAndTellsOnce_data();
    void refusedDiskLosesNoByteAndTellsOnce();
    void unreadableBlocksAreToldAndTheRestGoesOn();
    void writerThatDoesNotAnswerHoldsNothingUp_data();
    void writerThatDoesNotAnswerHoldsNothingUp();

private:
    // Shared by the tests that look at the pool's counts alone. Those that check what a directory
    // contains make a QTemporaryDir of their own, so that nothing else can appear in it.
    QTemporaryDir scratch_;
};

void TextStoreSpillTest::matchesAModelWhileSpilling_data()
{
    // Each row has a fixed seed, so a failure reported at some step comes with the same sequence
    // of edits on the next run.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("spills");
    QTest::addColumn<bool>("onAWriter");

    QTest::newRow("nothing but the tails in memory") << 20260101u << qint64(0) << true << true;
    QTest::newRow("a few blocks in memory") << 20260102u << qint64(4 * Block) << true << true;
    // The 17 bytes put the end of the budget inside a block, where a budget of whole blocks would
    // hide a slip in the counting.
    QTest::newRow("a few blocks, other edits") << 20260103u << qint64(5 * Block + 17) << true << true;
    QTest::newRow("a few blocks, written on the pool's thread") << 20260105u << qint64(4 * Block) << true << false;
    // The budget of 1 is not used as it stands: with spills false the test puts 1 << 40 bytes in
    // its place.
    QTest::newRow("room for all of it") << 20260104u << qint64(1) << false << true;
}

// Three stores share one pool and compete for its budget. Every step draws one edit, applies it to
// a store and to its QByteArray model alike, and compares the two by random lookups.
void TextStoreSpillTest::matchesAModelWhileSpilling()
{
    QFETCH(quint32, seed);
    QFETCH(qint64, budget);
    QFETCH(bool, spills);
    QFETCH(bool, onAWriter);

    // "Room for all of it" stands for a budget larger than anything the stores hold.
    BackgroundWriter writer;
    // The order of declaration matters: the stores go first, then the pool that holds their
    // blocks, then the writer that the pool posts to.
    SpillPool pool({spills ? budget : qint64(1) << 40, scratch_.path(), true, onAWriter ? &writer : nullptr});
    QRandomGenerator random(seed);
    std::vector<TextStore> stores;
    stores.reserve(3);
    std::vector<QByteArray> models(3);
    for (int k = 0; k < 3; ++k)
        stores.emplace_back(pool);

    for (int step = 0; step < 1500; ++step) {
        const std::size_t which = std::size_t(random.bounded(3));
        TextStore &store = stores[which];
        QByteArray &model = models[which];
        const int kind = random.bounded(20);
        // Of 20 draws, 8 append, 10 replace, one assigns a new text and one clears. Below 4 Units
        // it appends whatever was drawn, so an emptied store soon has enough blocks to spill
        // again. Above 40 Units the draw that would clear assigns a shorter text, under 12 Units.
        if (kind < 8 || model.size() < 4 * Unit) {
            const QByteArray piece = RandomText(random, RandomLength(random));
            store.append(piece);
            model.append(piece);
        } else if (kind < 18) {
            const qsizetype position = random.bounded(int(model.size() + 1));
            const qsizetype count = random.bounded(2) ? random.bounded(10) : random.bounded(int(2 * Unit));
            const QByteArray piece = RandomText(random, RandomLength(random));
            store.replace(position, count, piece);
            // The store is given the count as drawn, even past the end, and has to cut it itself;
            // the model's is cut here. With 300000 bytes, position 299995 and count 9, both must
            // remove 5.
            model.replace(position, std::min(count, model.size() - position), piece);
        } else if (kind < 19 || model.size() > 40 * Unit) {
            const QByteArray text = RandomText(random, random.bounded(int(12 * Unit)));
            store.assign(text);
            model = text;
        } else {
            store.assign({});
            model.clear();
        }
        // The lookups after each step touch the edited store only. Every hundredth step compares
        // all three whole, which also catches an edit that damaged the text of another store.
        const QString lookups = LookupDifference(store, model, random);
        if (!lookups.isEmpty())
            QFAIL(qPrintable(u"step %1, store %2: %3"_s.arg(step).arg(which).arg(lookups)));
        if (step % 100 == 0) {
            for (std::size_t k = 0; k < stores.size(); ++k) {
                const QString difference = Difference(stores[k], models[k]);
                if (!difference.isEmpty())
                    QFAIL(qPrintable(u"step %1, store %2: %3"_s.arg(step).arg(k).arg(difference)));
            }
        }
    }
    for (std::size_t k = 0; k < stores.size(); ++k)
        QCOMPARE(Difference(stores[k], models[k]), QString());

    pool.settle();
    // Read after settle, so that no write is still on its way when the counts are checked. With a
    // budget of 4 blocks and three stores, the bound on resident below comes to 4 + 3 + 1 = 8
    // blocks.
    const SpillStats stats = pool.stats();
    // With room for everything the file must not even be created.
    QCOMPARE(stats.fileOpen, spills);
    QVERIFY(!spills || (stats.writes > 0 && stats.reads > 0));
    QVERIFY(stats.writable);
    QVERIFY(!pool.notice());
    // What is in memory is what the budget allows, the stores' tails and the block read last.
    if (spills)
        QVERIFY(stats.resident <= budget + qint64(stores.size() + 1) * Block);
    // With the stores gone, no block may be left in any count; one that was dropped without being
    // given back would show here.
    stores.clear();
    QCOMPARE(pool.stats().blocks, qint64(0));
    QCOMPARE(pool.stats().resident, qint64(0));
    QCOMPARE(pool.stats().inFile, qint64(0));
}

namespace {

// Takes the blocks in order, which must give the text from start to end. A default snapshot gives
// an empty array.
QByteArray Joined(const TextSnapshot &snapshot)
{
    QByteArray bytes;
    for (std::size_t k = 0; k < snapshot.blockCount(); ++k)
        bytes += snapshot.block(k);
    return bytes;
}

} // namespace

void TextStoreSpillTest::snapshotsKeepTheTextAsItWas_data()
{
    QTest::addColumn<int>("edit");
    QTest::newRow("appended to its last block") << 0;
    QTest::newRow("typed into the middle") << 1;
    QTest::newRow("a deletion across blocks, neighbours merged") << 2;
    QTest::newRow("a new text") << 3;
    QTest::newRow("cleared") << 4;
    QTest::newRow("the store gone first") << 5;
    QTest::newRow("a second snapshot after an edit, then an edit") << 6;
}

void TextStoreSpillTest::snapshotsKeepTheTextAsItWas()
{
    QFETCH(int, edit);
    // Nothing but the tail in memory: the snapshot's blocks are read back from the file.
    BackgroundWriter writer;
    SpillPool pool({0, scratch_.path(), true, &writer});
    QRandomGenerator random(quint32(11 + edit));
    // The 1000 bytes past six blocks keep the end of the text off a multiple of the block size, so
    // an append has to deal with an unfinished last block.
    const QByteArray text = RandomText(random, 6 * Block + 1000);
    // Held by pointer so that one row can destroy the store while the snapshot lives on.
    auto store = std::make_unique<TextStore>(pool);
    store->assign(text);
    pool.settle();
    QByteArray model = text;
    TextSnapshot snapshot = store->snapshot();
    QCOMPARE(snapshot.size(), text.size());
    // Stays empty in every row but the last, and then has to compare equal to an empty text.
    TextSnapshot second;
    QByteArray secondText;

    switch (edit) {
    case 0:
        store->append("\r\nmore");
        model.append("\r\nmore");
        break;
    case 1:
        store->replace(3 * Block + 5, 0, "typed");
        model.insert(3 * Block + 5, "typed");
        break;
    case 2:
        // Removes from a quarter into the first block to three quarters into the fifth. What is
        // left of those two is half a block in all, little enough for one block to hold.
        store->replace(Block / 4, 4 * Block + Block / 2, {});
        model.remove(Block / 4, 4 * Block + Block / 2);
        break;
    case 3:
        store->assign("new");
        model = "new";
        break;
    case 4:
        store->assign({});
        model.clear();
        break;
    case 5:
        store.reset();
        break;
    case 6:
        // Three states must now live side by side: the first snapshot, the second taken after this
        // edit, and the store after two edits more. Neither later edit may reach a block that a
        // snapshot still holds.
        store->replace(10, 2 * Block, "\r\n");
        model.replace(10, 2 * Block, "\r\n");
        second = store->snapshot();
        secondText = model;
        store->append(QByteArray(Block, 'z'));
        store->replace(2 * Block, 3, {});
        model.append(QByteArray(Block, 'z'));
        model.remove(2 * Block, 3);
        break;
    }
    if (store)
        QCOMPARE(Difference(*store, model), QString());
    QVERIFY(Joined(snapshot) == text);
    QCOMPARE(second.size(), secondText.size());
    QVERIFY(Joined(second) == secondText);
    // Held, not copied: memory holds the tails and what the budget allows, nothing more.
    pool.settle();
    QVERIFY2(pool.stats().resident <= 3 * Block, qPrintable(QString::number(pool.stats().resident)));
    // Shows that the snapshots were really read back from the file and not found in memory.
    QVERIFY(pool.stats().reads > 0);

    // Each holder's blocks go with it, and only then.
    snapshot = TextSnapshot();
    // The snapshots go before the store, and the store is then compared once more: giving up a
    // snapshot must not take away blocks that the store still uses.
    second = TextSnapshot();
    if (store) {
        QCOMPARE(Difference(*store, model), QString());
        store.reset();
    }
    QCOMPARE(pool.stats().blocks, qint64(0));
    QCOMPARE(pool.stats().resident, qint64(0));
    QCOMPARE(pool.stats().inFile, qint64(0));
}

void TextStoreSpillTest::copiesAndMovesKeepTheirText()
{
    // No writer is given, so the blocks are written on the pool's own thread.
    SpillPool pool({0, scratch_.path(), true});
    QRandomGenerator random(7);
    const QByteArray text = RandomText(random, 10 * Block + 5);
    TextStore original(pool);
    original.assign(text);

    TextStore copy(original);
    // An edit of the copy must not reach the original, whose blocks held the same bytes until now.
    copy.replace(3, 2 * Block, "\r\n");
    QCOMPARE(Difference(original, text), QString());
    QCOMPARE(Difference(copy, QByteArray(text).replace(3, 2 * Block, "\r\n")), QString());

    TextStore assigned(pool);
    // The target already has a text in the same pool, which the assignment has to replace.
    assigned.assign("x");
    assigned = original;
    // This time the source changes after the copy, and the copy has to stay as it was. The CR also
    // makes the text that is moved on below differ from the earlier one.
    original.append("\r");
    QCOMPARE(Difference(assigned, text), QString());

    TextStore moved(std::move(original));
    QCOMPARE(Difference(moved, text + '\r'), QString());
    QCOMPARE(original.size(), qsizetype(0)); // NOLINT(bugprone-use-after-move): moved-from is empty
    // The store moved from is not just empty but usable: it takes new text and holds that alone.
    original.append("\n");
    QCOMPARE(Difference(original, "\n"), QString());

    // Move assignment onto a store that already has blocks: the old text has to give way to the
    // copy's.
    moved = std::move(copy);
    QCOMPARE(Difference(moved, QByteArray(text).replace(3, 2 * Block, "\r\n")), QString());
    QVERIFY(pool.stats().reads > 0);
}

void TextStoreSpillTest::fileGoesToTheCacheDirectory_data()
{
    QTest::addColumn<QString>("cacheHome"); // XDG_CACHE_HOME; "-" unset
    QTest::addColumn<QString>("home"); // HOME; "-" unset
    QTest::addColumn<QString>("expected"); // where the file goes, under the scratch directory

    QTest::newRow("the XDG cache") << u"xdg"_s << u"home"_s << u"xdg/quendal"_s;
    QTest::newRow("a new XDG cache, parents made") << u"new/xdg"_s << u"home"_s << u"new/xdg/quendal"_s;
    QTest::newRow("no XDG cache: the home's") << u"-"_s << u"home"_s << u"home/.cache/quendal"_s;
    // This value is passed on without the scratch directory in front, so it stays relative. The
    // XDG rules say to ignore such a path, and the file goes where it would with the variable
    // unset.
    QTest::newRow("a relative XDG cache counts for none") << u"relative"_s << u"home"_s << u"home/.cache/quendal"_s;
    QTest::newRow("no home: the temporary directory") << u"-"_s << u"-"_s << u"tmp"_s;
    // The path runs through a regular file, so no directory can be made there. The pool then goes
    // straight to the temporary directory and does not try the home's cache.
    QTest::newRow("a cache that cannot be: the temporary directory") << u"file/cache"_s << u"home"_s << u"tmp"_s;
}

void TextStoreSpillTest::fileGoesToTheCacheDirectory()
{
    QFETCH(QString, cacheHome);
    QFETCH(QString, home);
    QFETCH(QString, expected);

    QTemporaryDir root;
    const QString base = root.path();
    // The directory "new" is left out on purpose: the row that names it expects the pool to make
    // the missing parents.
    QVERIFY(QDir(base).mkpath(u"home"_s) && QDir(base).mkpath(u"tmp"_s) && QDir(base).mkpath(u"xdg"_s));
    QFile file(base + u"/file"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Made before the pool, so the variables are put back after the pool is gone.
    Environment environment;
    if (cacheHome == u"-")
        environment.unset("XDG_CACHE_HOME");
    else
        environment.set("XDG_CACHE_HOME", cacheHome == u"relative" ? cacheHome : base + u'/' + cacheHome);
    if (home == u"-")
        environment.unset("HOME");
    else
        environment.set("HOME", base + u'/' + home);
    // Set in every row, so a fallback to the temporary directory also lands under the root, where
    // the test can find it.
    environment.set("TMPDIR", base + u"/tmp"_s);

    // An empty directory in the options leaves the choice of the place to the pool.
    SpillPool pool({0, {}, true});
    TextStore store(pool);
    // With a budget of 0, three blocks are enough to make the pool open its file.
    store.assign(QByteArray(3 * Block, 'z'));
    QVERIFY(pool.stats().fileOpen);
    // Falling back to another directory is no failure, and must raise no notice.
    QVERIFY(!pool.notice());
    QCOMPARE(store.bytes(), QByteArray(3 * Block, 'z'));

    const QString directory = base + u'/' + expected;
    const QStringList open = OpenFilesUnder(::getpid(), directory);
    QCOMPARE(open.size(), 1);
    const QString target = QFile::symLinkTarget(open.first());
    // Linux adds " (deleted)" to the link of an open file that no name leads to.
    QVERIFY2(target.endsWith(u" (deleted)"_s), qPrintable(target));
    QCOMPARE(Entries(directory), QStringList());
    struct stat info
    {};
    QCOMPARE(::stat(QFile::encodeName(directory).constData(), &info), 0);
    // The mode is checked only where the pool made the directory itself. The temporary one was
    // made by the test and has the mode the test gave it.
    if (expected.endsWith(u"quendal"))
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
}

void TextStoreSpillTest::nothingIsLeftWhenTheProcessEnds_data()
{
    QTest::addColumn<bool>("unnamedFile");
    QTest::addColumn<bool>("killed");

    QTest::newRow("unnamed file, exit") << true << false;
    QTest::newRow("unnamed file, SIGKILL") << true << true;
    QTest::newRow("named and unlinked at once, exit") << false << false;
    QTest::newRow("named and unlinked at once, SIGKILL") << false << true;
}

void TextStoreSpillTest::nothingIsLeftWhenTheProcessEnds()
{
    QFETCH(bool, unnamedFile);
    QFETCH(bool, killed);

    QTemporaryDir root;
    const QString directory = root.path() + u"/cache"_s;
    QVERIFY(QDir().mkpath(directory));
    // Two pipes keep the processes in step: over ready the child says that its blocks are written,
    // over finish the parent lets it end.
    int ready[2], finish[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(finish) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(finish[1]);
        // Pool and store are made after the fork, so the open file belongs to the child alone and
        // goes when the child does.
        SpillPool pool({0, directory, unnamedFile});
        TextStore store(pool);
        QRandomGenerator random(3);
        store.assign(RandomText(random, 20 * Block));
        pool.settle();
        // Of 20 blocks, the last is the store's tail and stays in memory, so 19 must have been
        // written.
        const char answer = pool.stats().writes >= 19 ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &answer, 1);
        char go;
        // Blocks until the parent writes a byte or closes its end. The _exit that follows runs no
        // destructor, so the pool gets no chance to tidy up, in the exit rows either: the file has
        // to vanish because the kernel closes it.
        n = ::read(finish[0], &go, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(finish[0]);
    // Whatever fails below, the child goes: it reads the end of the pipe as its cue.
    const auto reap = qScopeGuard([&] {
        ::close(ready[0]);
        ::close(finish[1]);
        ::waitpid(child, nullptr, 0);
    });
    char answer = 0;
    // If the child dies before it answers, the pipe closes and read gives 0, so the test fails
    // here and does not hang.
    QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
    QCOMPARE(answer, 'y');

    // While it runs: the file is open, and no name in the directory leads to it.
    const QStringList open = OpenFilesUnder(child, directory);
    QCOMPARE(open.size(), 1);
    const QString target = QFile::symLinkTarget(open.first());
    QVERIFY2(target.endsWith(u" (deleted)"_s), qPrintable(target));
    QCOMPARE(Entries(directory), QStringList());
    struct stat info
    {};
    // The stat goes through the child's /proc entry, which leads to the open file although it has
    // no name.
    QCOMPARE(::stat(QFile::encodeName(open.first()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // st_blocks counts units of 512 bytes actually allocated. The size alone could come from a
    // sparse file; this shows that the 19 blocks were stored.
    QVERIFY(info.st_blocks * 512 >= 19 * Block);

    if (killed)
        QCOMPARE(::kill(child, SIGKILL), 0);
    else
        QCOMPARE(::write(finish[1], "x", 1), ssize_t(1));
    int status = 0;
    // Once the child is reaped here, the guard's own waitpid finds nothing to wait for and returns
    // at once.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(WIFSIGNALED(status), killed);
    QCOMPARE(Entries(directory), QStringList());
}

void TextStoreSpillTest::refusedDiskLosesNoByteAndTellsOnce_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<SpillNotice::Kind>("kind");
    // The errno that the notice must carry.
    QTest::addColumn<int>("error");
    // Tells the refusals that come before any block is written from those that come when the file
    // already holds some, which must still be read back.
    QTest::addColumn<bool>("spillsFirst");

    QTest::newRow("no directory for the file, cache or temporary")
        << Refusal::NoDirectory << SpillNotice::Kind::CannotCreate << ENOTDIR << false;
    QTest::newRow("read-only file system") << Refusal::ReadOnly << SpillNotice::Kind::CannotCreate << EROFS << false;
    QTest::newRow("the disk fills midway") << Refusal::DiskFull << SpillNotice::Kind::CannotWrite << ENOSPC << true;
    QTest::newRow("the file size limit midway")
        << Refusal::FileSizeLimit << SpillNotice::Kind::CannotWrite << EFBIG << true;
}

// The scenario runs in a child, where QTest's checks would not reach the test's report. It returns
// a message for the first thing found wrong, or "ok".
void TextStoreSpillTest::refusedDiskLosesNoByteAndTellsOnce()
{
    QFETCH(Refusal, refusal);
    QFETCH(SpillNotice::Kind, kind);
    QFETCH(int, error);
    QFETCH(bool, spillsFirst);

    QTemporaryDir root;
    const QString base = root.path();
    const QString mounted = base + u"/mounted"_s;
    QVERIFY(QDir().mkpath(mounted));
    QFile file(base + u"/file"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const QString result = InChild([&]() -> QString {
        // Stays empty for NoDirectory, so that the pool looks for a place itself and meets the two
        // broken paths set below.
        QString directory;
        if (refusal == Refusal::NoDirectory) {
            // The cache where a file stands in the path, and the temporary directory too.
            qputenv("XDG_CACHE_HOME", QFile::encodeName(base + u"/file/cache"_s));
            qputenv("TMPDIR", QFile::encodeName(base + u"/file/tmp"_s));
        } else if (refusal == Refusal::ReadOnly) {
            if (!MountTmpfs(mounted, "size=1m", MS_RDONLY))
                return u"skip: no tmpfs of its own can be mounted here"_s;
            directory = mounted;
        } else if (refusal == Refusal::DiskFull) {
            if (!MountTmpfs(mounted, "size=1m", 0))
                return u"skip: no tmpfs of its own can be mounted here"_s;
            directory = mounted;
        } else {
            // As the program does where it starts: the write fails, the process goes on.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit is no multiple of a block. With blocks laid end to end from the start of
            // the file, the thirteenth finds room for 100 bytes only, so the pool meets a write
            // that fits in part.
            const rlimit limit{rlim_t(12 * Block + 100), RLIM_INFINITY};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return u"setrlimit failed"_s;
            directory = base;
        }

        BackgroundWriter writer;
        SpillPool pool({Block, directory, true, &writer});
        int notices = 0;
        std::optional<SpillNotice> notice;
        // Set before any store exists, so no notice can come unheard.
        pool.setNoticeHandler([&](const SpillNotice &raised) {
            ++notices;
            notice = raised;
        });
        QRandomGenerator random(11);
        std::vector<TextStore> stores;
        stores.emplace_back(pool);
        stores.emplace_back(pool);
        std::vector<QByteArray> models(2);
        qint64 writesBeforeRefusal = -1;
        // Pieces average half a block, so 400 steps bring some 200 blocks, far past the 12 that
        // the file size limit leaves room for.
        for (int step = 0; step < 400; ++step) {
            const std::size_t which = std::size_t(random.bounded(2));
            const QByteArray piece = RandomText(random, random.bounded(int(Block)));
            // Every fifth step edits in place, so blocks already written are changed and read back
            // around the refusal too. An empty model has no position to draw.
            if (step % 5 == 4 && models[which].size() > 0) {
                const qsizetype position = random.bounded(int(models[which].size()));
                stores[which].replace(position, 100, piece);
                models[which].replace(position, 100, piece);
            } else {
                stores[which].append(piece);
                models[which].append(piece);
            }
            // Noted once, at the first step that ends with a notice raised; -1 stands for not yet.
            if (notices > 0 && writesBeforeRefusal < 0)
                writesBeforeRefusal = pool.stats().writes;
        }
        pool.settle();
        for (std::size_t k = 0; k < stores.size(); ++k) {
            const QString difference = Difference(stores[k], models[k]);
            if (!difference.isEmpty())
                return u"store %1: %2"_s.arg(k).arg(difference);
        }
        const SpillStats stats = pool.stats();
        if (notices != 1)
            return u"%1 notices"_s.arg(notices);
        if (notice->kind != kind || notice->error != error)
            return u"notice of kind %1, error %2 (%3)"_s.arg(int(notice->kind)).arg(notice->error).arg(notice->detail);
        // The notice needs at least two lines, the last with the word "memoria", and a detail that
        // is not empty.
        if (notice->lines.size() < 2 || !notice->lines.last().contains(u"memoria"_s) || notice->detail.isEmpty())
            return u"notice: "_s + notice->lines.join(u'|') + u" / "_s + notice->detail;
        if (stats.writable || stats.unwritable < 10 * Block)
            return u"after the refusal: writable %1, %2 bytes kept in memory"_s.arg(stats.writable)
                .arg(stats.unwritable);
        // Where the file could not be created, no block may count as written. Where the disk
        // refused midway, some must have been written before, and some read back: those in the
        // file stay readable after the refusal.
        if (spillsFirst != (writesBeforeRefusal > 0) || (spillsFirst && stats.reads == 0))
            return u"%1 blocks written before the refusal, %2 read back"_s.arg(writesBeforeRefusal).arg(stats.reads);
        return u"ok"_s;
    });
    // The 6 characters dropped are the "skip: " in front of the reason.
    if (result.startsWith(u"skip: "))
        QSKIP(qPrintable(result.mid(6)));
    QCOMPARE(result, u"ok"_s);
}

void TextStoreSpillTest::unreadableBlocksAreToldAndTheRestGoesOn()
{
    QTemporaryDir root;
    BackgroundWriter writer;
    SpillPool pool({0, root.path(), true, &writer});
    std::vector<SpillNotice> notices;
    pool.setNoticeHandler([&](const SpillNotice &notice) { notices.push_back(notice); });
    TextStore damaged(pool);
    damaged.assign(QByteArray(4 * Block, 'a'));
    TextStore other(pool);
    other.assign(QByteArray(1000, 'b'));
    pool.settle();
    // The damaged store has three blocks in the file and its tail in memory. The other store's
    // 1000 bytes are all tail and add nothing.
    QCOMPARE(pool.stats().inFile, 3 * Block);

    // The file cut short under the pool, as a failing disk would leave it: the three
    // blocks of the store in it cannot be read back.
    const QStringList open = OpenFilesUnder(::getpid(), root.path());
    QCOMPARE(open.size(), 1);
    QCOMPARE(::truncate(QFile::encodeName(open.first()).constData(), 0), 0);

    // One block brought back into memory, then the rest read around the cache: each
    // stands as its length of "?", the tail in memory as it was.
    QCOMPARE(damaged.at(Block + 5), quint8('?'));
    // The lost blocks keep their length, so the text is still 4 blocks long and every position
    // after them stays valid.
    const QByteArray read = damaged.bytes();
    QVERIFY(read == QByteArray(3 * Block, '?') + QByteArray(Block, 'a'));
    QCOMPARE(notices.size(), std::size_t(1));
    QCOMPARE(notices[0].kind, SpillNotice::Kind::CannotRead);
    // A read past the end of a file gives 0 bytes and sets no errno, so the pool has to name the
    // error itself: EIO.
    QCOMPARE(notices[0].error, EIO);
    QVERIFY2(notices[0].detail.startsWith(root.path() + u": "_s), qPrintable(notices[0].detail));
    QVERIFY(notices[0].lines.join(u' ').contains(u"file di appoggio"_s));
    // This counts blocks, not bytes.
    QCOMPARE(pool.stats().lost, qint64(3));

    // Told once; the other store, and edits of the damaged one, go on.
    QVERIFY(damaged.bytes() == read);
    // Two blocks more make the other store spill after the file was cut, so the pool must still be
    // able to write to it and read back.
    other.append(QByteArray(2 * Block, 'c'));
    pool.settle();
    QVERIFY(other.bytes() == QByteArray(1000, 'b') + QByteArray(2 * Block, 'c'));
    // Replaces the first lost block whole, which leaves two blocks of "?" between the "x" and the
    // old tail.
    damaged.replace(0, Block, "x");
    damaged.append("y");
    QVERIFY(damaged.bytes() == "x" + QByteArray(2 * Block, '?') + QByteArray(Block, 'a') + "y");
    QCOMPARE(notices.size(), std::size_t(1));
    // The notice went to the handler, and none stays behind in the pool.
    QVERIFY(!pool.notice());
}

void TextStoreSpillTest::writerThatDoesNotAnswerHoldsNothingUp_data()
{
    QTest::addColumn<bool>("fileMadeFirst");
    QTest::newRow("held before the file is made") << false;
    QTest::newRow("held with blocks in the file") << true;
}

void TextStoreSpillTest::writerThatDoesNotAnswerHoldsNothingUp()
{
    QFETCH(bool, fileMadeFirst);
    // Given to the pool as its last option. Past this many bytes behind, the test expects the pool
    // to tell that the disk does not keep up.
    constexpr qint64 BehindLimit = 8 * Block;
    BackgroundWriter writer;
    SpillPool pool({2 * Block, scratch_.path(), true, &writer, BehindLimit});
    std::vector<SpillNotice> notices;
    pool.setNoticeHandler([&](const SpillNotice &notice) { notices.push_back(notice); });
    QRandomGenerator random(23);
    TextStore received(pool);
    TextStore other(pool);
    QByteArray receivedModel;
    QByteArray otherModel = RandomText(random, 6 * Block);
    other.assign(otherModel);
    // In the other row the writer is held without this wait, so the file may not exist yet when
    // the blocks come.
    if (fileMadeFirst) {
        pool.settle();
        QVERIFY(pool.stats().inFile > 0);
    }

    HeldWriter held(writer);
    held.hold();
    // Far past the budget and the limit: nothing of it may wait for the writer.
    for (int k = 0; k < 40; ++k) {
        // The pieces are 100 down to 61 bytes short of a block, so their ends drift across the
        // block boundaries. All 40 come to 3220 bytes less than 40 blocks, against a budget of 2
        // and a limit of 8.
        const QByteArray piece = RandomText(random, Block - 100 + k);
        received.append(piece);
        receivedModel.append(piece);
        // True at 7, 15, 23, 31 and 39, so the edits fall among appends that are still waiting.
        if (k % 8 == 7) {
            // A change to blocks on their way, and to one in the file.
            received.replace(receivedModel.size() / 3, 50, "typed");
            receivedModel.replace(receivedModel.size() / 3, 50, "typed");
            other.replace(10, 3, "\r\n");
            otherModel.replace(10, 3, "\r\n");
        }
    }
    // Compared while the writer is still held: each byte must come from memory, or from the file
    // without the writer's help.
    QCOMPARE(Difference(received, receivedModel), QString());
    QCOMPARE(Difference(other, otherModel), QString());
    // A Send empties the received fields: their blocks go, on their way or not.
    other.assign({});
    otherModel.clear();
    QVERIFY2(!held.gaveUp(), "the pool waited for a writer that does not answer");

    SpillStats stats = pool.stats();
    QVERIFY2(stats.behind > BehindLimit, qPrintable(QString::number(stats.behind)));
    // The sum is five and a half blocks, whatever the amount received: what is handed to the
    // writer is bounded, and the rest counts as behind.
    QVERIFY(stats.inFlight <= 2 * Block / 4 + 4 * Block + Block);
    QCOMPARE(notices.size(), std::size_t(1));
    QCOMPARE(notices.front().kind, SpillNotice::Kind::DiskBehind);
    QVERIFY(notices.front().lines.join(u' ').contains(u"memoria"_s));

    // The disk answers again: the blocks that waited go, and memory is what the budget allows.
    held.release();
    // Settling comes after the release, since it waits for the writer's work to be done.
    pool.settle();
    QCOMPARE(Difference(received, receivedModel), QString());
    stats = pool.stats();
    QCOMPARE(stats.behind, qint64(0));
    // The budget of 2 blocks, the tails of the two stores and the block read last: 5 blocks.
    QVERIFY(stats.resident <= 2 * Block + 3 * Block);
    QVERIFY(stats.writable);
    QVERIFY(stats.writes > 0);

    // Behind again: told once is enough.
    held.hold();
    // Another 40 blocks pass the limit a second time, which the check on behind confirms, yet the
    // count of notices has to stay at 1.
    for (int k = 0; k < 40; ++k) {
        const QByteArray piece = RandomText(random, Block);
        received.append(piece);
        receivedModel.append(piece);
    }
    QVERIFY(!held.gaveUp());
    QVERIFY(pool.stats().behind > BehindLimit);
    QCOMPARE(notices.size(), std::size_t(1));
    // Released before the last settle, which would otherwise wait for a writer that does not
    // answer.
    held.release();
    pool.settle();
    QCOMPARE(Difference(received, receivedModel), QString());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TextStoreSpillTest)
#include "textstore_spill_test.moc"
