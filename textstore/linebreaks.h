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

// Where the CR of the `nth` break (0 for the nearest) before `before` stands, looking
// back no further than `reach` bytes; -1 when it is not there. Breaks are counted whose CR
// and LF both lie before `before` + 1, that is in bytes[0, before].
qsizetype FindLineBreakBefore(const char *bytes, qsizetype before, qsizetype nth, qsizetype reach);
