// The message box behind the window's Attention, shown for real and dismissed by its OK
// button: its title, icon, text, detail, buttons and parent.
#include "app/attentionbox.h"
#include "serial/connection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

// Opens the real modal box twice on one shown window and checks what a user would have seen. A
// repeating timer fires while show holds the test inside the box; its handler copies the box's
// properties into a local record and clicks OK, which lets show return. The checks read that
// record afterwards, when the box is already dismissed. The flag tells that a box was really
// found, so it is cleared and the timer started again before the second round.
class AttentionBoxTest : public QObject
{
    Q_OBJECT
private slots:
    void showsTheMessage()
    {
        QWidget window;
        window.show();
        AttentionBox box(&window);

        struct Seen
        {
            QString title, text, detail;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QList<QAbstractButton *>::size_type buttons = 0;
            QMessageBox::StandardButtons standard;
            bool modal = false;
            QWidget *parent = nullptr;
        } seen;
        bool dismissed = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Until a message box is the active modal widget the cast gives null, and the timer
            // simply tries again 10 ms later.
            auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!shown)
                return;
            poll.stop();
            seen = {shown->windowTitle(), shown->text(),           shown->detailedText(),
                    shown->icon(),        shown->buttons().size(), shown->standardButtons(),
                    shown->isModal(),     shown->parentWidget()};
            shown->button(QMessageBox::Ok)->click();
            dismissed = true;
        });
        poll.start(10);

        box.show(OpenFailureMessage(QStringLiteral("Permission denied")));

        QVERIFY(dismissed);
        QCOMPARE(seen.title, QStringLiteral("Attenzione"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.text,
                 QStringLiteral("Porta seriale non disponibile o errore nei parametri di impostazione porta!\n"
                                "Verifica o seleziona un'altra porta."));
        QCOMPARE(seen.detail, QStringLiteral("Permission denied"));
        QCOMPARE(seen.standard, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(seen.modal);
        QCOMPARE(seen.parent, &window);

        dismissed = false;
        poll.start(10);
        box.show(PortStillOpenMessage(4));
        QVERIFY(dismissed);
        // The record still held "Permission denied" from the first round, so an empty detail also
        // shows that it was filled afresh.
        QCOMPARE(seen.detail, QString());
        QCOMPARE(seen.text, QStringLiteral("Porta seriale 4non disponibile!\nProva con un'altra porta"));
    }
};

QTEST_MAIN(AttentionBoxTest)
#include "attentionbox_test.moc"
