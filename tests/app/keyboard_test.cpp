// The window at the keyboard: Return and keypad Enter on a focused button run its handler
// as Space does, and the focused control wears a ring a person sees at a glance, drawn
// around it in the window as shown.

#include "app/keyboard.h"
#include "app/mainwindow.h"
#include "serial/serialport.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/pty.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/textfield.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The window's pixel 1 pixel outside the middle of each edge of `control`.
QList<QColor> BesideEdges(QWidget &window, QWidget &control)
{
    // The grab is in device pixels while widget positions are logical, so each point is scaled
    // before it is read: at a ratio of 2, the point (10, 20) is read at (20, 40).
    const QImage image = window.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // QRect's right() and bottom() are the last pixels inside, so adding 1 gives the first one
    // outside: a control at left 10 and 100 wide ends at 109 and is read at 110. On the other two
    // sides, left() and top() less 1 do the same.
    const QRect place(control.mapTo(&window, QPoint(0, 0)), control.size());
    const QPoint beside[] = {
        {place.center().x(), place.top() - 1},
        {place.center().x(), place.bottom() + 1},
        {place.left() - 1, place.center().y()},
        {place.right() + 1, place.center().y()},
    };
    QList<QColor> colours;
    for (const QPoint &point : beside)
        colours << image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
    return colours;
}

} // namespace

class KeyboardTest : public QObject
{
    Q_OBJECT

    RecordingAttention attention;
    // Declared before the window, so the terminal outlives it even where cleanup() does not get to
    // release them.
    std::unique_ptr<Pty> pty;
    ShownWindow window;

    // Opens the port as a user does, through the connect button. Tests call it before they use
    // controls that need a connection, such as CmdClose, which is shown in place of cmdConnect
    // once the port is open.
    void connectPort()
    {
        QTest::mouseClick(window->controls().cmdConnect, Qt::LeftButton);
        QVERIFY(window->controls().MSComm1->portOpen());
    }

private slots:
    // Each row starts with a new terminal and a new window on it, with the port closed, so no row
    // depends on what an earlier one sent or left open.
    void init()
    {
        pty = std::make_unique<Pty>();
        window = ShowWindow(attention, pty->path());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Focus is given only within the active window; without this the waits for hasFocus()
        // could run out.
        QApplication::setActiveWindow(window.get());
    }
    void cleanup()
    {
        // The window goes first, so that its port closes while the terminal still exists.
        window.reset();
        pty.reset();
        QCOMPARE(attention.shown, QList<AttentionMessage>());
        attention.shown.clear();
    }

    void buttonsTakeReturnAsSpace_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Keypad Enter comes with KeypadModifier, as from a real keyboard, so the button must
        // accept that modifier although it refuses Return with Ctrl (see
        // returnWithAModifierIsNoPress).
        const std::tuple<const char *, Qt::Key, Qt::KeyboardModifiers> keys[] = {
            {"Space", Qt::Key_Space, Qt::NoModifier},
            {"Return", Qt::Key_Return, Qt::NoModifier},
            {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
        };
        // Six buttons by three keys give 18 rows, named like "Cmd_Send Return". Space is the
        // reference: the other two keys must pass the same checks.
        for (const char *button : {"cmdConnect", "CmdClose", "Cmd_Send", "Cmd_Send_1", "Command1", "Cmd_start_send"})
            for (const auto &[name, key, modifiers] : keys)
                QTest::addRow("%s %s", button, name) << QString::fromLatin1(button) << int(key) << int(modifiers);
    }

    void buttonsTakeReturnAsSpace()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        MainWindow &w = *window;
        // The code fields hold decimal codes, each followed by a space: "65 66 " goes out as "AB"
        // and "67 " as "C". Distinct letters show which message was sent.
        w.controls().Txt_TX->setText(QStringLiteral("65 66 "));
        w.controls().Txt_TX_1->setText(QStringLiteral("67 "));
        w.controls().Txt_tmp_12->setText(QStringLiteral("0"));
        w.controls().Txt_tmp_rep->setText(QStringLiteral("0"));
        w.controls().Txt_repetitive->setText(QStringLiteral("0"));
        // cmdConnect must find the port closed, since opening it is what its press is checked for,
        // and Command1 works without a port. The other four need the connection first.
        if (button != QLatin1String("cmdConnect") && button != QLatin1String("Command1"))
            connectPort();

