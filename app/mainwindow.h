#pragma once
// The one window of the program, and the road of one exchange through the code:
//
//   typing "AB" in Txt_TX_A       -> Txt_TX_A_KeyUp -> CodeViewOf           (codetext/)
//                                    Txt_TX becomes "65 66 "
//   clicking Cmd_Send             -> Cmd_Send_Click -> SendMessage: ParseCodeText into a
//                                    MessageBuffer, the send entry, discard unread input,
//                                    one write to MSComm1                            (traffic/)
//                                    the window appends the entry to Text_debug and
//                                    empties Txt_RX and Txt_RX_A
//   the device answers "OK"       -> SerialPort::onComm -> MSComm1_OnComm -> TakeReceived:
//                                    the chunk "OK", its code text "79 75 ", its receive
//                                    entry                                           (traffic/)
//                                    the window appends them to Txt_RX_A, Txt_RX and
//                                    Text_debug
//   a tick of Timer1 in a run     -> Timer1_Timer -> CountSequenceTick -> showTickCount:
//                                    Txt_Timer's new text -> Txt_Timer_Change at once
//                                    -> RunSequenceStep -> sendMessage, as Cmd_Send  (sequencer/)
//
// The window builds the controls (mainwindowlayout.cpp), owns the port, the timer and the
// sequencer's state, and wires every event to its handler through one EventGate, so that
// no handler runs inside another except a change handler run by a field's new text. The
// libraries below it touch no control: they give back what to show, and the window's
// handlers write it (the text fields being the one library of widgets).

#include "app/connectiondisplay.h"
#include "app/eventgate.h"
#include "app/fieldsaves.h"
#include "app/portselector.h"
#include "app/sessionrecording.h"
#include "sequencer/sequencer.h"
#include "serial/connection.h"
#include "serial/platform.h"
#include "textstore/backgroundwriter.h"
#include "traffic/transmission.h"

#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class SerialPort;
class SpillPool;
class TextField;
struct CharacterView;
struct ReceivedChunk;

// The window's controls, by their names: the window's own, read by tests and benchmarks
// through MainWindow::controls(), which gives them no way to aim one elsewhere.
struct MainWindowControls
{
    QGroupBox *Frame22, *Frame1, *Frame3, *Frame6, *Frame2, *Frame4, *Frame5;
    QLabel *Picture2;
    QLabel *Label7, *Label6, *Label1, *Label8, *Label10, *Label3, *Label11;
    QPushButton *cmdConnect, *CmdClose;
    QLabel *ShpGo;
    PortSelector *Combo1;
    QComboBox *Combo2, *Combo4, *Combo3, *Combo5;
    TextField *Txt_TX, *Txt_TX_A, *Txt_TX_1, *Txt_TX_A_1, *Txt_RX, *Txt_RX_A;
    QPushButton *Cmd_Send, *Cmd_Send_1, *Command1;
    TextField *Txt_tmp_12, *Txt_repetitive, *Txt_tmp_rep, *Txt_Timer;
    QLabel *Label2, *Label4;
    QPushButton *Cmd_start_send;
    QLabel *Label12, *Label13;
    TextField *Text4, *Text3;
    QLabel *Text3_mark; // the line of Text3's mark
    QLabel *Label5;
    TextField *Text_debug;
    QLabel *Recording_mark; // shown while the session is recorded to a file
    QLabel *Label9;
    QTimer *Timer1;
    SerialPort *MSComm1;
};

class MainWindow : public QWidget, private SequencerHost, private MainWindowControls
{
    Q_OBJECT
public:
    // What the program made before the window and hands down: `pool`, where the fields'
    // text (and the port's backlog) lives, and `post`, where the saves and the recording
    // write (the writer's post(); none: on the window's thread). Both outlive the window.
    // `devices` aims port numbers at devices; `attention` shows the problems (a real
    // message box unless a test gives its own).
    MainWindow(SpillPool &pool, BackgroundPost post, PortDeviceTable devices = PortDeviceName,
               Attention *attention = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The controls, by their names.
    const MainWindowControls &controls() const { return *this; }

    PortSettings portSettings;
    SequencerState sequencer;

    // Handlers, named after their control and event.
    void Form_Load();
    void cmdConnect_Click();
    void CmdClose_Click();
    void Cmd_Send_Click();
    void Cmd_Send_1_Click();
    void MSComm1_OnComm();
    void MSComm1_Lost(const QString &reason, UnsentCount unsent);
    void Txt_TX_KeyUp();
    void Txt_TX_A_KeyUp();
    void Txt_TX_1_KeyUp();
    void Txt_TX_A_1_KeyUp();
    void Command1_Click();
    void Text3_Change();
    void Text4_Change();
    void Cmd_start_send_Click();
    void Timer1_Timer();
    void Txt_Timer_Change();

    // What a received chunk adds, once MSComm1_OnComm has taken it: its characters to
    // Txt_RX_A, its code text to Txt_RX, its entry to Text_debug, then the entry of the
    // line's errors if there were any, to the trace and the session. The append benchmark
    // times it alone.
    void showReceived(const ReceivedChunk &received);

    // The end of the program, by the close box or a signal: the timer stops and the port
    // closes (its settings restored, its hold and lock released) after a short wait for
    // held output; what could not go is told on standard error. Runs once.
    void endSession();

    // The end of the program: the saves still going handed whole to the writer and
    // committed, waiting no later than `deadline`; gives the files of those not finished.
    QStringList finishSaves(std::chrono::steady_clock::time_point deadline);
    // The session recorded to a file ("Registra su file…" in the trace log's menu).
    SessionRecording &recording() { return *recording_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void wireEvents();
    void showStoreNotices();
    ConnectionDisplay connectionDisplay() const;
    SendResult sendCodeField(int message);
    void sendFromButton(int message);
    void logUnsent(UnsentCount unsent);
    void logKeptSettings();
    void rebuildCodeView(const TextField &characters, TextField &codes);
    void rebuildCharacterView(TextField &codes, TextField &characters);
    void markCodeView(TextField &codes, QStringView codeText, const CharacterView &view);

    // The sequence's view of the window: its fields, the sends, the box, Timer1 and
    // Txt_Timer, whose new text runs Txt_Timer_Change at once.
    QString delayText(SequenceDelay delay) const override;
    QString repetitionsText() const override;
    SequenceSend sendMessage(int message) override;
    void tellUser(const AttentionMessage &message) override;
    void switchTimer(bool on) override;
    bool timerRunning() const override;
    void showTickCount(const QString &text) override;

    SpillPool &pool_;
    BackgroundPost post_;
    std::unique_ptr<Attention> ownAttention_;
    Attention *attention_;
    EventGate gate_;
    FieldSaves saves_;
    SessionRecording *recording_ = nullptr;
    bool ended_ = false;
};
