#pragma once
// A byte as two upper-case hex digits (0A, FF), as the trace log writes it.

#include <QByteArray>
#include <QByteArrayView>

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Writes `separator`, then the hex byte, for every byte, at `out`, which has room for
// three characters a byte. Returns where it stopped.
inline char *WriteSeparatedHexBytes(QByteArrayView bytes, char separator, char *out)
{
    for (const char byte : bytes) {
        const auto value = quint8(byte);
        out[0] = separator;
        out[1] = HexDigits[value >> 4];
        out[2] = HexDigits[value & 0x0F];
        out += 3;
    }
    return out;
}