        auto *pressed = w.findChild<QPushButton *>(button);
        // Also confirms that the preparation above worked: CmdClose, for example, is visible only
        // after connecting.
        QVERIFY(pressed && pressed->isVisible());
        pressed->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(pressed->hasFocus());
        // keyClick sends both the press and the release, so a handler run by each of them would
        // show up as a second action.
        QTest::keyClick(pressed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // What each handler does, seen from outside.
        QByteArray sent;
        if (button == QLatin1String("cmdConnect")) {
            QVERIFY(w.controls().MSComm1->portOpen());
            QCOMPARE(w.controls().Label5->text(), QStringLiteral(" Seriale inizializzata, Connesso"));
        } else if (button == QLatin1String("CmdClose")) {
            QVERIFY(!w.controls().MSComm1->portOpen());
            QCOMPARE(w.controls().Label5->text(), QStringLiteral(" Connessione chiusa "));
        } else if (button == QLatin1String("Cmd_Send")) {
            // Read at the terminal's other end, so the bytes have really left through the port.
            QCOMPARE(pty->read(2), QByteArray("AB"));
        } else if (button == QLatin1String("Cmd_Send_1")) {
            QCOMPARE(pty->read(1), QByteArray("C"));
        } else if (button == QLatin1String("Command1")) {
            QVERIFY(w.controls().Frame4->isVisible());
        } else if (button == QLatin1String("Cmd_start_send")) {
            QVERIFY(w.controls().Timer1->isActive());
            // QTRY_COMPARE evaluates its expression again and again, so the bytes are gathered in
            // `sent` and each round asks for those still missing: after "AB" it asks for 1, and
            // once "ABC" is complete for 0.
            QTRY_COMPARE(sent += pty->read(3 - sent.size(), 1), QByteArray("ABC"));
        }
        // Once only: the release does not press it again.
        QCOMPARE(pty->readQuiet(50), QByteArray());
    }

