#pragma once
// What a Unix line discipline hands over with PARMRK set: the received bytes, with what
// the line said besides bytes marked in them. A 0xFF the line carried comes as
// "\377\377"; a break as "\377\0\0"; a byte c received with a parity or framing error
// as "\377\0c" (with INPCK, c as it came, 0xFF included); an overrun leaves no mark.
// "\377\0\0" is also a 0 received with an error: the caller tells which it is.
//
// The decoder gives back the line's bytes, each exactly once, and counts the marks. It
// keeps its place across reads, so that a mark split between two reads, or a "\377"
// that ends one, is read whole with the next.

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

class MarkedInput
{
public:
    // What the marks of one stretch of input said.
    struct Marks
    {
        qint64 breaks = 0; // "\377\0\0" taken as breaks: no byte
        qint64 errorBytes = 0; // bytes received with a parity or framing error, kept

        bool any() const { return breaks > 0 || errorBytes > 0; }
    };

    // Decodes the next bytes read, appending the line's bytes to `out`. For each
    // "\377\0\0", `zeroIsBreak` says whether it was a break (no byte) or a 0 received
    // with an error (kept); without one, every such mark is a break.
    Marks decode(QByteArrayView raw, QByteArray &out, const std::function<bool()> &zeroIsBreak = {});
    // The same, the line's bytes taking the place of what was read.
    Marks decodeInPlace(QByteArray &bytes, const std::function<bool()> &zeroIsBreak = {});

    // Whether a mark begun in what was decoded waits for its end.
    bool midMark() const { return state_ != State::Plain; }
    // Forgets a mark begun: the input it belonged to was dropped.
    void reset() { state_ = State::Plain; }

private:
    qsizetype decodeInto(const char *in, qsizetype size, char *out, Marks &marks,
                         const std::function<bool()> &zeroIsBreak);

    enum class State : quint8 { Plain, AfterEscape, AfterMark };
    State state_ = State::Plain;
};
