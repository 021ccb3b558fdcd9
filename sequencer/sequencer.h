#pragma once
// The timed sequence sender: message 1, a delay, message 2, a delay, repeated. Timer1
// ticks every 10 ms; each tick writes the running count into Txt_Timer, and that field's
// change runs the step, so a step runs only on a tick that changes the displayed text.

#include "serial/attention.h"

#include <QStringView>
#include <functional>
#include <optional>

class QTimer;
class TextField;

// The sequencer's state, held by the main window.
struct SequencerState
{
    qint16 TickCount = 0;
    qint16 TickLimit = 0;
    bool StepReady = false;
    qint16 Phase = 0;        // 0: message 1 is next; 1: message 2 is next
    qint16 RepeatCount = 0;  // message-2 sends in the current run
    bool toldThisRun = false; // a run tells the user of a problem once, not at every step
};

struct SequencerControls
{
    QTimer &Timer1;
    TextField &Txt_Timer;
    const TextField &Txt_tmp_12;
    const TextField &Txt_tmp_rep;
    const TextField &Txt_repetitive;
    // Sends message 1 or 2 as its "Send" button does; gives what went wrong, if anything.
    std::function<std::optional<AttentionMessage>(int message)> send;
    Attention &attention;
};

// Strict reading of a delay field: the whole text a number, rounded half to even,
// within 16 bits signed.
std::optional<qint16> ReadDelay(QStringView text);

void Cmd_start_send_Click(SequencerState &state, SequencerControls &controls);
void Timer1_Timer(SequencerState &state, SequencerControls &controls);
// The step.
void Txt_Timer_Change(SequencerState &state, SequencerControls &controls);
