// What assistive technology finds in the window: a name for every control, the tooltip
// as description, the status line telling each new status; and every control inside
// its container, in a window of 404 x 544.

#include "app/connectiondisplay.h"
#include "app/mainwindow.h"
#include "serial/connection.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/widgets/shownwindow.h"
#include "textfield/announcer.h"
#include "textfield/textfield.h"
#include "traffic/reception.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <algorithm>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

// The window's own controls: named widgets placed on the window or on one of its
// frames. The widgets Qt puts inside a selector or a field are not among them.
QList<QWidget *> controlsOf(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        QWidget *container = widget->parentWidget();
        const bool onWindowOrFrame = container == window
            || (qobject_cast<QGroupBox *>(container) && container->parentWidget() == window);
        if (onWindowOrFrame && !widget->objectName().isEmpty())
            controls.append(widget);
    }
    return controls;
}

// The name assistive technology gives a control. An editable selector's name is its
// text on Linux, where Qt leaves the naming to the label that points at it (its buddy);
// elsewhere it is the accessible name, which is the label's name as well.
// The QLabels that point at a control (Qt also lists the frame around it, and may list
// a label twice).
QList<QObject *> labelsOf(QAccessibleInterface *accessible)
{
    QList<QObject *> labels;
    for (const auto &[label, relation] : accessible->relations(QAccessible::Label))
        if (qobject_cast<QLabel *>(label->object()) && !labels.contains(label->object()))
            labels.append(label->object());
    return labels;
}

QString nameOf(QAccessibleInterface *accessible)
{
    if (accessible->role() == QAccessible::ComboBox) {
        const QList<QObject *> labels = labelsOf(accessible);
        if (labels.size() != 1)
            return {};
        const QString byLabel = QAccessible::queryAccessibleInterface(labels[0])->text(QAccessible::Name);
        return static_cast<QWidget *>(accessible->object())->accessibleName() == byLabel ? byLabel : QString();
    }
    return accessible->text(QAccessible::Name);
}

// What an assistive technology was told: which object, what kind of event. The events
// themselves are Qt's to keep; a copy as a plain QAccessibleEvent would misstate the
// kinds that carry more (a value change, a text change) and trips Qt's own checks.
struct RecordedEvent
{
    QObject *object;
    QAccessible::Event type;
};

QList<RecordedEvent> &recordedEvents()
{
    static QList<RecordedEvent> events;
    return events;
}

