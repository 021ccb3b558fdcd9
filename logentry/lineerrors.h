#pragma once
// What the line said besides bytes, by kind: the counts the port reads from the line
// (serial/) and the entries of the trace and the session carry.

#include <QtGlobal>

// What the line said besides bytes: breaks, bytes received with a parity or a framing
// error, and overruns (bytes the driver or its UART lost). `parityOrFraming` counts
// error bytes whose kind the driver does not tell.
struct LineErrors
{
    qint64 parity = 0;
    qint64 framing = 0;
    qint64 parityOrFraming = 0;
    qint64 breaks = 0;
    qint64 overruns = 0;

    bool any() const { return parity > 0 || framing > 0 || parityOrFraming > 0 || breaks > 0 || overruns > 0; }
    friend bool operator==(const LineErrors &, const LineErrors &) = default;
};
