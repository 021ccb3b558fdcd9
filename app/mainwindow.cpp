#include "app/mainwindow.h"

#include "app/attentionbox.h"
#include "app/connectionentry.h"
#include "app/portselector.h"
#include "codetext/asciidecoder.h"
#include "codetext/conversions.h"
#include "codetext/messageeditors.h"
#include "serial/serialport.h"
#include "textfield/textfield.h"
#include "textstore/edithistory.h"
#include "textstore/spillpool.h"
#include "traffic/reception.h"
#include "traffic/traceentry.h"
#include "traffic/transmission.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

// The pictures live in this library's resources.
static void loadPictures()
{
    Q_INIT_RESOURCE(pictures);
}

namespace {

AttentionMessage unreadablePortNumber(const QString &text)
{
    return {{QStringLiteral("Porta seriale \"") + text.left(24) + QStringLiteral("\" non valida!"),
             QStringLiteral("Scrivi un numero di porta da -32768 a 32767.")},
            {}};
}

// A copy, cut or drag of more than the field copies: what to do instead.
AttentionMessage CopyTooLargeMessage(qsizetype length)
{
    const auto megabytes = [](qsizetype characters) { return QString::number((characters + (1 << 20) - 1) >> 20); };
    return {{QStringLiteral("Testo troppo grande da copiare!"),
             QStringLiteral("Sono %1 MB, più dei %2 MB che si copiano: per averlo tutto usa «Salva con nome…» "
                            "dal menu del campo.")
                 .arg(megabytes(length), megabytes(TextField::CopyLimit))},
            {}};
}

} // namespace

MainWindow::MainWindow(SpillPool &pool, BackgroundPost post, PortDeviceTable devices, Attention *attention,
                       QWidget *parent)
    : QWidget(parent), pool_(pool), post_(std::move(post)),
      saves_(this, post_, [this](const AttentionMessage &message) {
          gate_.runOrQueue([this, message] { attention_->show(message); });
      })
{
    if (!attention) {
        ownAttention_ = std::make_unique<AttentionBox>(this);
        attention = ownAttention_.get();
    }
    attention_ = attention;
    loadPictures();
    buildControls();
    Combo1->setPortTable(devices);
    devices_ = devices;
    MSComm1 = new SerialPort(std::move(devices), this, &pool_);
    MSComm1->setObjectName(QStringLiteral("MSComm1"));
    wireEvents();
    Form_Load();
    showStoreNotices();
}

MainWindow::~MainWindow()
{
    pool_.setAnswerWake(nullptr);
}

