#pragma once
// Byte fixtures written without the program's own conversions, so that a test or a
// benchmark compares what the program shows with text made some other way.

#include <QByteArray>
#include <QByteArrayView>

// Every byte value once, 0 to 255 in order.
QByteArray AllBytes();
// `size` bytes of every value, the same for the same seed: what a device sends.
QByteArray SeededBytes(qsizetype size, quint32 seed);

// The code text of bytes: each byte's decimal code and a space ("65 66 "), made with the
// standard library's own number formatting.
void AppendCodeText(QByteArrayView bytes, QByteArray &out);
QByteArray CodeTextOf(QByteArrayView bytes);
