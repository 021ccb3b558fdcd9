// Qt's own texts in Italian once the program's start has loaded Qt's translations: the
// details button of the program's message box, the context menu of a selector's field,
// the buttons and labels of the file dialog.

#include "app/attentionbox.h"
#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/connection.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/widgets/shownwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The menu puts a shortcut after a tab in an action's text, so the part before the tab is kept:
// "&Copia\tCtrl+C" gives "&Copia". The ampersand of the mnemonic stays in, and separators are left
// out.
QStringList TextsOf(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *action : actions)
        if (!action->isSeparator())
            texts << action->text().section(u'\t', 0, 0);
    return texts;
}

} // namespace

class ItalianTest : public QObject
{
    Q_OBJECT

    RecordingAttention attention;
    // One window serves the whole class: built in initTestCase, after the translations are loaded,
    // and released in cleanupTestCase while the application still runs.
    ShownWindow window;

private slots:
    void initTestCase()
    {
        // Must come before the window: Qt's widgets fetch their texts as they are built, so a
        // catalogue loaded later would leave English ones. A failure here stops the tests that
        // follow.
        QVERIFY2(LoadQtItalianTranslations(), "Qt's Italian translations (qt6-translations-l10n) are installed");
        window = ShowWindow(attention);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanupTestCase() { window.reset(); }

    // Where Qt is not installed (the Windows zip), the catalogue comes from a folder beside
    // the program; one that has none makes the start say so.
    void translationsFromAFolderOfTheirOwn()
    {
        // Two separate folders: one stays without a catalogue, the other receives a copy of Qt's
        // own.
        QTemporaryDir empty, beside;
        QVERIFY(empty.isValid() && beside.isValid());
        QVERIFY(!LoadQtItalianTranslationsFrom({empty.path()}));
        const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_it.qm");
        QVERIFY(QFile::copy(catalogue, beside.filePath(QStringLiteral("qtbase_it.qm"))));
        // The folder without a catalogue comes first in the list, so success shows that the search
        // goes on to the next one.
        QVERIFY(LoadQtItalianTranslationsFrom({empty.path(), beside.path()}));
    }

    void detailsButtonOfTheMessageBox()
    {
        AttentionBox box(window.get());
        QStringList buttons;
        QTimer poll;
        // The box is modal and holds this method inside show(), so its buttons are read from a
        // timer that ticks while the box is open.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A tick may come before the box is up; the next one, 10 ms later, looks again.
            if (!shown)
                return;
            // Stopped before the click, so that no later tick collects the buttons twice.
            poll.stop();
            for (const QPushButton *button : shown->findChildren<QPushButton *>())
                buttons << button->text();
            shown->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        box.show(OpenFailureMessage(QStringLiteral("/dev/ttyUSB0: Permission denied")));
        QVERIFY2(buttons.contains(QStringLiteral("Mostra dettagli...")), qPrintable(buttons.join(u'|')));
        QVERIFY(!buttons.contains(QStringLiteral("Show Details...")));
    }

    void contextMenuOfASelectorField()
    {
        QLineEdit *field = window->controls().Combo2->lineEdit();
        // The caller owns the menu that createStandardContextMenu() returns, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        QCOMPARE(TextsOf(menu->actions()),
                 (QStringList{u"Ann&ulla"_s, u"&Rifai"_s, u"&Taglia"_s, u"&Copia"_s, u"&Incolla"_s, u"Elimina"_s,
                              u"Seleziona tutto"_s}));
    }

    void fileDialog()
    {
        QFileDialog dialog(window.get());
        // A native dialog would have no Qt buttons and labels to search; Qt's own has them as
        // children even though it is never shown here.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QStringList texts;
        for (const QPushButton *button : dialog.findChildren<QPushButton *>())
            texts << button->text();
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts << label->text();
        for (const char *italian : {"&Salva", "Annulla", "Cerca in:", "&Nome del file:", "File di tipo:"})
            QVERIFY2(texts.contains(QString::fromUtf8(italian)), qPrintable(texts.join(u'|')));
    }
};

QTEST_MAIN(ItalianTest)
#include "italian_test.moc"
