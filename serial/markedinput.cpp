#include "serial/markedinput.h"

#include <cstring>

namespace {

constexpr char Escape = '\xFF';

} // namespace

MarkedInput::Marks MarkedInput::decode(QByteArrayView raw, QByteArray &out, const std::function<bool()> &zeroIsBreak)
{
    Marks marks;
    const char *at = raw.data();
    const char *const end = at + raw.size();
    out.reserve(out.size() + raw.size());
    while (at < end) {
        switch (state_) {
        case State::Plain: {
            // Runs without an escape are copied whole.
            const void *found = std::memchr(at, Escape, size_t(end - at));
            const char *stop = found ? static_cast<const char *>(found) : end;
            out.append(at, stop - at);
            at = stop;
            if (at < end) {
                state_ = State::AfterEscape;
                ++at;
            }
            break;
        }
        case State::AfterEscape:
            if (*at == Escape) {
                out.append(Escape);
                state_ = State::Plain;
                ++at;
            } else if (*at == '\0') {
                state_ = State::AfterMark;
                ++at;
            } else {
                // No line discipline writes this: the escape stands for itself, and the
                // byte after it is read afresh, so that nothing is lost.
                out.append(Escape);
                state_ = State::Plain;
            }
            break;
        case State::AfterMark:
            if (*at == '\0' && (!zeroIsBreak || zeroIsBreak())) {
                ++marks.breaks;
            } else {
                out.append(*at);
                ++marks.errorBytes;
            }
            state_ = State::Plain;
            ++at;
            break;
        }
    }
    return marks;
}
