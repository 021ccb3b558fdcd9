#pragma once
// The timed sequence sender: message 1, a delay, message 2, a delay, repeated. The timer
// ticks every 10 ms; each tick shows the running count, and the display's change runs
// the step at once, inside the showing, so a step runs only on a tick that changes the
// displayed text. What the sequence reaches of the window goes through a SequencerHost.

#include "attention/attention.h"

#include <QString>
#include <QStringView>
#include <optional>

// The sequencer's state, held by the main window.
struct SequencerState
{
    qint16 TickCount = 0;
    qint16 TickLimit = 0;
    bool StepReady = false;
    qint16 Phase = 0; // 0: message 1 is next; 1: message 2 is next
    qint16 RepeatCount = 0; // message-2 sends in the current run
    bool ClosedPortTold = false; // the steps of this closed stretch of the run said so
};

// The two waits of a run: after message 1 (Txt_tmp_12), after message 2 (Txt_tmp_rep).
enum class SequenceDelay { AfterMessage1, AfterMessage2 };

// What a step's send came to. A message refused (too long, a code that names no byte, a
// device that does not read) stops the run; a port closed, or whose device has gone,
// takes nothing, and the run goes on.
struct SequenceSend
{
    enum class Outcome { Sent, PortClosed, Refused };
    Outcome outcome = Outcome::Sent;
    AttentionMessage problem; // why the message did not go
};

// The window as the sequence sees it.
class SequencerHost
{
public:
    virtual ~SequencerHost() = default;
    // The texts of the delay fields and of the repetitions field (Txt_repetitive).
    virtual QString delayText(SequenceDelay delay) const = 0;
    virtual QString repetitionsText() const = 0;
    // Sends message 1 or 2 as its "Send" button does.
    virtual SequenceSend sendMessage(int message) = 0;
    virtual void tellUser(const AttentionMessage &message) = 0;
    // Switching on a running timer leaves its cadence alone.
    virtual void switchTimer(bool on) = 0;
    virtual bool timerRunning() const = 0;
    // Shows the tick count; a text that differs from the one shown runs
    // RunSequenceStep before this returns.
    virtual void showTickCount(const QString &text) = 0;
};

// Strict reading of a delay field: the whole text a number, rounded half to even,
// within 16 bits signed.
std::optional<qint16> ReadDelay(QStringView text);

// What a step on a closed port tells, once for each stretch the port stays closed: why
// its message did not go, and that the run goes on.
AttentionMessage ClosedPortMessage(const AttentionMessage &problem);

// "Start Send": a new run from message 1, the timer switched on.
void StartSequence(SequencerState &state, SequencerHost &host);
// A tick of the timer: the count goes on and is shown.
void CountSequenceTick(SequencerState &state, SequencerHost &host);
// The step, run by the display's change.
void RunSequenceStep(SequencerState &state, SequencerHost &host);
