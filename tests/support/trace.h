#pragma once
// Reads a trace log back: the bytes its send entries claim, in order, the bytes its
// receive entries name, the unsent counts, the line's errors and the settings notices,
// checking every entry's form on the way (a line-errors entry stands right after a
// receive entry).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

struct TraceTally
{
    QByteArray sent; // every send entry's bytes, in order
    QByteArray received; // every receive entry's bytes, in order
    qint64 sendEntries = 0;
    qint64 receiveEntries = 0;
    qint64 unsentEntries = 0;
    qint64 unsent = 0; // the sum of the exact "Non spediti" counts
    qint64 unsentBounds = 0; // the sum of the "Non spediti : al più" counts
    // What the "Partiti dopo la chiusura" notices say went after a Close.
    qint64 sentAfterClose = 0;
    qint64 sentAfterCloseBounds = 0; // how many of them told a bound
    QList<QByteArray> lineErrors; // what each "Errori di linea" entry tells, after its " : "
    qint64 settingsNotices = 0; // "Impostazioni diverse dalle richieste" notices
    QByteArray settingsDifferences; // their texts, each after a line feed
    bool wellFormed = true; // every entry as the log writes it, counts matching the bytes
    qsizetype readTo = 0; // where the reading stopped: the log's size when well formed,
                          // else the start of the first entry that is not
};

// The log read from its start; an entry that breaks the form (or is cut short) ends the
// reading, and adds none of its bytes.
TraceTally ReadTrace(QByteArrayView trace);