void MainWindow::wireEvents()
{
    auto onClick = [this](QPushButton *button, void (MainWindow::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { gate_.run([&] { (this->*handler)(); }); });
    };
    onClick(cmdConnect, &MainWindow::cmdConnect_Click);
    onClick(CmdClose, &MainWindow::CmdClose_Click);
    onClick(Cmd_Send, &MainWindow::Cmd_Send_Click);
    onClick(Cmd_Send_1, &MainWindow::Cmd_Send_1_Click);
    onClick(Command1, &MainWindow::Command1_Click);
    onClick(Cmd_start_send, &MainWindow::Cmd_start_send_Click);

    // A change the user makes without a key (the menu, the mouse, a drop) rebuilds the
    // partner as a key's release does; one made by a key waits for its release.
    auto onKeyUp = [this](TextField *field, void (MainWindow::*handler)()) {
        const auto run = [this, handler] { gate_.run([&] { (this->*handler)(); }); };
        connect(field, &TextField::keyReleased, this, run);
        connect(field, &TextField::editedByUser, this, run);
    };
    onKeyUp(Txt_TX, &MainWindow::Txt_TX_KeyUp);
    onKeyUp(Txt_TX_A, &MainWindow::Txt_TX_A_KeyUp);
    onKeyUp(Txt_TX_1, &MainWindow::Txt_TX_1_KeyUp);
    onKeyUp(Txt_TX_A_1, &MainWindow::Txt_TX_A_1_KeyUp);

    // A change handler runs at once inside whatever set the text.
    auto onChange = [this](TextField *field, void (MainWindow::*handler)()) {
        connect(field, &TextField::changed, this, [this, handler] { gate_.run([&] { (this->*handler)(); }); });
    };
    onChange(Text3, &MainWindow::Text3_Change);
    onChange(Text4, &MainWindow::Text4_Change);
    onChange(Txt_Timer, &MainWindow::Txt_Timer_Change);

    // The fields' undo steps together within one budget of memory, the oldest of all first.
    const auto historyBudget = std::make_shared<HistoryBudget>(EditHistory::DefaultBudget);
    for (TextField *field : findChildren<TextField *>()) {
        field->shareHistoryBudget(historyBudget);
        connect(field, &TextField::saveRequested, this, [this, field] { saves_.saveAs(*field); });
        connect(field, &TextField::copyRefused, this, [this](qsizetype length) {
            gate_.runOrQueue([this, length] { attention_->show(CopyTooLargeMessage(length)); });
        });
    }
    recording_ = new SessionRecording(*Text_debug, this, post_, [this](const AttentionMessage &message) {
        gate_.runOrQueue([this, message] { attention_->show(message); });
    });
    recording_->setMark(Recording_mark);

    connect(Timer1, &QTimer::timeout, this, [this] { gate_.runOrDrop([this] { Timer1_Timer(); }); });
    connect(MSComm1, &SerialPort::onComm, this,
            [this] { gate_.runOrDefer(PortNotification::Received, [this] { MSComm1_OnComm(); }); });
    // After the session's end what was not sent is told on standard error, not here.
    connect(MSComm1, &SerialPort::sentAfterClose, this, [this](qint64 went, bool atMost) {
        gate_.runOrQueue([this, went, atMost] {
            if (!ended_)
                logEntry(SentAfterCloseLogEntryNow(went, atMost));
        });
    });
    connect(MSComm1, &SerialPort::lost, this, [this](const QString &reason, qint64 unsent, bool atMost) {
        gate_.runOrDefer(PortNotification::Lost, [this, reason, unsent, atMost] {
            MSComm1_Lost(reason, {unsent, atMost});
        });
    });
}

void MainWindow::showStoreNotices()
{
    // When the disk has been behind, the blocks that waited for it go as soon as it
    // answers, and their memory with them, not at the next reception.
    pool_.setAnswerWake([this] {
        QMetaObject::invokeMethod(
            this, [this] { pool_.catchUp(); }, Qt::QueuedConnection);
    });

    // The fields' file of blocks refused by the disk, a block of it that cannot be read
    // back, or the disk too far behind: each said once, in a box of its own, after the
    // handler whose append or read met it has returned.
    QPointer<MainWindow> window(this);
    pool_.setNoticeHandler([window](const SpillNotice &notice) {
        if (!window)
            return;
        QMetaObject::invokeMethod(
            window,
            [window, notice] {
                window->gate_.runOrQueue([window, notice] {
                    if (window)
                        window->attention_->show({notice.lines, notice.detail});
                });
            },
            Qt::QueuedConnection);
    });
}

QStringList MainWindow::finishSaves(std::chrono::steady_clock::time_point deadline)
{
    return saves_.finishAll(deadline);
}

void MainWindow::Form_Load()
{
    for (int port = 1; port <= 6; ++port)
        Combo1->addItem(DecimalText(port));
    for (int baud : {9600, 19200, 38400})
        Combo2->addItem(DecimalText(baud));
    for (const char *parity : {"E", "N", "O"})
        Combo3->addItem(QLatin1String(parity));
    for (int bits : {8, 7})
        Combo4->addItem(DecimalText(bits));
    for (int bits : {1, 2})
        Combo5->addItem(DecimalText(bits));
    // No entry is selected: each selector keeps showing its own start text.
    const std::pair<QComboBox *, const char *> startTexts[] = {
        {Combo1, "1"}, {Combo2, "9600"}, {Combo3, "E"}, {Combo4, "8"}, {Combo5, "1"}};
    for (const auto &[combo, text] : startTexts) {
        combo->setCurrentIndex(-1);
        combo->setEditText(QLatin1String(text));
    }
    sequencer.StepReady = true;
}

ConnectionDisplay MainWindow::connectionDisplay() const
{
    return {Label5, ShpGo, Label7, cmdConnect, Label6, CmdClose, announcer};
}

