// Accessible names of the main window's controls, and the status line's interface.
#include "app/accessiblenames.h"

#include "app/mainwindow.h"
#include "textfield/textfield.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Marks the QLabel that is the status line, for the factory below.
constexpr char StatusLineProperty[] = "quendalStatusLine";

// The status line: a status bar whose name is its role, then the status it shows.
// Its text changes while the name set on the widget stays, so the name is built here
// each time it is asked for.
class StatusLineInterface : public QAccessibleWidget
{
public:
    explicit StatusLineInterface(QLabel *label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name)
            return QAccessibleWidget::text(kind);
        const QString role = widget()->accessibleName();
        const QString status = static_cast<const QLabel *>(widget())->text().trimmed();
        return status.isEmpty() ? role : role + QStringLiteral(": ") + status;
    }
};

QAccessibleInterface *statusLineFactory(const QString &, QObject *object)
{
    auto *label = qobject_cast<QLabel *>(object);
    if (label && label->property(StatusLineProperty).toBool())
        return new StatusLineInterface(label);
    return nullptr;
}

// The status line gets its own interface; one made for it while it was built, before
// it was marked, is dropped so that the next query makes the right one.
void markStatusLine(QLabel *label)
{
    // Installing the same factory again leaves one in the list.
    QAccessible::installFactory(statusLineFactory);
    label->setProperty(StatusLineProperty, true);
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(label);
    if (made && made->role() != QAccessible::StatusBar)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace

void SetAccessibleNames(const MainWindowControls &w)
{
    // A label names the selector or field beside it; the frames and the other labels
    // say what their captions say, in Italian.
    const std::pair<QWidget *, QString> names[] = {
        {w.Frame22, QStringLiteral("Sito web ") + w.Frame22->title()},
        {w.Picture2, QStringLiteral("Logo")},
        {w.Frame1, QStringLiteral("Impostazioni")},
        {w.Label1, QStringLiteral("Porta COM")},
        {w.Combo1, QStringLiteral("Porta COM")},
        {w.Label8, QStringLiteral("Velocità (baud)")},
        {w.Combo2, QStringLiteral("Velocità (baud)")},
        {w.Label10, QStringLiteral("Numero di bit di dati")},
        {w.Combo4, QStringLiteral("Numero di bit di dati")},
        {w.Label3, QStringLiteral("Parità")},
        {w.Combo3, QStringLiteral("Parità")},
        {w.Label11, QStringLiteral("Bit di stop")},
        {w.Combo5, QStringLiteral("Bit di stop")},
        {w.Frame3, QStringLiteral("Comandi")},
        {w.Label7, QStringLiteral("Apri connessione")},
        {w.cmdConnect, QStringLiteral("Apri connessione")},
        {w.Label6, QStringLiteral("Chiudi connessione")},
        {w.CmdClose, QStringLiteral("Chiudi connessione")},
        {w.ShpGo, QStringLiteral("Connesso")},
        {w.Txt_TX, QStringLiteral("Messaggio 1, codici decimali")},
        {w.Txt_TX_A, QStringLiteral("Messaggio 1, caratteri")},
        {w.Cmd_Send, QStringLiteral("Spedisci il messaggio 1")},
        {w.Txt_TX_1, QStringLiteral("Messaggio 2, codici decimali")},
        {w.Txt_TX_A_1, QStringLiteral("Messaggio 2, caratteri")},
        {w.Cmd_Send_1, QStringLiteral("Spedisci il messaggio 2")},
        {w.Frame6, QStringLiteral("Invio in sequenza")},
        {w.Txt_tmp_12, QStringLiteral("Ritardo tra messaggio 1 e 2")},
        {w.Label2, QStringLiteral("millisecondi")},
        {w.Txt_repetitive, QStringLiteral("Numero di ripetizioni")},
        {w.Txt_tmp_rep, QStringLiteral("Ritardo tra le ripetizioni")},
        {w.Label4, QStringLiteral("millisecondi")},
        {w.Cmd_start_send, QStringLiteral("Avvia la sequenza")},
        {w.Txt_Timer, QStringLiteral("Contatore della sequenza")},
        {w.Txt_RX, QStringLiteral("Dati ricevuti, codici decimali")},
        {w.Txt_RX_A, QStringLiteral("Dati ricevuti, caratteri")},
        {w.Command1, QStringLiteral("Decodificatore ASCII")},
        {w.Frame2, QStringLiteral("Barra di stato")},
        {w.Label5, QStringLiteral("Stato della connessione")},
        {w.Text_debug, QStringLiteral("Registro della trasmissione")},
        {w.Recording_mark, QStringLiteral("Registrazione su file in corso")},
        {w.Frame4, QStringLiteral("Codifica Ascii")},
        {w.Label12, QStringLiteral("Lettera")},
        {w.Text4, QStringLiteral("Lettera")},
        {w.Label13, QStringLiteral("Codice ASCII")},
        {w.Text3, QStringLiteral("Codice ASCII")},
        {w.Text3_mark, QStringLiteral("Segnalazione del codice ASCII")},
        {w.Frame5, QStringLiteral("Importante")},
        {w.Label9, w.Label9->text()},
    };
    for (const auto &[control, name] : names)
        control->setAccessibleName(name);
    // No accessible description is set: Qt then gives the tooltip, or while a field is
    // marked the mark's reason, which the field sets as its description.

    const std::pair<QLabel *, QWidget *> labelled[] = {
        {w.Label1, w.Combo1},  {w.Label8, w.Combo2}, {w.Label10, w.Combo4}, {w.Label3, w.Combo3},
        {w.Label11, w.Combo5}, {w.Label12, w.Text4}, {w.Label13, w.Text3},
    };
    for (const auto &[label, control] : labelled)
        label->setBuddy(control);

    markStatusLine(w.Label5);
}
