#pragma once
// Reads a trace log back: the bytes its send entries claim, in order, the bytes its
// receive entries name, and the unsent counts, checking every entry's form on the way.

#include <QByteArray>

struct TraceTally
{
    QByteArray sent;        // every send entry's bytes, in order
    QByteArray received;    // every receive entry's bytes, in order
    qint64 sendEntries = 0;
    qint64 receiveEntries = 0;
    qint64 unsent = 0;      // the sum of the "Non spediti" counts
    bool wellFormed = true; // every entry as the log writes it, counts matching the bytes
};

TraceTally ReadTrace(const QByteArray &trace);
