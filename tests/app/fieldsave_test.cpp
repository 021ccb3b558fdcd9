// "Salva con nome…" from a field's context menu: the window's file dialog asks for the
// file, the field's exact bytes go there on the program's writer, and a failure is told
// through the window's Attention, in Italian, with the file and the system's reason.

#include "app/mainwindow.h"
#include "app/program.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/textfield.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Runs `step` on every turn of the event loop until it says it is done: the way a test
// answers the menu and the dialog while they run their own loops.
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

// The field's context menu: its labels, and "Salva con nome…" chosen; the file dialog
// then answered with `target`. Gives the labels and the dialog's title.
QStringList SaveThroughTheMenu(TextField &field, const QString &target)
{
    QStringList labels;
    enum { Menu, Dialog, Done } stage = Menu;
    Answerer answer([&] {
        if (stage == Menu) {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return false;
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    labels << action->text();
                if (action->text() == u"Salva con nome…"_s)
                    menu->setActiveAction(action);
            }
            // Chosen from a turn of its own: the dialog it opens runs its own loop, in
            // which this answerer's timer must still fire.
            QTimer::singleShot(0, menu, [menu] { QTest::keyClick(menu, Qt::Key_Return); });
            stage = Dialog;
            return false;
        }
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return false;
        labels << dialog->windowTitle();
        // Typed as a person would, whole: the dialog takes an absolute path as it is,
        // whatever folder it shows.
        auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        if (!name)
            return false;
        name->setText(target);
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); });
        stage = Done;
        return true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field.viewport(), &event);
    if (!QTest::qWaitFor([&] { return stage == Done; }))
        labels << u"(no dialog)"_s;
    return labels;
}

// A field's text large enough that its save takes many of the writer's turns.
QByteArray FortyMegabytes()
{
    QByteArray bytes;
    while (bytes.size() < 40'000'000)
        bytes += AllBytes().repeated(4096);
    return bytes;
}

} // namespace

class FieldSaveTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void initTestCase() { QVERIFY(folder.isValid()); }

    void savedFromTheContextMenu()
    {
        RecordingAttention attention;
        const auto window = ShowWindow(attention, {}, TestWrites::OnWriter);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const WindowWriter writer(*window, window.writer());
        TextField &field = *window->controls().Text_debug;
        const QByteArray bytes = AllBytes() + "\r\nend\r\n"_ba;
        field.setBytes(bytes);
        field.setSelection(3, 4);
        const QString target = folder.filePath(u"menu.txt"_s);

        const QStringList seen = SaveThroughTheMenu(field, target);
        QCOMPARE(seen,
                 (QStringList{u"Copia"_s, u"Seleziona tutto"_s, u"Salva con nome…"_s, u"Registra su file…"_s,
                              u"Salva con nome"_s}));
        QTRY_COMPARE(Contents(target), bytes);
        // Nothing in the field changed, nothing was told.
        QCOMPARE(field.bytes(), bytes);
        QCOMPARE(field.selectionStart(), 3);
        QCOMPARE(field.selectionLength(), 4);
        QCOMPARE(attention.shown.size(), 0);
    }

    void theEndOfTheProgramFinishesTheSave()
    {
        RecordingAttention attention;
        const auto window = ShowWindow(attention, {}, TestWrites::OnWriter);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QByteArray bytes = FortyMegabytes();
        window->controls().Txt_RX_A->setBytes(bytes);
        const QString target = folder.filePath(u"at-the-end.bin"_s);
        {
            const WindowWriter writer(*window, window.writer());
            SaveThroughTheMenu(*window->controls().Txt_RX_A, target);
            // The program ends at once: the writer's end waits for the file.
        }
        QVERIFY(Contents(target) == bytes);
    }

    // The end of the program with a save going and a disk that is slow or has stopped
    // (the writer held inside a write): after a signal the end waits for the disk no
    // longer than its second and names the save; after the close box it waits as long as
    // the writer goes on, until a signal comes. A save given up on leaves nothing in its
    // folder.
    void theEndOfTheProgramWithADiskThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("diskStops"); // else it is only slow
        QTest::addColumn<int>("signalAfterMs"); // -1: none, the close box
        QTest::newRow("a signal, the disk stopped") << true << 0;
        QTest::newRow("the close box, the disk slow for 1.6 s") << false << -1;
        QTest::newRow("the close box, the disk stopped, then a signal") << true << 300;
    }

    void theEndOfTheProgramWithADiskThatDoesNotAnswer()
    {
        QFETCH(bool, diskStops);
        QFETCH(int, signalAfterMs);
        using Clock = WindowWriter::Clock;
        RecordingAttention attention;
        const auto window = ShowWindow(attention, {}, TestWrites::OnWriter);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QByteArray bytes = FortyMegabytes();
        window->controls().Txt_RX_A->setBytes(bytes);
        QTemporaryDir place;
        QVERIFY(place.isValid());
        const QString target = place.filePath(u"held.bin"_s);

        WindowWriter writer(*window, window.writer());
        // Declared after the writer, so that the disk answers again before the writer's
        // end waits for it, whatever the test's outcome.
        struct Disk
        {
            std::promise<void> answers;
            ~Disk() { answers.set_value(); }
        } disk;
        SaveThroughTheMenu(*window->controls().Txt_RX_A, target);
        if (!diskStops) {
            for (int task = 0; task < 4; ++task)
                window.writer().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
        } else {
            window.writer().post([answers = disk.answers.get_future().share()] { answers.wait(); });
        }

        const Clock::time_point closed = Clock::now();
        const std::optional<Clock::time_point> signal = signalAfterMs < 0
            ? std::nullopt
            : std::optional(closed + std::chrono::milliseconds(signalAfterMs));
        const std::optional<WindowWriter::Lost> lost = writer.finishWithin([&]() -> std::optional<Clock::time_point> {
            if (signal && Clock::now() >= *signal)
                return signal;
            return std::nullopt;
        });
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
        qInfo("The end took %lld ms", static_cast<long long>(tookMs));

        if (!diskStops) {
            QVERIFY2(!lost, "the close box waits for a disk that goes on");
            QVERIFY(Contents(target) == bytes);
            return;
        }
        QVERIFY2(lost, "the end stops waiting for a disk that has stopped");
        QVERIFY(Clock::now() >= *signal + WindowWriter::SignalEndLimit);
        QCOMPARE(lost->saves, QStringList{target});
        QVERIFY(lost->recordings.empty());
        const QStringList lines = LostAtEndLines(*lost);
        QCOMPARE(lines,
                 (QStringList{u"quendal: salvataggio di %1 non finito: il file resta com'era prima."_s.arg(target),
                              u"quendal: il disco non risponde: il programma termina senza aspettarlo."_s}));
        // The save's file is unnamed until its commit: nothing is left to a process that
        // ends now.
        QCOMPARE(QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void failureIsToldThroughTheWindow()
    {
        RecordingAttention attention;
        const auto window = ShowWindow(attention, {}, TestWrites::OnWriter);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const WindowWriter writer(*window, window.writer());
        TextField &field = *window->controls().Text_debug;
        QByteArray bytes;
        while (bytes.size() < 256 * 1024)
            bytes += AllBytes();
        field.setBytes(bytes);
        // A folder the dialog can show, and a disk that is full after 64 KiB.
        QTemporaryDir place;
        QVERIFY(place.isValid());
        {
            QFile old(place.filePath(u"out.txt"_s));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents");
        }
        const QMap<QString, QByteArray> before = Listing(place.path());
        const QString target = place.filePath(u"new.txt"_s);
        {
            FileSizeLimit full(64 * 1024);
            SaveThroughTheMenu(field, target);
            QTRY_COMPARE(attention.shown.size(), 1);
        }
        const AttentionMessage &told = attention.shown.first();
        QCOMPARE(told.lines.size(), 2);
        QCOMPARE(told.lines.first(), u"Impossibile salvare il file!"_s);
        QVERIFY2(told.lines.last().startsWith(QDir::toNativeSeparators(target) + u": "_s),
                 qPrintable(told.lines.last()));
        // The system's own reason for the refused write, not a placeholder.
        QCOMPARE(told.lines.last(),
                 QDir::toNativeSeparators(target) + u": "_s + QString::fromLocal8Bit(std::strerror(EFBIG)));
        // No new file, nothing beside the old one; the field as it was.
        QCOMPARE(Listing(place.path()), before);
        QCOMPARE(field.bytes(), bytes);
    }
};

QTEST_MAIN(FieldSaveTest)
#include "fieldsave_test.moc"
