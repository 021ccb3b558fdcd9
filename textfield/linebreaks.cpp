// The scans behind the store's line-break index. The loop that counts is written so
// that it has no branch and no early exit; GCC vectorises it at -ftree-vectorize (which
// this file is built with), Clang at -O2.
#include "textfield/linebreaks.h"

#include <algorithm>

namespace {

// Long enough that the vector loop runs at full speed, short enough that the byte scan
// after it is quick.
constexpr qsizetype Stride = 512;

} // namespace

qsizetype CountLineBreaks(const char *bytes, qsizetype count)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    qsizetype found = 0;
    for (qsizetype k = 0; k + 1 < count; ++k)
        found += qsizetype((data[k] == '\r') & (data[k + 1] == '\n'));
    return found;
}

qsizetype FindLineBreak(const char *bytes, qsizetype count, qsizetype from, qsizetype nth)
{
    qsizetype at = std::max<qsizetype>(0, from);
    // Whole strides first: a stride's breaks are those whose CR is in it, its LF maybe
    // the first byte of the next stride.
    while (at + Stride < count) {
        const qsizetype inStride = CountLineBreaks(bytes + at, Stride + 1);
        if (inStride > nth)
            break;
        nth -= inStride;
        at += Stride;
    }
    for (; at + 1 < count; ++at) {
        if (bytes[at] == '\r' && bytes[at + 1] == '\n') {
            if (nth == 0)
                return at;
            --nth;
        }
    }
    return -1;
}