    // The button pressed is hidden; the one shown in its place takes the focus, so that the
    // next keys go to it and not on down the focus chain into the trace log.
    void focusGoesToTheButtonShownInPlace_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("from the keyboard") << false;
        QTest::newRow("by mouse") << true;
    }

    void focusGoesToTheButtonShownInPlace()
    {
        QFETCH(bool, byMouse);
        MainWindow &w = *window;
        // The keyboard path sets the focus on the button before pressing Space; the mouse path
        // leaves the focus to the click itself.
        const auto press = [byMouse](QPushButton *button) {
            if (byMouse) {
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                button->setFocus(Qt::TabFocusReason);
                QTest::keyClick(button, Qt::Key_Space);
            }
        };
        // The log's text serves as a detector: a key that reached the log would change it.
        const QString traceBefore = w.controls().Text_debug->text();

        press(w.controls().cmdConnect);
        QVERIFY(w.controls().MSComm1->portOpen());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().CmdClose));
        // Sent to whichever widget has the focus, not to a named one, so a focus gone astray would
        // be noticed. X presses no button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(w.controls().Text_debug->text(), traceBefore);

        // The same in the other direction: closing hides CmdClose and brings cmdConnect back.
        press(w.controls().CmdClose);
        QVERIFY(!w.controls().MSComm1->portOpen());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.controls().cmdConnect));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(w.controls().Text_debug->text(), traceBefore);
    }

    void returnWithAModifierIsNoPress()
    {
        window->controls().Command1->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(window->controls().Command1->hasFocus());
        QTest::keyClick(window->controls().Command1, Qt::Key_Return, Qt::ControlModifier);
        // Command1 is what shows Frame4, so a frame still hidden means that its handler did not
        // run.
        QVERIFY(!window->controls().Frame4->isVisible());
    }

    void noRingWithoutFocus()
    {
        // A window not yet active: no control has the focus, and no ring is drawn.
        SpillPool pool;
        // A second window, never shown; grab() can draw it all the same. The pool is declared
        // before it and so outlives it.
        MainWindow inactive(pool, BackgroundPost(), PortOneAt(QString()), &attention);
        // The window from init() may well hold the focus; what matters is that no control of this
        // one does.
        QVERIFY(!QApplication::focusWidget() || !inactive.isAncestorOf(QApplication::focusWidget()));
        const QImage picture = inactive.grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        // Every second pixel in both directions, a quarter of them all; a line two logical pixels
        // wide cannot slip between the samples.
        for (int y = 0; y < inactive.height(); y += 2)
            for (int x = 0; x < inactive.width(); x += 2)
                QVERIFY2(picture.pixelColor(int(x * ratio), int(y * ratio)) != FocusRingColour,
                         qPrintable(QStringLiteral("ring colour at %1, %2").arg(x).arg(y)));

        // The focus gone from the shown window: its ring goes too.
        window->controls().Combo1->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(window->controls().Combo1->hasFocus());
        QApplication::focusWidget()->clearFocus();
        for (const QColor &colour : BesideEdges(*window, *window->controls().Combo1))
            QVERIFY2(colour != FocusRingColour, qPrintable(colour.name()));
    }

    void focusRingOnEveryControl_data()
    {
        QTest::addColumn<QString>("name");
        // These are object names, which findChild looks up; a renamed control makes its row fail
        // at the visibility check.
        for (const char *name :
             {"Combo1",     "cmdConnect", "CmdClose",       "Text_debug",  "Combo2",        "Combo3",
              "Combo4",     "Combo5",     "Txt_TX",         "Txt_RX",      "Cmd_Send",      "Txt_RX_A",
              "Txt_TX_A",   "Text4",      "Text3",          "Command1",    "Txt_TX_1",      "Txt_TX_A_1",
              "Cmd_Send_1", "Txt_tmp_12", "Txt_repetitive", "Txt_tmp_rep", "Cmd_start_send"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Reads the same four points twice, with the focus elsewhere and then on the control. The
    // first reading rules out a ring that is always drawn or a background of the same colour.
    void focusRingOnEveryControl()
    {
        QFETCH(QString, name);
        MainWindow &w = *window;
        if (name == QLatin1String("CmdClose"))
            connectPort();
        // Text4 and Text3 are among the decoder's fields, hidden until Command1 is clicked.
        if (name == QLatin1String("Text4") || name == QLatin1String("Text3"))
            QTest::mouseClick(w.controls().Command1, Qt::LeftButton);
        auto *control = w.findChild<QWidget *>(name);
        QVERIFY(control && control->isVisible());
        // Every control here takes the focus from the keyboard.
        QVERIFY(control->focusPolicy() & Qt::TabFocus);

        // Focus on another control first: the ring is not there.
        QWidget *elsewhere = control == w.controls().Txt_RX ? static_cast<QWidget *>(w.controls().Txt_TX_1)
                                                            : w.controls().Txt_RX;
        // Txt_RX takes the focus meanwhile, or Txt_TX_1 when Txt_RX is itself under test. The
        // control may have had the focus since the window opened, so it has to be moved away
        // first.
        elsewhere->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(elsewhere->hasFocus());
        for (const QColor &colour : BesideEdges(w, *control))
            QVERIFY2(colour != FocusRingColour, qPrintable(colour.name()));

        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        // All four sides must match the ring's colour exactly, so a ring cut off at one edge or
        // blended with the background fails.
        for (const QColor &colour : BesideEdges(w, *control))
            QCOMPARE(colour, FocusRingColour);
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
