#pragma once
// Line breaks (a CR immediately followed by an LF) in a stretch of code-page bytes,
// counted and found by a scan that the compiler turns into vector instructions: the
// store keeps no list of where its breaks are, only how many each block holds, and
// finds the rest by scanning one block.

#include <QtGlobal>

// The breaks whose CR and LF both lie in bytes[0, count).
qsizetype CountLineBreaks(const char *bytes, qsizetype count);

// Where the CR of the `nth` break (0 for the first) at or after `from` stands, counting
// only breaks whose CR and LF both lie in bytes[0, count); -1 when there are fewer.
qsizetype FindLineBreak(const char *bytes, qsizetype count, qsizetype from, qsizetype nth);
