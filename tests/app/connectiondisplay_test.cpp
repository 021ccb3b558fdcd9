// The two connection displays on real widgets: which controls each shows and hides, and
// the status line's text.
#include "app/connectiondisplay.h"
#include "serial/connection.h"
#include "textfield/announcer.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

// Puts the controls of a connection display in one shown frame, passes them to the two display
// functions in turn, and compares the status text and the visibility of the controls after the
// calls.
class ConnectionDisplayTest : public QObject
{
    Q_OBJECT
private slots:
    void displays()
    {
        QWidget frame;
        QLabel label5(&frame);
        QWidget shpGo(&frame), label7(&frame), cmdConnect(&frame), label6(&frame), cmdClose(&frame);
        // Starts as when closed, so that connecting must both show and hide controls.
        shpGo.hide();
        label6.hide();
        cmdClose.hide();
        Announcer announcer(&frame);
        // isVisible() is true only if the parent is shown too, so this comes before any check.
        frame.show();
        const ConnectionDisplay display{&label5, &shpGo, &label7, &cmdConnect, &label6, &cmdClose, &announcer};

        ShowConnectedDisplay(display);
        QCOMPARE(label5.text(), QStringLiteral(" Seriale inizializzata, Connesso"));
        QVERIFY(shpGo.isVisible());
        QVERIFY(!label7.isVisible());
        QVERIFY(!cmdConnect.isVisible());
        QVERIFY(label6.isVisible());
        QVERIFY(cmdClose.isVisible());

        ShowClosedDisplay(display, StatusClosed);
        QCOMPARE(label5.text(), QStringLiteral(" Connessione chiusa "));
        QVERIFY(!shpGo.isVisible());
        QVERIFY(label7.isVisible());
        QVERIFY(cmdConnect.isVisible());
        QVERIFY(!label6.isVisible());
        QVERIFY(!cmdClose.isVisible());

        // Already closed: only the text is to change, following the status passed.
        ShowClosedDisplay(display, StatusLost);
        QCOMPARE(label5.text(), QStringLiteral(" Connessione persa "));
    }
};

QTEST_MAIN(ConnectionDisplayTest)
#include "connectiondisplay_test.moc"
