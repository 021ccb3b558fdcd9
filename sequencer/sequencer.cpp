#include "sequencer/sequencer.h"

#include "codetext/conversions.h"
#include "codetext/textfield.h"

#include <QTimer>
#include <limits>

namespace {

constexpr qint16 CountLimit = std::numeric_limits<qint16>::max();

void enable(QTimer &timer)
{
    // Enabling a running timer leaves its cadence alone, so the ticks keep their times.
    if (!timer.isActive())
        timer.start();
}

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
bool setDelay(SequencerState &state, SequencerControls &controls, const TextField &field)
{
    const QString text = field.text();
    const auto delay = ReadDelay(text);
    if (!delay) {
        controls.Timer1.stop();
        state.StepReady = true;
        tellOnce(state, controls, unreadableDelay(text));
        return false;
    }
    state.TickLimit = *delay;
    return true;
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
    enable(controls.Timer1);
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
    if (state.TickLimit < state.TickCount) {
        controls.Timer1.stop();
        state.StepReady = true;
    }
    if (!state.StepReady)
        return;

    if (state.Phase == 0) {
        send(state, controls, 1);
        enable(controls.Timer1);
        state.TickCount = 0;
        if (!setDelay(state, controls, controls.Txt_tmp_12))
            return;
        state.Phase = 1;
        state.StepReady = false;
    }
    if (!state.StepReady || state.Phase != 1)
        return;

    send(state, controls, 2);
    if (state.RepeatCount == CountLimit) {
        // The repetitions counter cannot go further: the run is over.
        controls.Timer1.stop();
        state.StepReady = false;
        return;
    }
    ++state.RepeatCount;
    const double repetitions = ReadLeadingNumber(controls.Txt_repetitive.text());
    if (repetitions >= state.RepeatCount) {
        enable(controls.Timer1);
        state.TickCount = 0;
        if (!setDelay(state, controls, controls.Txt_tmp_rep))
            return;
        state.Phase = 0;
        state.StepReady = false;
    } else {
        controls.Timer1.stop();
        state.StepReady = false;
    }
}
