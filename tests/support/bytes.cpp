// The byte fixtures: every byte value, and code text made with std::to_string.
#include "tests/support/bytes.h"

#include <array>
#include <string>

// The codes go in rising order, so the byte at index n has the value n. The counter is an int, as
// a char could never reach 256.
QByteArray AllBytes()
{
    QByteArray bytes;
    bytes.reserve(256);
    for (int code = 0; code < 256; ++code)
        bytes.append(char(code));
    return bytes;
}

// The same size and seed give the same bytes on every run. The unsigned arithmetic wraps at 32
// bits.
QByteArray SeededBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after few steps.
        byte = char(seed >> 24);
    }
    return bytes;
}

void AppendCodeText(QByteArrayView bytes, QByteArray &out)
{
    // Each byte's text, made once.
    static const std::array<std::string, 256> texts = [] {
        std::array<std::string, 256> all;
        for (int code = 0; code < 256; ++code)
            all[std::size_t(code)] = std::to_string(code) + ' ';
        return all;
    }();
    for (const char byte : bytes) {
        // Without the cast, bytes from 128 up could be negative indexes; 0xFF gives 255.
        const std::string &text = texts[quint8(byte)];
        out.append(text.data(), qsizetype(text.size()));
    }
}

// Each number is followed by a space, the last included: bytes 1 and 20 give "1 20 ".
QByteArray CodeTextOf(QByteArrayView bytes)
{
    QByteArray text;
    AppendCodeText(bytes, text);
    return text;
}
