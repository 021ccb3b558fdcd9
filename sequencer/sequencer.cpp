#include "sequencer/sequencer.h"

#include "codetext/conversions.h"
#include "textfield/textfield.h"

#include <QTimer>
#include <limits>

namespace {

constexpr qint16 CountLimit = std::numeric_limits<qint16>::max();

void enableTimer(QTimer &timer)
{
    // Enabling a running timer leaves its cadence alone, so the ticks keep their times.
    if (!timer.isActive())
        timer.start();
}

// Timer1 as one step sees it: switched on and off freely, applied once at the end.
class TimerSwitch
{
public:
    explicit TimerSwitch(QTimer &timer) : timer_(timer), on_(timer.isActive()) {}
    ~TimerSwitch()
    {
        if (on_)
            enableTimer(timer_);
        else
            timer_.stop();
    }
    TimerSwitch(const TimerSwitch &) = delete;
    TimerSwitch &operator=(const TimerSwitch &) = delete;

    void enable() { on_ = true; }
    void disable() { on_ = false; }

private:
    QTimer &timer_;
    bool on_;
};

void tellOnce(SequencerState &state, SequencerControls &controls, const AttentionMessage &message)
{
    if (state.toldThisRun)
        return;
    state.toldThisRun = true;
    controls.attention.show(message);
}

void send(SequencerState &state, SequencerControls &controls, int message)
{
    if (const auto problem = controls.send(message))
        tellOnce(state, controls, *problem);
}

AttentionMessage unreadableDelay(QStringView fieldText)
{
    return {{QStringLiteral("Ritardo non valido: \"") + fieldText.left(32).toString() + QStringLiteral("\"."),
             QStringLiteral("La sequenza si ferma: scrivi un numero da -32768 a 32767.")},
            {}};
}

// A delay that cannot be read ends the run after its message has gone out, ready for
// a new "Start Send".
bool setDelay(SequencerState &state, SequencerControls &controls, TimerSwitch &timer, const TextField &field)
{
    const QString text = field.text();
    const auto delay = ReadDelay(text);
    if (!delay) {
        timer.disable();
        state.StepReady = true;
        tellOnce(state, controls, unreadableDelay(text));
        return false;
    }
    state.TickLimit = *delay;
    return true;
}

void step(SequencerState &state, SequencerControls &controls, TimerSwitch &timer)
{
    if (state.TickLimit < state.TickCount) {
        timer.disable();
        state.StepReady = true;
    }
    if (!state.StepReady)
        return;

    if (state.Phase == 0) {
        send(state, controls, 1);
        timer.enable();
        state.TickCount = 0;
        if (!setDelay(state, controls, timer, controls.Txt_tmp_12))
            return;
        state.Phase = 1;
        state.StepReady = false;
    }
    if (!state.StepReady || state.Phase != 1)
        return;

    send(state, controls, 2);
    if (state.RepeatCount == CountLimit) {
        // The repetitions counter cannot go further: the run is over.
        timer.disable();
        state.StepReady = false;
        return;
    }
    ++state.RepeatCount;
    const double repetitions = ReadLeadingNumber(controls.Txt_repetitive.text());
    if (repetitions >= state.RepeatCount) {
        timer.enable();
        state.TickCount = 0;
        if (!setDelay(state, controls, timer, controls.Txt_tmp_rep))
            return;
        state.Phase = 0;
        state.StepReady = false;
    } else {
        timer.disable();
        state.StepReady = false;
    }
}

} // namespace

std::optional<qint16> ReadDelay(QStringView text)
{
    const auto value = ReadWholeNumber(text);
    if (!value || *value < std::numeric_limits<qint16>::min() || *value > CountLimit)
        return std::nullopt;
    return qint16(*value);
}

void Cmd_start_send_Click(SequencerState &state, SequencerControls &controls)
{
    enableTimer(controls.Timer1);
    state.Phase = 0;
    state.TickCount = 0;
    state.TickLimit = 0;
    state.RepeatCount = 0;
    state.toldThisRun = false;
}

void Timer1_Timer(SequencerState &state, SequencerControls &controls)
{
    // The count stops at its 16-bit limit instead of wrapping round.
    if (state.TickCount < CountLimit)
        ++state.TickCount;
    controls.Txt_Timer.setText(DecimalText(state.TickCount));
}

void Txt_Timer_Change(SequencerState &state, SequencerControls &controls)
{
    // The step switches Timer1 off and on again as it goes; only where it ends up counts,
    // so that a timer that stays on keeps its 10 ms cadence instead of restarting from
    // the end of the step's sends.
    TimerSwitch timer(controls.Timer1);
    step(state, controls, timer);
}
