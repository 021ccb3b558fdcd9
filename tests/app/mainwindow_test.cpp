// The window at start: every control's kind, place, text, tooltip, visibility, enabled
// state and focus order; the selectors' entries; the decoder panel's place.

#include "app/mainwindow.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/textfield.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// Checks the state in which the window opens, and a few first reactions to keys and clicks. Qt
// Test runs init before and cleanup after each test function and each data row, so the tests work
// on a fresh window and may run in any order. The two table-driven tests take their rows from the
// function of the same name ending in _data and find their controls by object name. The others
// reach the controls through window->controls(). Changing a control's place, text, parent or tab
// position in the window means changing the matching expectation here.
class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        window = ShowWindow(attention);
        // Focus and mouse tests need a window that is really on screen. If the wait times out,
        // QVERIFY fails in init and Qt Test skips the test function for that run.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Destroys the window here, so that focus, typed text or an open panel cannot leak into the
    // next test.
    void cleanup() { window.reset(); }

    void windowItself()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Quendal"));
        QCOMPARE(window->size(), QSize(404, 544));
        // Equal minimum and maximum sizes are what make the window impossible to resize. The size
        // checked above is then the only one it can have.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // The exact comparison also catches any flag added by accident. The three checks before it
        // only make the commonest failures easier to read.
        QCOMPARE(flags,
                 Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                     | Qt::MSWindowsFixedSizeDialogHint);
        QCOMPARE(window->palette().color(QPalette::Window), QColor(0, 128, 128));
        QVERIFY(!window->controls().Timer1->isActive());
        QCOMPARE(window->controls().Timer1->interval(), 10);
        // A QTimer is coarse unless told otherwise, and a coarse one may drift by some percent of
        // its interval, so the precise type has to be set explicitly.
        QCOMPARE(window->controls().Timer1->timerType(), Qt::PreciseTimer);
        QVERIFY(window->sequencer.StepReady);
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        // The object name of the direct parent, not of some outer ancestor.
        QTest::addColumn<QString>("container");
        // Relative to the container, as geometry() gives it. Text4 at (64, 16) in Frame4, itself
        // at (288, 400), therefore lies at (352, 416) in the window.
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");

        // Plain C strings keep the table a simple brace-initialised aggregate; the loop below
        // turns them into the QString columns.
        struct Row
        {
            const char *name, *kind, *container;
            QRect place;
            const char *text, *toolTip;
            bool shown, enabled;
        };
        // Label7 and Label6 share one place, as do cmdConnect and CmdClose, and only the first of
        // each pair is shown at start. The controls inside Frame4 are listed as not shown because
        // their container is hidden.
        const Row rows[] = {
            {"Frame22", "QGroupBox", "MainWindow", {0, 0, 201, 73}, "https://quendal.example.org", "", true, true},
            {"Frame1", "QGroupBox", "MainWindow", {208, 0, 193, 145}, "Impostazioni", "", true, true},
            {"Frame3", "QGroupBox", "MainWindow", {0, 80, 201, 65}, "Comandi", "", true, true},
            {"Txt_TX", "TextField", "MainWindow", {8, 152, 249, 41}, "", "ASCII CODING IN DECIMAL VALUE", true, true},
            {"Txt_TX_A", "TextField", "MainWindow", {256, 152, 145, 41}, "", "CHARACTER CODING", true, true},
            {"Cmd_Send", "QPushButton", "MainWindow", {8, 192, 393, 17}, "Send", "", true, true},
            {"Txt_TX_1", "TextField", "MainWindow", {8, 208, 249, 41}, "", "ASCII CODING IN DECIMAL VALUE", true, true},
            {"Txt_TX_A_1", "TextField", "MainWindow", {256, 208, 145, 41}, "", "LETTER CODING", true, true},
            {"Cmd_Send_1", "QPushButton", "MainWindow", {8, 248, 393, 17}, "Send", "", true, true},
            {"Frame6", "QGroupBox", "MainWindow", {8, 264, 393, 65}, "Complex Sending", "", true, true},
            {"Txt_RX", "TextField", "MainWindow", {8, 336, 249, 41}, "", "", true, true},
            {"Txt_RX_A", "TextField", "MainWindow", {256, 336, 145, 41}, "", "", true, true},
            {"Command1", "QPushButton", "MainWindow", {288, 384, 113, 17}, "Ascii decoder", "", true, true},
            {"Frame2", "QGroupBox", "MainWindow", {0, 400, 401, 89}, "Status bar", "", true, true},
            {"Frame4", "QGroupBox", "MainWindow", {288, 400, 113, 89}, "Codifica Ascii", "", false, true},
            {"Frame5", "QGroupBox", "MainWindow", {0, 488, 401, 49}, "Importante", "", true, true},
            {"Picture2", "QLabel", "Frame22", {32, 24, 145, 33}, "", "https://quendal.example.org", true, true},
            {"Label7", "QLabel", "Frame3", {8, 24, 81, 25}, "APRI CONNESSIONE:", "", true, true},
            {"Label6", "QLabel", "Frame3", {8, 24, 81, 25}, "CHIUDI CONNESSIONE:", "", false, true},
            {"cmdConnect", "QPushButton", "Frame3", {96, 16, 57, 41}, "", "", true, true},
            {"CmdClose", "QPushButton", "Frame3", {96, 16, 57, 41}, "", "", false, true},
            {"ShpGo", "QLabel", "Frame3", {160, 24, 33, 33}, "", "", false, true},
            {"Label1", "QLabel", "Frame1", {8, 16, 73, 17}, "PORTA COM:", "", true, true},
            {"Combo1", "QComboBox", "Frame1", {136, 16, 33, 21}, "1", "", true, true},
            {"Label8", "QLabel", "Frame1", {8, 40, 97, 17}, "BOUND RATE: ", "", true, true},
            {"Combo2", "QComboBox", "Frame1", {104, 40, 65, 21}, "9600", "", true, true},
            {"Label10", "QLabel", "Frame1", {8, 64, 89, 17}, "N° BIT:", "", true, true},
            {"Combo4", "QComboBox", "Frame1", {136, 64, 33, 21}, "8", "", true, true},
            {"Label3", "QLabel", "Frame1", {8, 88, 89, 17}, "PARITY:", "", true, true},
            {"Combo3", "QComboBox", "Frame1", {136, 88, 33, 21}, "E", "", true, true},
            {"Label11", "QLabel", "Frame1", {8, 112, 89, 17}, "STOP BIT", "", true, true},
            {"Combo5", "QComboBox", "Frame1", {136, 112, 33, 21}, "1", "", true, true},
            {"Txt_tmp_12", "TextField", "Frame6", {24, 16, 57, 19}, "200", "Time between msg 1,2", true, true},
            {"Label2", "QLabel", "Frame6", {80, 16, 33, 17}, "msec", "", true, true},
            {"Txt_repetitive", "TextField", "Frame6", {24, 40, 57, 19}, "1", "Number ripetitive sending", true, true},
            {"Txt_tmp_rep", "TextField", "Frame6", {120, 40, 57, 19}, "200", "Time between the repetition", true, true},
            {"Label4", "QLabel", "Frame6", {176, 40, 33, 17}, "msec", "", true, true},
            {"Cmd_start_send", "QPushButton", "Frame6", {328, 16, 57, 41}, "Start Send", "", true, true},
            {"Txt_Timer", "TextField", "Frame6", {264, 24, 57, 19}, "", "Execution Timer", true, false},
            {"Label12", "QLabel", "Frame4", {8, 24, 49, 17}, "LETTER", "", false, true},
            {"Text4", "TextField", "Frame4", {64, 16, 41, 25}, "", "", false, true},
            {"Label13", "QLabel", "Frame4", {8, 56, 41, 17}, "ASCII", "", false, true},
            {"Text3", "TextField", "Frame4", {64, 48, 41, 25}, "", "", false, true},
            {"Label5", "QLabel", "Frame2", {8, 16, 385, 17}, "", "", true, true},
            {"Text_debug", "TextField", "Frame2", {8, 32, 385, 51}, "", "Trasmissione dati nella seriale", true, true},
            {"Label9",
             "QLabel",
             "Frame5",
             {8, 16, 369, 25},
             "Nessuna garanzia: usi il programma a suo rischio.  No warranty: use this program at your own risk.",
             "",
             true,
             true},
        };
        // The control's name doubles as the row's name, so a failure says which control is wrong.
        // The text is read as UTF-8 because of the degree sign in "N° BIT:", which Latin-1 would
        // turn into two characters.
        for (const Row &row : rows)
            QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.kind)
                                    << QString::fromLatin1(row.container) << row.place << QString::fromUtf8(row.text)
                                    << QString::fromLatin1(row.toolTip) << row.shown << row.enabled;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, container);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);

        // The search goes through all levels below the window, so controls inside the frames are
        // found as well. The check after it ends the test before a null pointer can be used.
        auto *control = window->findChild<QWidget *>(name);
        QVERIFY2(control, qPrintable(name));
        // className() gives the nearest class that declares Q_OBJECT. Combo1, which
        // portselector_test.cpp casts to PortSelector, matches "QComboBox" only as long as
        // PortSelector has no Q_OBJECT of its own.
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
        QCOMPARE(control->parentWidget()->objectName(), container);
        QCOMPARE(control->geometry(), place);
        QCOMPARE(control->toolTip(), toolTip);
        // isVisibleTo() looks at the hidden state of the control and of its parents up to the
        // window, so a child of a hidden frame counts as not shown.
        QCOMPARE(control->isVisibleTo(window.get()), shown);
        QCOMPARE(control->isEnabled(), enabled);
        // Each class keeps its text under a different property: a group box in its title, a
        // selector in its current text. A row of a new kind needs a branch of its own here to have
        // its text compared.
        if (auto *box = qobject_cast<QGroupBox *>(control))
            QCOMPARE(box->title(), text);
        else if (auto *label = qobject_cast<QLabel *>(control))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QPushButton *>(control))
            QCOMPARE(button->text(), text);
        else if (auto *combo = qobject_cast<QComboBox *>(control))
            QCOMPARE(combo->currentText(), text);
        else if (auto *field = qobject_cast<TextField *>(control))
            QCOMPARE(field->text(), text);
    }

    void selectorEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("port") << "Combo1" << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s};
        QTest::newRow("baud") << "Combo2" << QStringList{u"9600"_s, u"19200"_s, u"38400"_s};
        QTest::newRow("parity") << "Combo3" << QStringList{u"E"_s, u"N"_s, u"O"_s};
        QTest::newRow("data bits") << "Combo4" << QStringList{u"8"_s, u"7"_s};
        QTest::newRow("stop bits") << "Combo5" << QStringList{u"1"_s, u"2"_s};
    }

    void selectorEntries()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        auto *combo = window->findChild<QComboBox *>(name);
        QVERIFY(combo);
        // Comparing the collected list as a whole checks the number of entries, their texts and
        // their order at once.
        QStringList listed;
        for (int i = 0; i < combo->count(); ++i)
            listed << combo->itemText(i);
        QCOMPARE(listed, entries);
        // No entry is selected at start, although the field shows a text such as "9600". The text
        // stands only in the edit field, so code that wants the value must read currentText() and
        // not the index.
        QCOMPARE(combo->currentIndex(), -1);
        QVERIFY(combo->isEditable());
    }

    void typedSelectorTextIsKept()
    {
        window->controls().Combo2->setFocus();
        // With the old text selected, the typed character replaces it; otherwise "1" would be
        // added to "9600".
        window->controls().Combo2->lineEdit()->selectAll();
        // "1" is the beginning of the entry "19200", so inline completion, which an editable
        // QComboBox does by default, would show up here.
        QTest::keyClicks(window->controls().Combo2, QStringLiteral("1"));
        // Return is the key on which an editable QComboBox by default adds the typed text to its
        // list.
        QTest::keyClick(window->controls().Combo2, Qt::Key_Return);
        // No completion to 19200 and no entry added.
        QCOMPARE(window->controls().Combo2->currentText(), QStringLiteral("1"));
        // Still the three rates that selectorEntries_data lists for Combo2.
        QCOMPARE(window->controls().Combo2->count(), 3);
    }

    void coloursAndStatusFont()
    {
        QCOMPARE(window->controls().Label5->palette().color(QPalette::WindowText), QColor(255, 255, 0));
        const QFont font = window->controls().Label5->font();
        // font() returns the family that was asked for, so this holds even on a machine where that
        // font is not installed and another is drawn.
        QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(font.pointSizeF(), 9.75);
        QCOMPARE(font.weight(), QFont::Bold);
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
        QCOMPARE(window->controls().Frame1->palette().color(QPalette::WindowText), QColor(255, 255, 255));
        QCOMPARE(window->controls().Label7->palette().color(QPalette::WindowText), QColor(255, 255, 255));
        // The same colour as the window's own background in windowItself, so the label does not
        // stand out as a box.
        QCOMPARE(window->controls().Label7->palette().color(QPalette::Window), QColor(0, 128, 128));
        QCOMPARE(window->controls().cmdConnect->palette().color(QPalette::Button), QColor(255, 255, 255));
        QCOMPARE(window->controls().Picture2->palette().color(QPalette::Window), QColor(255, 255, 255));
    }

    void focusOrder()
    {
        // The walk starts at Combo1 and the expected list ends with it, so the twenty Tab presses
        // also prove that the focus chain closes.
        QCOMPARE(QApplication::focusWidget(), window->controls().Combo1);
        // Hidden and disabled controls are skipped.
        const QList<QWidget *> expected = {
            window->controls().cmdConnect,     window->controls().Text_debug,     window->controls().Combo2,
            window->controls().Combo3,         window->controls().Combo4,         window->controls().Combo5,
            window->controls().Txt_TX,         window->controls().Txt_RX,         window->controls().Cmd_Send,
            window->controls().Txt_RX_A,       window->controls().Txt_TX_A,       window->controls().Command1,
            window->controls().Txt_TX_1,       window->controls().Txt_TX_A_1,     window->controls().Cmd_Send_1,
            window->controls().Txt_tmp_12,     window->controls().Txt_repetitive, window->controls().Txt_tmp_rep,
            window->controls().Cmd_start_send, window->controls().Combo1};
        for (QWidget *next : expected) {
            // The key goes to whichever control has the focus now. A text field that took Tab as
            // input would keep the focus and fail the comparison that follows.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void decoderPanelCoversRightOfStatusBar()
    {
        // Frame2 and Frame4 are both children of the window, so their geometries are in the same
        // coordinates and can be compared directly.
        const QRect status = window->controls().Frame2->geometry();
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        QVERIFY(window->controls().Frame4->isVisible());
        // QRect's right() is x + width - 1: 0 + 401 - 1 for the status bar and 288 + 113 - 1 for
        // the panel, both 400. The panel's centre is (344, 444), or (56, 44) inside Frame4, where
        // no control of the table lies, so childAt should give Frame4 itself. Were the status bar
        // in front, it would find something inside Frame2.
        const QRect panel = window->controls().Frame4->geometry();
        QVERIFY(status.contains(panel));
        QCOMPARE(panel.top(), status.top());
        QCOMPARE(panel.bottom(), status.bottom());
        QCOMPARE(panel.right(), status.right());
        // In front: the panel is what the status bar's right-hand part shows.
        QCOMPARE(window->childAt(panel.center()),
                 window->controls().Frame4->childAt(panel.center() - panel.topLeft())
                     ? window->controls().Frame4->childAt(panel.center() - panel.topLeft())
                     : static_cast<QWidget *>(window->controls().Frame4));
        // The same button closes the panel again.
        QTest::mouseClick(window->controls().Command1, Qt::LeftButton);
        QVERIFY(!window->controls().Frame4->isVisible());
    }

private:
    // Declared before the window because members are destroyed in reverse order: it outlives a
    // window that is still there at the end.
    RecordingAttention attention;
    // Owns the window of the running test, and is empty between cleanup and the next init.
    ShownWindow window;
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