void recordEvent(QAccessibleEvent *event)
{
    recordedEvents().append({event->object(), event->type()});
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // As if an assistive technology were listening: Qt then hands its events on.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        window = ShowWindow(attention);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        window.reset();
        QAccessible::installUpdateHandler(nullptr);
        recordedEvents().clear();
    }

    void everyControlHasANameAndItsTooltipAsDescription()
    {
        const QList<QWidget *> controls = controlsOf(window.get());
        // The frames and everything on them; hidden ones (the decoder panel, Close, the
        // recording mark) too.
        QCOMPARE(controls.size(), 48);
        for (QWidget *control : controls) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(accessible && accessible->isValid(), qPrintable(control->objectName()));
            QVERIFY2(!nameOf(accessible).trimmed().isEmpty(), qPrintable(control->objectName()));
            QCOMPARE(accessible->text(QAccessible::Description), control->toolTip());
            // Reached from the window by walking the tree, not only by asking for the widget.
            QAccessibleInterface *parent = accessible->parent();
            QVERIFY(parent);
            QCOMPARE(parent->object(), control->parentWidget());
            QVERIFY(parent->indexOfChild(accessible) >= 0);
        }
    }

    void names_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        const char *rows[][3] = {
            {"Txt_TX", "Messaggio 1, codici decimali", "ASCII CODING IN DECIMAL VALUE"},
            {"Txt_TX_A", "Messaggio 1, caratteri", "CHARACTER CODING"},
            {"Txt_TX_1", "Messaggio 2, codici decimali", "ASCII CODING IN DECIMAL VALUE"},
            {"Txt_TX_A_1", "Messaggio 2, caratteri", "LETTER CODING"},
            {"Txt_RX", "Dati ricevuti, codici decimali", ""},
            {"Txt_RX_A", "Dati ricevuti, caratteri", ""},
            {"Text_debug", "Registro della trasmissione", "Trasmissione dati nella seriale"},
            {"Combo1", "Porta COM", ""},
            {"Combo2", "Velocità (baud)", ""},
            {"Combo4", "Numero di bit di dati", ""},
            {"Combo3", "Parità", ""},
            {"Combo5", "Bit di stop", ""},
            {"cmdConnect", "Apri connessione", ""},
            {"CmdClose", "Chiudi connessione", ""},
            {"ShpGo", "Connesso", ""},
            {"Picture2", "Logo", "https://quendal.example.org"},
            {"Cmd_Send", "Spedisci il messaggio 1", ""},
            {"Cmd_Send_1", "Spedisci il messaggio 2", ""},
            {"Cmd_start_send", "Avvia la sequenza", ""},
            {"Txt_tmp_12", "Ritardo tra messaggio 1 e 2", "Time between msg 1,2"},
            {"Txt_repetitive", "Numero di ripetizioni", "Number ripetitive sending"},
            {"Txt_tmp_rep", "Ritardo tra le ripetizioni", "Time between the repetition"},
            {"Txt_Timer", "Contatore della sequenza", "Execution Timer"},
            {"Command1", "Decodificatore ASCII", ""},
            {"Text4", "Lettera", ""},
            {"Text3", "Codice ASCII", ""},
            {"Label5", "Stato della connessione", ""},
            {"Frame2", "Barra di stato", ""},
            {"Frame22", "Sito web https://quendal.example.org", ""},
        };
        for (const auto &row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromUtf8(row[1])
                                  << QString::fromLatin1(row[2]);
    }

    void names()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(window->findChild<QWidget *>(control));
        QVERIFY(accessible);
        QCOMPARE(nameOf(accessible), name);
        QCOMPARE(accessible->text(QAccessible::Description), description);
    }

    void labelsNameTheirControls_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("control");
        const char *rows[][2] = {{"Label1", "Combo1"}, {"Label8", "Combo2"},  {"Label10", "Combo4"},
                                 {"Label3", "Combo3"}, {"Label11", "Combo5"}, {"Label12", "Text4"},
                                 {"Label13", "Text3"}};
        for (const auto &row : rows)
            QTest::newRow(row[1]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
    }

    void labelsNameTheirControls()
    {
        QFETCH(QString, label);
        QFETCH(QString, control);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(window->findChild<QWidget *>(control));
        const QList<QObject *> labels = labelsOf(accessible);
        QCOMPARE(labels, QList<QObject *>{window->findChild<QLabel *>(label)});
    }

    void aMarkIsTheCodeFieldsDescription_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("plainDescription");
        QTest::newRow("a failing token") << "Txt_TX"
                                         << "65 300 "
                                         << "Codice non valido in posizione 2"
                                         << "ASCII CODING IN DECIMAL VALUE";
        QTest::newRow("a hex-looking code") << "Txt_TX_1"
                                            << "0x41 "
                                            << "Codici che si leggono diversamente"
                                            << "ASCII CODING IN DECIMAL VALUE";
        QTest::newRow("digits not yet sent") << "Txt_TX_1"
                                             << "65 66"
                                             << "«66» non viene spedito"
                                             << "ASCII CODING IN DECIMAL VALUE";
        QTest::newRow("the decoder's code") << "Text3"
                                            << "300"
                                            << "«300» non è un codice da 0 a 255"
                                            << "";
    }

    // What the keyboard's assistive technology reads of a marked field, and is told when it
    // changes; typed over with a plain code, the field's own description again.
    void aMarkIsTheCodeFieldsDescription()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, description);
        QFETCH(QString, plainDescription);
        window->controls().Command1->click();
        auto *codes = window->findChild<TextField *>(field);
        QAccessible::installUpdateHandler(recordEvent);
        codes->setFocus();
        QTRY_VERIFY(codes->hasFocus());
        QTest::keyClicks(codes, typed);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(codes);
        QVERIFY2(accessible->text(QAccessible::Description).startsWith(description),
                 qPrintable(accessible->text(QAccessible::Description)));
        const bool told = std::any_of(
            recordedEvents().begin(), recordedEvents().end(),
            [codes](const RecordedEvent &e) { return e.object == codes && e.type == QAccessible::DescriptionChanged; });
        QVERIFY(told);
        QTest::keyClick(codes, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(codes, QStringLiteral("30 ").left(field == QLatin1String("Text3") ? 2 : 3));
        QCOMPARE(accessible->text(QAccessible::Description), plainDescription);
    }

    void statusLineTellsEachStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("boxFollows");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("announced");
        QTest::newRow("connected") << StatusConnected << false
                                   << QStringLiteral("Stato della connessione: Seriale inizializzata, Connesso")
                                   << QStringLiteral("Seriale inizializzata, Connesso");
        QTest::newRow("closed") << StatusClosed << false
                                << QStringLiteral("Stato della connessione: Connessione chiusa")
                                << QStringLiteral("Connessione chiusa");
        QTest::newRow("lost, with bytes unsent")
            << LostStatus({3, false}) << false
            << QStringLiteral("Stato della connessione: Connessione persa, 3 byte non spediti")
            << QStringLiteral("Connessione persa, 3 byte non spediti");
        QTest::newRow("closed, said by the box that follows")
            << StatusClosed << true << QStringLiteral("Stato della connessione: Connessione chiusa") << QString();
    }

    // Every text field is a text a screen reader reads; the ones the user may not edit
    // say so and offer no editing.
    void textFieldsAreTexts()
    {
        const QList<TextField *> fields = window->findChildren<TextField *>();
        QCOMPARE(fields.size(), 13);
        for (TextField *field : fields) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY2(accessible->role() == QAccessible::EditableText, qPrintable(field->objectName()));
            QVERIFY(accessible->textInterface());
            const bool readOnly = field == window->controls().Text_debug || field == window->controls().Txt_Timer;
            QCOMPARE(accessible->state().readOnly, readOnly);
            QCOMPARE(accessible->editableTextInterface() == nullptr, readOnly);
        }
        window->controls().Txt_TX_A->setFocus();
        QTest::keyClicks(window->controls().Txt_TX_A, QStringLiteral("AB"));
        QAccessibleTextInterface *typed =
            QAccessible::queryAccessibleInterface(window->controls().Txt_TX_A)->textInterface();
        QCOMPARE(typed->text(0, typed->characterCount()), QStringLiteral("AB"));
        QCOMPARE(typed->cursorPosition(), 2);
        QAccessibleTextInterface *codes =
            QAccessible::queryAccessibleInterface(window->controls().Txt_TX)->textInterface();
        QCOMPARE(codes->text(0, codes->characterCount()), QStringLiteral("65 66 "));
    }

    // The trace log is the program's: typed into, it stays as the sends and receipts made it.
    void traceTakesNoTyping()
    {
        window->showReceived(ReceivedChunkOf(QByteArrayLiteral("OK")));
        const QByteArray trace = window->controls().Text_debug->bytes();
        window->controls().Text_debug->setFocus();
        QVERIFY(window->controls().Text_debug->hasFocus());
        QTest::keyClicks(window->controls().Text_debug, QStringLiteral("abc"));
        QTest::keyClick(window->controls().Text_debug, Qt::Key_Backspace);
        QCOMPARE(window->controls().Text_debug->bytes(), trace);
    }

    // The status line's name says each status; a screen reader is told it once wherever
    // the focus is, by the window's notification, unless a box says it.
    void statusLineTellsEachStatus()
    {
        QFETCH(QString, status);
        QFETCH(bool, boxFollows);
        QFETCH(QString, name);
        QFETCH(QString, announced);
        QAccessibleInterface *statusLine = QAccessible::queryAccessibleInterface(window->controls().Label5);
        QCOMPARE(statusLine->role(), QAccessible::StatusBar);
        Announcer *announcer = window->controls().announcer;
        QCOMPARE(QAccessible::queryAccessibleInterface(announcer)->role(), QAccessible::Notification);
        window->controls().Txt_TX_A->setFocus();
        QAccessible::installUpdateHandler(recordEvent);
        const ConnectionDisplay display{window->controls().Label5,   window->controls().ShpGo,
                                        window->controls().Label7,   window->controls().cmdConnect,
                                        window->controls().Label6,   window->controls().CmdClose,
                                        window->controls().announcer};
        if (status == StatusConnected)
            ShowConnectedDisplay(display);
        else
            ShowClosedDisplay(display, status, boxFollows ? StatusTold::ByABox : StatusTold::Here);
        QCOMPARE(statusLine->text(QAccessible::Name), name);

        const auto told = [&](QObject *object, QAccessible::Event type) {
            return std::count_if(recordedEvents().begin(), recordedEvents().end(), [&](const RecordedEvent &event) {
                return event.object == object && event.type == type;
            });
        };
        QCOMPARE(told(window->controls().Label5, QAccessible::NameChanged), 1);
        QCOMPARE(told(announcer, QAccessible::ObjectShow), announced.isEmpty() ? 0 : 1);
        if (!announced.isEmpty()) {
            QCOMPARE(QAccessible::queryAccessibleInterface(announcer)->text(QAccessible::Name), announced);
            QVERIFY(!QAccessible::queryAccessibleInterface(announcer)->state().invisible);
            QVERIFY(announcer->size().isEmpty());
        }
        QVERIFY(window->controls().Txt_TX_A->hasFocus());
    }

    void everyControlLiesInsideItsContainer()
    {
        QCOMPARE(window->size(), QSize(404, 544));
        QCOMPARE(window->rect(), QRect(0, 0, 404, 544));
        for (QWidget *control : controlsOf(window.get()))
            QVERIFY2(control->parentWidget()->rect().contains(control->geometry()), qPrintable(control->objectName()));
    }

private:
    RecordingAttention attention;
    ShownWindow window;
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
