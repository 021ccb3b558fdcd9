#pragma once
// A byte as two upper-case hex digits (0A, FF), as the trace log writes it.

#include <QByteArray>

inline void AppendHexByte(quint8 byte, QByteArray &out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.append(digits[byte >> 4]);
    out.append(digits[byte & 0x0F]);
}
