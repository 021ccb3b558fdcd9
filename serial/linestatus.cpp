// Breaks read from the marks in the input, the rest from the driver's counters.
#include "serial/linestatus.h"

#include <algorithm>

bool DriverDeliversBreaks(LineDriverKind kind)
{
    return kind != LineDriverKind::PseudoTerminal;
}

#if defined(Q_OS_UNIX)
void SetInputFlags(termios &tio, bool marking)
{
    tio.c_iflag &= ~tcflag_t(INPCK | IGNPAR | ISTRIP | BRKINT | PARMRK | IGNBRK);
    tio.c_iflag |= marking ? tcflag_t(PARMRK) : tcflag_t(IGNBRK);
}

bool HoldsInputFlags(const termios &tio, bool marking)
{
    const tcflag_t mask = INPCK | IGNPAR | ISTRIP | BRKINT | PARMRK | IGNBRK;
    termios wanted = tio;
    SetInputFlags(wanted, marking);
    return (tio.c_iflag & mask) == (wanted.c_iflag & mask);
}

termios QuietSettings(const termios &found)
{
    termios tio = found;
    tio.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG | IEXTEN);
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | IMAXBEL | BRKINT | PARMRK | INPCK);
#if defined(IUCLC)
    tio.c_iflag &= ~tcflag_t(IUCLC);
#endif
    tio.c_iflag |= IGNBRK;
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tio;
}
#endif

void LineStatus::begin(bool marking, CountReader counts)
{
    marking_ = marking;
    decoder_.reset();
    marks_ = {};
    told_ = {};
    read_ = std::move(counts);
    last_.reset();
    atOpen_ = this->counts();
}

QByteArray LineStatus::decoded(QByteArray raw)
{
    // The counters as they stand once these bytes came: a line gone before the next take
    // has still told them.
    if (atOpen_ && !raw.isEmpty())
        counts();
    if (!marking_ || raw.isEmpty())
        return raw;
    // Without INPCK the only "\377\0\0" is a break.
    const MarkedInput::Marks marks = decoder_.decodeInPlace(raw);
    marks_.breaks += marks.breaks;
    marks_.errorBytes += marks.errorBytes;
    return raw;
}

std::optional<LineCounts> LineStatus::counts()
{
    if (read_)
        if (const std::optional<LineCounts> now = read_())
            last_ = now;
    return last_;
}

LineErrors LineStatus::take()
{
    // Everything since the open, less what was told already.
    LineErrors seen;
    const std::optional<LineCounts> now = atOpen_ ? counts() : std::nullopt;
    if (now) {
        seen.parity = now->parity - atOpen_->parity;
        seen.framing = now->framing - atOpen_->framing;
        seen.breaks = std::max(now->breaks - atOpen_->breaks, marks_.breaks);
        seen.overruns = now->overruns - atOpen_->overruns;
    } else {
        seen.breaks = marks_.breaks;
    }
    // A byte marked with an error (a line discipline that marks them all the same) is
    // one whose kind no count tells.
    seen.parityOrFraming = std::max<qint64>(marks_.errorBytes - seen.parity - seen.framing, 0);
    const auto since = [](qint64 all, qint64 told) { return std::max<qint64>(all - told, 0); };
    LineErrors news;
    news.parity = since(seen.parity, told_.parity);
    news.framing = since(seen.framing, told_.framing);
    news.parityOrFraming = since(seen.parityOrFraming, told_.parityOrFraming);
    news.breaks = since(seen.breaks, told_.breaks);
    news.overruns = since(seen.overruns, told_.overruns);
    told_.parity = std::max(told_.parity, seen.parity);
    told_.framing = std::max(told_.framing, seen.framing);
    told_.parityOrFraming = std::max(told_.parityOrFraming, seen.parityOrFraming);
    told_.breaks = std::max(told_.breaks, seen.breaks);
    told_.overruns = std::max(told_.overruns, seen.overruns);
    return news;
}
