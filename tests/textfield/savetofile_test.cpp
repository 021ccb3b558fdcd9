// "Salva con nome…": the writer gives a file exactly the field's bytes (every code, CR LF
// as stored) and, when the target cannot be written, says why and leaves the place as it
// was; from the field's context menu, through the file dialog, to the file or to the box.

#include "textfield/savetofile.h"
#include "textfield/spillpool.h"
#include "textfield/textfield.h"
#include "textfield/textstore.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray AllCodes()
{
    QByteArray bytes;
    for (int code = 0; code < 256; ++code)
        bytes.append(char(code));
    return bytes;
}

// The process's resident memory, from /proc.
qint64 ResidentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every entry under `folder`, with its contents: what a failed save must leave alone.
QMap<QString, QByteArray> Listing(const QString &folder)
{
    QMap<QString, QByteArray> listing;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        listing.insert(path, entries.fileInfo().isFile() ? Contents(path) : QByteArray("(folder)"));
    }
    return listing;
}

// A file size limit for this process while it lives: writes beyond it fail (EFBIG).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// Runs `step` on every turn of the event loop until it says it is done: the way a test
// answers the menu, the dialog and the box while they run their own loops.
class Answerer : public QObject
{
public:
    explicit Answerer(std::function<bool()> step) : step_(std::move(step))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (step_())
                timer_.stop();
        });
        timer_.start(10);
    }

private:
    std::function<bool()> step_;
    QTimer timer_;
};

} // namespace

class SaveToFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    QString path(const QString &name) const { return folder.filePath(name); }

    // The field's context menu: its labels, and "Salva con nome…" chosen; the file dialog
    // then answered with `target`, and, when `box` is given, the box that follows shown to
    // it and dismissed.
    QStringList saveThroughTheMenu(TextField &field, const QString &target,
                                   const std::function<void(QMessageBox &)> &box = {})
    {
        QStringList labels;
        enum { Menu, Dialog, Box, Done } stage = Menu;
        Answerer answer([&] {
            if (stage == Menu) {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return false;
                for (QAction *action : menu->actions())
                    if (!action->isSeparator())
                        labels << action->text();
                menu->setActiveAction(menu->actions().constLast());
                // Chosen from a turn of its own: the dialog it opens runs its own loop, in
                // which this answerer's timer must still fire.
                QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_Return); });
                stage = Dialog;
                return false;
            }
            if (stage == Dialog) {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!dialog)
                    return false;
                labels << dialog->windowTitle();
                // Typed as a person would, whole: the dialog takes an absolute path as it
                // is, whatever folder it shows. Accepted from a turn of its own, so that a
                // box it opens does not run inside this answerer.
                auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
                if (!name)
                    return false;
                name->setText(target);
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
                stage = Box;
                return !box;
            }
            auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!shown)
                return false;
            box(*shown);
            shown->button(QMessageBox::Ok)->click();
            stage = Done;
            return true;
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(field.viewport(), &event);
        // The box comes from the event loop once the write has failed.
        if (box && !QTest::qWaitFor([&] { return stage == Done; }))
            labels << u"(no box)"_s;
        return labels;
    }

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void writesTheExactBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("every code") << AllCodes() << QByteArray();
        QTest::newRow("CR LF as stored, a lone CR and LF too") << "one\r\ntwo\rthree\nfour\r\n"_ba << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
        QTest::newRow("a longer file replaced whole") << "short"_ba << QByteArray(10000, 'x');
    }

    void writesTheExactBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, before);
        // The bytes as a field holds them.
        TextField field(TextField::Lines::Multi);
        field.setBytes(bytes);
        QCOMPARE(field.bytes(), bytes);
        const QString target = path(u"exact.bin"_s);
        QFile::remove(target);
        if (!before.isEmpty())
            Write(target, before);

        QCOMPARE(SaveBytesToFile(field.bytes(), target), std::optional<QString>());
        QCOMPARE(Contents(target), bytes);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"exact.bin"_s});
    }

    void failingTargetsLeaveThePlaceAsItWas_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("sizeLimit");
        QTest::newRow("missing folder") << u"missing/out.txt"_s << 0;
        QTest::newRow("a file in place of the folder") << u"plain.txt/out.txt"_s << 0;
        QTest::newRow("a folder in place of the file") << u"folder"_s << 0;
        QTest::newRow("read-only folder") << u"readonly/out.txt"_s << 0;
        QTest::newRow("disk full halfway, old file kept") << u"old.txt"_s << 65536;
    }

    void failingTargetsLeaveThePlaceAsItWas()
    {
        QFETCH(QString, target);
        QFETCH(int, sizeLimit);
        QTemporaryDir place;
        QVERIFY(place.isValid());
        Write(place.filePath(u"plain.txt"_s), "plain");
        Write(place.filePath(u"old.txt"_s), "old contents");
        QVERIFY(QDir(place.path()).mkdir(u"folder"_s));
        QVERIFY(QDir(place.path()).mkdir(u"readonly"_s));
        QFile::setPermissions(place.filePath(u"readonly"_s), QFile::ReadOwner | QFile::ExeOwner);
        if (target.startsWith(u"readonly"_s) && ::geteuid() == 0)
            QSKIP("root writes into a read-only folder");
        const QMap<QString, QByteArray> before = Listing(place.path());

        std::optional<QString> failure;
        {
            std::optional<FileSizeLimit> limit;
            if (sizeLimit > 0)
                limit.emplace(rlim_t(sizeLimit));
            failure = SaveBytesToFile(QByteArray(1 << 20, 'n'), place.filePath(target));
        }
        QFile::setPermissions(place.filePath(u"readonly"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QVERIFY(failure.has_value());
        QVERIFY2(!failure->isEmpty(), "the reason is told");
        QCOMPARE(Listing(place.path()), before);
    }

    void savedAsTheFieldWasWhenAsked_data()
    {
        QTest::addColumn<int>("edit");
        QTest::newRow("appended to") << 0;
        QTest::newRow("typed into the middle") << 1;
        QTest::newRow("given a new text") << 2;
    }

    void savedAsTheFieldWasWhenAsked()
    {
        QFETCH(int, edit);
        // Several blocks of every code, the last one not full.
        TextField field(TextField::Lines::Multi);
        QByteArray bytes;
        while (bytes.size() < 3 * TextStore::BlockSize + 100)
            bytes += AllCodes();
        field.setBytes(bytes);
        const QString target = path(u"asked.bin"_s);
        std::optional<std::optional<QString>> outcome;
        SaveFieldTo(field, target, [&](const std::optional<QString> &failure) { outcome = failure; });

        // The window goes on while the file is written.
        if (edit == 0) {
            field.appendBytes("more");
        } else if (edit == 1) {
            field.show();
            field.setFocus();
            field.setCursorPosition(70000);
            QTest::keyClicks(&field, u"typed"_s);
        } else {
            field.setBytes("new");
        }
        QVERIFY(field.bytes() != bytes);
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(*outcome, std::optional<QString>());
        QCOMPARE(Contents(target), bytes);
    }

    void savedWithinTheFieldsShareOfMemory_data()
    {
        QTest::addColumn<bool>("endAtOnce");
        QTest::newRow("between the window's events") << false;
        QTest::newRow("the program ends at once") << true;
    }

    void savedWithinTheFieldsShareOfMemory()
    {
        QFETCH(bool, endAtOnce);
        // A field of 120 MB, and room in memory for 4 blocks of it: most of it is in the
        // fields' file when the save starts.
        SpillPool &pool = SpillPool::shared();
        const qint64 budget = pool.budget();
        const auto restore = qScopeGuard([&] { pool.setBudget(budget); });
        pool.setBudget(4 * TextStore::BlockSize);
        TextField field(TextField::Lines::Multi);
        QByteArray bytes;
        const QByteArray codes = AllCodes().repeated(4096);
        while (bytes.size() < 120'000'000)
            bytes += codes;
        field.setBytes(bytes);
        const qint64 residentBefore = ResidentBytes();
        const QString target = path(u"large.bin"_s);
        std::optional<std::optional<QString>> outcome;
        SaveFieldTo(field, target, [&](const std::optional<QString> &failure) { outcome = failure; });

        if (endAtOnce) {
            // Written whole before it returns; the outcome still comes from the event loop.
            WaitForSaves();
            QVERIFY(Contents(target) == bytes);
            QTRY_VERIFY(outcome.has_value());
            QCOMPARE(*outcome, std::optional<QString>());
        } else {
            // The window goes on meanwhile, and the field changes under the save.
            field.appendBytes("more");
            qint64 most = 0;
            qint64 mostResident = 0;
            while (!outcome) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                most = std::max(most, pool.stats().resident);
                mostResident = std::max(mostResident, ResidentBytes());
                if (field.length() > 100)
                    field.setBytes("new");
            }
            QCOMPARE(*outcome, std::optional<QString>());
            // In the pool: the budget, the tails of the program's stores and the block read
            // last. Beside it: what waits for the writer. No copy of the field.
            QVERIFY2(most <= 8 * TextStore::BlockSize, qPrintable(QString::number(most)));
#if !defined(__SANITIZE_ADDRESS__) // whose allocator keeps what is freed for a while
            QVERIFY2(mostResident - residentBefore < 40'000'000,
                     qPrintable(u"%1 MB more"_s.arg(double(mostResident - residentBefore) / 1e6)));
#endif
        }
        QVERIFY(Contents(target) == bytes);
    }

    void savedFromTheContextMenu()
    {
        QWidget window;
        window.resize(320, 160);
        TextField field(TextField::Lines::Multi, &window);
        field.setGeometry(10, 10, 300, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QByteArray bytes = AllCodes() + "\r\nend\r\n"_ba;
        field.setBytes(bytes);
        field.setSelection(3, 4);
        const QString target = path(u"menu.txt"_s);

        const QStringList seen = saveThroughTheMenu(field, target);
        QCOMPARE(seen, (QStringList{u"Annulla"_s, u"Ripeti"_s, u"Taglia"_s, u"Copia"_s, u"Incolla"_s,
                                    u"Seleziona tutto"_s, u"Salva con nome…"_s, u"Salva con nome"_s}));
        WaitForSaves();
        QCOMPARE(Contents(target), bytes);
        // Nothing in the field changed.
        QCOMPARE(field.bytes(), bytes);
        QCOMPARE(field.selectionStart(), 3);
        QCOMPARE(field.selectionLength(), 4);
    }

    void failureFromTheContextMenuIsToldInABox()
    {
        QWidget window;
        window.resize(320, 160);
        TextField field(TextField::Lines::Multi, &window);
        field.setGeometry(10, 10, 300, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QByteArray bytes;
        while (bytes.size() < 256 * 1024)
            bytes += AllCodes();
        field.setBytes(bytes);
        // A folder the dialog can show, and a disk that is full after 64 KiB.
        QTemporaryDir place;
        QVERIFY(place.isValid());
        Write(place.filePath(u"out.txt"_s), "old contents");
        const QMap<QString, QByteArray> before = Listing(place.path());
        const QString target = place.filePath(u"new.txt"_s);
        struct Seen
        {
            QString title, text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QWidget *parent = nullptr;
        } seen;
        {
            FileSizeLimit full(64 * 1024);
            saveThroughTheMenu(field, target, [&](QMessageBox &box) {
                seen = {box.windowTitle(), box.text(), box.icon(), box.parentWidget()};
            });
        }
        QCOMPARE(seen.title, u"Attenzione"_s);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.parent, &window);
        QVERIFY2(seen.text.startsWith(u"Impossibile salvare il file!\n"_s + QDir::toNativeSeparators(target) + u": "_s),
                 qPrintable(seen.text));
        // No new file, nothing beside the old one; the field as it was.
        QCOMPARE(Listing(place.path()), before);
        QCOMPARE(field.bytes(), bytes);
    }
};

QTEST_MAIN(SaveToFileTest)
#include "savetofile_test.moc"