void MainWindow::cmdConnect_Click()
{
    const QString portText = Combo1->currentText();
    const auto portNumber = ReadPortNumber(portText);
    if (!portNumber) {
        attention_->show(unreadablePortNumber(portText));
        return;
    }
    portSettings.PortNumber = *portNumber;
    portSettings.BaudText = Combo2->currentText();
    portSettings.ParityText = Combo3->currentText();
    portSettings.DataBitsText = Combo4->currentText();
    portSettings.StopBitsText = Combo5->currentText();
    // A failed open has told the user why; the window stays as it was.
    if (OpenPort(*MSComm1, portSettings, *attention_) != 0)
        return;
    ShowConnectedDisplay(connectionDisplay());
    logEntry(ConnectedEntryNow(devices_(portSettings.PortNumber), *MSComm1, StatusConnected));
    // The status line stays as it is; what the driver keeps instead of what was asked is
    // the trace's notice.
    if (const QStringList differences = KeptSettingsDifferences(*MSComm1); !differences.isEmpty())
        logEntry(SettingsKeptLogEntryNow(KeptSettingsNotice(differences)));
}

void MainWindow::logEntry(const LogEntry &entry)
{
    Text_debug->appendBytes(TraceEntry(entry));
    recording_->record(entry);
}

void MainWindow::CmdClose_Click()
{
    const UnsentCount unsent = ClosePort(*MSComm1, *attention_);
    // The box of bytes left unsent says that the port was closed.
    ShowClosedDisplay(connectionDisplay(), StatusClosed, unsent ? StatusTold::ByABox : StatusTold::Here);
    logEntry(StatusLogEntryNow(LogDirection::Closed, StatusClosed));
    if (unsent) {
        logUnsent(unsent);
        attention_->show(UnsentAtCloseMessage(unsent));
    }
}

void MainWindow::MSComm1_Lost(const QString &, UnsentCount unsent)
{
    // The port has closed itself; the status line says why the connection ended, and
    // how much of what the log shows as sent could not go.
    const QString status = LostStatus(unsent);
    ShowClosedDisplay(connectionDisplay(), status);
    logEntry(StatusLogEntryNow(LogDirection::Lost, status));
    logUnsent(unsent);
}

void MainWindow::logUnsent(UnsentCount unsent)
{
    if (!unsent)
        return;
    logEntry(UnsentLogEntryNow(unsent.bytes, unsent.atMost));
}

void MainWindow::endSession()
{
    if (ended_)
        return;
    ended_ = true;
    Timer1->stop();
    const EndedPort ended = EndPort(*MSComm1);
    if (ended.unsent)
        std::fprintf(stderr, "quendal: %s%lld byte non spediti: il dispositivo non li ha letti prima della fine.\n",
                     ended.unsent.atMost ? "al più " : "", static_cast<long long>(ended.unsent.bytes));
    if (!ended.failure.isEmpty())
        std::fprintf(stderr, "quendal: errore nella chiusura della porta seriale: %s\n",
                     ended.failure.toLocal8Bit().constData());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    endSession();
    event->accept();
}

SendResult MainWindow::sendCodeField(int message)
{
    SendResult sent = SendMessage((message == 1 ? Txt_TX : Txt_TX_1)->text(), *MSComm1);
    if (sent.entry)
        logEntry(*sent.entry);
    if (sent.clearReceived) {
        Txt_RX->clear();
        Txt_RX_A->clear();
    }
    return sent;
}

void MainWindow::sendFromButton(int message)
{
    if (const auto problem = sendCodeField(message).problem)
        attention_->show(*problem);
}

void MainWindow::Cmd_Send_Click()
{
    sendFromButton(1);
}

void MainWindow::Cmd_Send_1_Click()
{
    sendFromButton(2);
}

void MainWindow::MSComm1_OnComm()
{
    if (const auto received = TakeReceived(*MSComm1))
        showReceived(*received);
}

void MainWindow::showReceived(const ReceivedChunk &received)
{
    Txt_RX_A->appendBytes(received.characters);
    Txt_RX->appendBytes(received.codeText);
    if (received.entry)
        logEntry(*received.entry);
    // What the line said besides bytes, after the chunk's own entry; a notification that
    // brought only that (a break alone) has no receive entry.
    if (received.lineErrors && received.entry)
        logEntry(*received.lineErrors);
    else if (received.lineErrors) {
        Text_debug->appendBytes(LoneLineErrorsTraceEntry(*received.lineErrors));
        recording_->record(*received.lineErrors);
    }
}

