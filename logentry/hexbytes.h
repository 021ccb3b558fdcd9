#pragma once
// Bytes as the trace log writes them in hex: two upper-case digits a byte (0A, FF), a
// send's joined by "," (41,42), a chunk received's each after a "," (,4F,4B). The trace
// and the session file's lines both write them so.

#include <QByteArrayView>

inline constexpr char HexDigits[] = "0123456789ABCDEF";

enum class HexLayout { Joined, EachAfterComma };

// How many characters `count` bytes take in `layout`.
constexpr qsizetype HexSize(qsizetype count, HexLayout layout)
{
    if (count == 0)
        return 0;
    return 3 * count - (layout == HexLayout::Joined ? 1 : 0);
}

// Writes the bytes at `out`, which has room for HexSize() characters; gives where it
// stopped.
inline char *WriteHex(QByteArrayView bytes, HexLayout layout, char *out)
{
    bool first = true;
    for (const char byte : bytes) {
        if (!first || layout == HexLayout::EachAfterComma)
            *out++ = ',';
        first = false;
        const auto value = quint8(byte);
        *out++ = HexDigits[value >> 4];
        *out++ = HexDigits[value & 0x0F];
    }
    return out;
}
