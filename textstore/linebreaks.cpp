// The scans behind the store's line-break index. The loop that counts has no branch and
// no early exit, and counts in bytes that are added up every 240 places, so that the
// compiler turns it into vector instructions sixteen bytes at a time (GCC needs
// -ftree-vectorize for that, which this file is built with; Clang does it at -O2).
#include "textstore/linebreaks.h"

#include <algorithm>

namespace {

// Long enough that the vector loop runs at full speed, short enough that the byte scan
// after it is quick.
constexpr qsizetype Stride = 512;
// How far a scan for the next break looks byte by byte before it counts in strides:
// lines are often short.
constexpr qsizetype Glance = 64;

bool IsBreak(const char *bytes, qsizetype at)
{
    return bytes[at] == '\r' && bytes[at + 1] == '\n';
}

} // namespace

qsizetype CountLineBreaks(const char *bytes, qsizetype count)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    qsizetype found = 0;
    qsizetype k = 0;
    while (k + 1 < count) {
        // At most 240 breaks in a part, so that its count fits in a byte.
        const qsizetype end = std::min(count - 1, k + 240);
        unsigned char part = 0;
        for (; k < end; ++k)
            part += (unsigned char)((data[k] == '\r') & (data[k + 1] == '\n'));
        found += part;
    }
    return found;
}

qsizetype FindLineBreak(const char *bytes, qsizetype count, qsizetype from, qsizetype nth)
{
    qsizetype at = std::max<qsizetype>(0, from);
    for (const qsizetype glanced = std::min(count - 1, at + Glance); at < glanced; ++at) {
        if (IsBreak(bytes, at) && nth-- == 0)
            return at;
    }
    // Whole strides: a stride's breaks are those whose CR is in it, its LF maybe the
    // first byte of the next stride.
    while (at + Stride < count) {
        const qsizetype inStride = CountLineBreaks(bytes + at, Stride + 1);
        if (inStride > nth)
            break;
        nth -= inStride;
        at += Stride;
    }
    for (; at + 1 < count; ++at) {
        if (IsBreak(bytes, at) && nth-- == 0)
            return at;
    }
    return -1;
}

qsizetype FindLineBreakBefore(const char *bytes, qsizetype before, qsizetype nth, qsizetype reach)
{
    for (qsizetype at = before - 1, last = std::max<qsizetype>(0, before - reach); at >= last; --at) {
        if (IsBreak(bytes, at) && nth-- == 0)
            return at;
    }
    return -1;
}