void MainWindow::Txt_TX_A_KeyUp()
{
    rebuildCodeView(*Txt_TX_A, *Txt_TX);
}

void MainWindow::Txt_TX_A_1_KeyUp()
{
    rebuildCodeView(*Txt_TX_A_1, *Txt_TX_1);
}

void MainWindow::Txt_TX_KeyUp()
{
    rebuildCharacterView(*Txt_TX, *Txt_TX_A);
}

void MainWindow::Txt_TX_1_KeyUp()
{
    rebuildCharacterView(*Txt_TX_1, *Txt_TX_A_1);
}

void MainWindow::rebuildCodeView(const TextField &characters, TextField &codes)
{
    codes.setBytes(CodeViewOf(characters.bytes()));
    // Written from the characters, every code reads as it says, one for each character;
    // there may still be more of them than a message holds.
    markCodeView(codes, codes.text(), {characters.text(), std::nullopt});
}

void MainWindow::rebuildCharacterView(TextField &codes, TextField &characters)
{
    const QString codeText = codes.text();
    const CharacterView view = CharacterViewOf(codeText);
    characters.setText(view.text);
    markCodeView(codes, codeText, view);
}

void MainWindow::markCodeView(TextField &codes, QStringView codeText, const CharacterView &view)
{
    // A token that names no byte, or more codes than a message holds, refuses the send;
    // one that reads otherwise than it says is sent as it reads, and warned of. Digits
    // after the last space, which are not sent, are warned of too. Whichever view was
    // edited, the mark is the code text's as it now stands.
    if (const std::optional<CodeViewMark> mark = MarkOfCodeView(codeText, view))
        codes.setMark(mark->reason, mark->refusal ? TextField::MarkKind::Refusal : TextField::MarkKind::Warning,
                      mark->line);
    else
        codes.clearMark();
}

void MainWindow::Command1_Click()
{
    // Shows the decoder panel when hidden, hides it when shown.
    Frame4->setVisible(Frame4->isHidden());
}

void MainWindow::Text3_Change()
{
    // A text that names no letter leaves the letter field as it was: the code field says so.
    const QString codeText = Text3->text();
    if (const std::optional<DecoderCodeMark> mark = MarkOfDecoderCode(codeText)) {
        Text3->setMark(mark->reason, TextField::MarkKind::Refusal, mark->line);
        Text3_mark->setText(Text3_mark->fontMetrics().elidedText(mark->line, Qt::ElideRight, Text3_mark->width()));
        Text3_mark->setAccessibleDescription(mark->line);
    } else {
        Text3->clearMark();
        Text3_mark->clear();
        Text3_mark->setAccessibleDescription(QString());
    }
    if (const auto letter = LetterOfCode(codeText))
        Text4->setText(*letter);
}

void MainWindow::Text4_Change()
{
    if (const auto code = CodeOfLetter(Text4->text()))
        Text3->setText(*code);
}

void MainWindow::Cmd_start_send_Click()
{
    StartSequence(sequencer, *this);
}

void MainWindow::Timer1_Timer()
{
    CountSequenceTick(sequencer, *this);
}

void MainWindow::Txt_Timer_Change()
{
    RunSequenceStep(sequencer, *this);
}

QString MainWindow::delayText(SequenceDelay delay) const
{
    return (delay == SequenceDelay::AfterMessage1 ? Txt_tmp_12 : Txt_tmp_rep)->text();
}

QString MainWindow::repetitionsText() const
{
    return Txt_repetitive->text();
}

SequenceSend MainWindow::sendMessage(int message)
{
    const SendResult sent = sendCodeField(message);
    if (sent.portClosed)
        return {SequenceSend::Outcome::PortClosed, *sent.problem};
    if (sent.problem)
        return {SequenceSend::Outcome::Refused, *sent.problem};
    return {};
}

void MainWindow::tellUser(const AttentionMessage &message)
{
    attention_->show(message);
}

void MainWindow::switchTimer(bool on)
{
    // A running timer is left alone, so the ticks keep their times.
    if (!on)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

bool MainWindow::timerRunning() const
{
    return Timer1->isActive();
}

void MainWindow::showTickCount(const QString &text)
{
    Txt_Timer->setText(text);
}
