#pragma once
// What a screen reader is given to say of the text the program appends to a focused field,
// at a pace a listener can follow: what arrives while the last utterance is still being
// said waits, and is said once it ends, as one utterance; what waits is bounded, and
// beyond that only counted ("5000 caratteri, gli ultimi: …"). No utterance waits behind
// another: the reader is handed the next one only once the last has had its time.
// Qt Core only; the field hands it the time and what came.

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

struct SpeechPace
{
    // The most characters one utterance says of what came; the rest is counted.
    static constexpr qsizetype SpokenLimit = 100;
    // The least time between two utterances, and the time one character is given: a
    // screen reader queues what it is handed (Orca does not cut an utterance short for
    // the next), so this is slower than its usual rate of some 15 characters a second,
    // and what it is handed cannot pile up.
    static constexpr qint64 LeastGap = 1500;
    static constexpr qint64 PerCharacter = 100;

    QString waiting; // the last SpokenLimit characters of what came since the last utterance
    qsizetype unsaid = 0; // characters that came since then, before those of `waiting`: only counted
    qint64 quietAt = 0; // ms: when the last utterance has been said
};

struct SpeechTurn
{
    SpeechPace pace; // what is kept for the next turn
    QString utterance; // what to say now; empty for nothing
    std::optional<qint64> wakeAt; // ms: when to take another turn (with nothing new), if something waits
};

// A turn at `now` (ms, on a steady clock): `arrived` has come, after `before` other
// characters that came with it and are not given (an arrival larger than SpokenLimit
// needs only its end). An empty arrival is the wake a turn asked for.
SpeechTurn PaceSpeech(const SpeechPace &pace, QStringView arrived, qint64 now, qsizetype before = 0);
