#include "serial/markedinput.h"

#include <cstring>

namespace {

constexpr char Escape = '\xFF';

} // namespace

qsizetype MarkedInput::decodeInto(const char *in, qsizetype size, char *out, Marks &marks,
                                  const std::function<bool()> &zeroIsBreak)
{
    const char *at = in;
    const char *const end = in + size;
    char *to = out;
    while (at < end) {
        switch (state_) {
        case State::Plain: {
            // Runs without an escape are moved whole (`out` may be `in`, never ahead of it).
            const void *found = std::memchr(at, Escape, size_t(end - at));
            const char *stop = found ? static_cast<const char *>(found) : end;
            if (to != at)
                std::memmove(to, at, size_t(stop - at));
            to += stop - at;
            at = stop;
            if (at < end) {
                state_ = State::AfterEscape;
                ++at;
            }
            break;
        }
        case State::AfterEscape:
            if (*at == Escape) {
                *to++ = Escape;
                state_ = State::Plain;
                ++at;
            } else if (*at == '\0') {
                state_ = State::AfterMark;
                ++at;
            } else {
                // No line discipline writes this: the escape stands for itself, and the
                // byte after it is read afresh, so that nothing is lost. (Only here may
                // `out` catch up with `in`: the escape was read before it is written.)
                *to++ = Escape;
                state_ = State::Plain;
            }
            break;
        case State::AfterMark:
            if (*at == '\0' && (!zeroIsBreak || zeroIsBreak())) {
                ++marks.breaks;
            } else {
                *to++ = *at;
                ++marks.errorBytes;
            }
            state_ = State::Plain;
            ++at;
            break;
        }
    }
    return to - out;
}

MarkedInput::Marks MarkedInput::decode(QByteArrayView raw, QByteArray &out, const std::function<bool()> &zeroIsBreak)
{
    Marks marks;
    const qsizetype from = out.size();
    // One escape read in an earlier call may come out here: one byte more at most.
    out.resize(from + raw.size() + 1);
    const qsizetype written = decodeInto(raw.data(), raw.size(), out.data() + from, marks, zeroIsBreak);
    out.resize(from + written);
    return marks;
}

MarkedInput::Marks MarkedInput::decodeInPlace(QByteArray &bytes, const std::function<bool()> &zeroIsBreak)
{
    if (state_ == State::AfterEscape && !bytes.isEmpty() && bytes.front() != Escape && bytes.front() != '\0') {
        // The escape that ended the last read stands for itself and comes out before the
        // first byte here, one byte more than was read: not in place.
        QByteArray out;
        const Marks marks = decode(bytes, out, zeroIsBreak);
        bytes = std::move(out);
        return marks;
    }
    Marks marks;
    const qsizetype written = decodeInto(bytes.constData(), bytes.size(), bytes.data(), marks, zeroIsBreak);
    bytes.truncate(written);
    return marks;
}
