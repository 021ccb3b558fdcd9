#include "sequencer/sequencer.h"

#include "codetext/conversions.h"

#include <limits>

namespace {

constexpr qint16 CountLimit = std::numeric_limits<qint16>::max();

// The timer as one step sees it: switched on and off freely, applied once at the end.
class TimerSwitch
{
public:
    explicit TimerSwitch(SequencerHost &host) : host_(host), on_(host.timerRunning()) {}
    ~TimerSwitch() { host_.switchTimer(on_); }
    TimerSwitch(const TimerSwitch &) = delete;
    TimerSwitch &operator=(const TimerSwitch &) = delete;

    void enable() { on_ = true; }
    void disable() { on_ = false; }

private:
    SequencerHost &host_;
    bool on_;
};

// A run stops where it cannot go on as the user set it: a message refused (too long, a
// code that names no byte, a device that does not read) or a delay that does not read.
// The timer stops, the user hears why in one box, and a new "Start Send" begins afresh.
void stopRun(SequencerState &state, SequencerHost &host, TimerSwitch &timer, const AttentionMessage &message)
{
    timer.disable();
    state.StepReady = true;
    host.tellUser(message);
}

// A closed port does not stop the run: its steps send nothing and keep their times, so
// that the steps after a Connect send again. The first step that meets the closed port
// says so; the others of the same stretch pass in silence, so that no box follows another.
bool send(SequencerState &state, SequencerHost &host, TimerSwitch &timer, int message)
{
    const SequenceSend sent = host.sendMessage(message);
    switch (sent.outcome) {
    case SequenceSend::Outcome::Sent:
        state.ClosedPortTold = false;
        return true;
    case SequenceSend::Outcome::PortClosed:
        if (!state.ClosedPortTold) {
            state.ClosedPortTold = true;
            host.tellUser(ClosedPortMessage(sent.problem));
        }
        return true;
    case SequenceSend::Outcome::Refused:
        break;
    }
    stopRun(state, host, timer, sent.problem);
    return false;
}

AttentionMessage unreadableDelay(QStringView fieldText)
{
    return {{QStringLiteral("Ritardo non valido: \"") + fieldText.left(32).toString() + QStringLiteral("\"."),
             QStringLiteral("La sequenza si ferma: scrivi un numero da -32768 a 32767.")},
            {}};
}

// A delay that cannot be read ends the run after its message has gone out, ready for
// a new "Start Send".
bool setDelay(SequencerState &state, SequencerHost &host, TimerSwitch &timer, SequenceDelay which)
{
    const QString text = host.delayText(which);
    const auto delay = ReadDelay(text);
    if (!delay) {
        stopRun(state, host, timer, unreadableDelay(text));
        return false;
    }
    state.TickLimit = *delay;
    return true;
}

void step(SequencerState &state, SequencerHost &host, TimerSwitch &timer)
{
    if (state.TickLimit < state.TickCount) {
        timer.disable();
        state.StepReady = true;
    }
    if (!state.StepReady)
        return;

    if (state.Phase == 0) {
        if (!send(state, host, timer, 1))
            return;
        timer.enable();
        state.TickCount = 0;
        if (!setDelay(state, host, timer, SequenceDelay::AfterMessage1))
            return;
        state.Phase = 1;
        state.StepReady = false;
    }
    if (!state.StepReady || state.Phase != 1)
        return;

    if (!send(state, host, timer, 2))
        return;
    if (state.RepeatCount == CountLimit) {
        // The repetitions counter cannot go further: the run is over.
        timer.disable();
        state.StepReady = false;
        return;
    }
    ++state.RepeatCount;
    const double repetitions = ReadLeadingNumber(host.repetitionsText());
    if (repetitions >= state.RepeatCount) {
        timer.enable();
        state.TickCount = 0;
        if (!setDelay(state, host, timer, SequenceDelay::AfterMessage2))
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

AttentionMessage ClosedPortMessage(const AttentionMessage &problem)
{
    AttentionMessage told = problem;
    told.lines << QStringLiteral("La sequenza continua e riprende a spedire quando la connessione è di nuovo aperta.");
    return told;
}

void StartSequence(SequencerState &state, SequencerHost &host)
{
    host.switchTimer(true);
    state.ClosedPortTold = false;
    state.Phase = 0;
    state.TickCount = 0;
    state.TickLimit = 0;
    state.RepeatCount = 0;
}

void CountSequenceTick(SequencerState &state, SequencerHost &host)
{
    // The count stops at its 16-bit limit instead of wrapping round.
    if (state.TickCount < CountLimit)
        ++state.TickCount;
    host.showTickCount(DecimalText(state.TickCount));
}

void RunSequenceStep(SequencerState &state, SequencerHost &host)
{
    // The step switches the timer off and on again as it goes; only where it ends up
    // counts, so that a timer that stays on keeps its 10 ms cadence instead of restarting
    // from the end of the step's sends.
    TimerSwitch timer(host);
    step(state, host, timer);
}
