// The pace of what a focused field says of its arrivals, and the words of each utterance.
#include "textfield/speechpace.h"

#include <algorithm>

namespace {

// Control characters (a line break among them) as spaces, each run of spaces as one.
QString Speakable(QStringView text)
{
    QString spoken;
    spoken.reserve(text.size());
    for (const QChar c : text) {
        const bool space = c.unicode() < 0x20 || c == u' ' || c.unicode() == 0x7F;
        if (!space)
            spoken.append(c);
        else if (!spoken.isEmpty() && !spoken.endsWith(u' '))
            spoken.append(u' ');
    }
    return spoken.trimmed();
}

// The last line that says something, from its last word that starts within it when the
// line is longer than what is said.
QString LastLine(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\r' || text[end - 1] == u'\n' || text[end - 1] == u' '))
        --end;
    qsizetype start = end;
    while (start > 0 && text[start - 1] != u'\n' && text[start - 1] != u'\r')
        --start;
    return Speakable(text.sliced(start, end - start));
}

QString Utterance(const SpeechPace &pace)
{
    if (pace.unsaid == 0)
        return Speakable(pace.waiting);
    // A cut word is left out.
    QStringView kept = pace.waiting;
    const qsizetype firstBreak = kept.indexOf(u' ');
    if (firstBreak >= 0)
        kept = kept.sliced(firstBreak + 1);
    const QString count = QString::number(pace.unsaid + pace.waiting.size()) + QStringLiteral(" caratteri");
    const QString line = LastLine(kept);
    return line.isEmpty() ? count : count + QStringLiteral(", gli ultimi: ") + line;
}

} // namespace

SpeechTurn PaceSpeech(const SpeechPace &pace, QStringView arrived, qint64 now, qsizetype before)
{
    SpeechTurn turn{pace, {}, std::nullopt};
    SpeechPace &next = turn.pace;
    if (before > 0 || !arrived.isEmpty()) {
        next.waiting += arrived;
        next.unsaid += before;
        const qsizetype excess = next.waiting.size() - SpeechPace::SpokenLimit;
        if (excess > 0) {
            next.waiting.remove(0, excess);
            next.unsaid += excess;
        }
    }
    if (next.waiting.isEmpty() && next.unsaid == 0)
        return turn;
    if (now < next.quietAt) {
        turn.wakeAt = next.quietAt;
        return turn;
    }
    turn.utterance = Utterance(next);
    next.waiting.clear();
    next.unsaid = 0;
    if (!turn.utterance.isEmpty())
        next.quietAt = now + std::max(SpeechPace::LeastGap, turn.utterance.size() * SpeechPace::PerCharacter);
    return turn;
}
