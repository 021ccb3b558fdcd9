#pragma once

#include "bench/device.h"
// The checks of what a window shows after a run: connecting it, the received fields and
// the trace log's receive entries against the stream that was sent, and a message the
// window should not have shown. A failed check goes to Fail (bench/measure.h).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class MainWindow;
class TextField;
struct AttentionMessage;

namespace bench {

// A shown main window whose port 1 is the given device, connected through cmdConnect.
// Fails the benchmark when it does not connect.
bool Connect(MainWindow &window);

// Checks against the stream from `seed`, bytes [0, total): Txt_RX_A holds exactly them,
// Txt_RX their code text, and the receive trace entries after `logFrom` concatenate to
// them with counts that match.
void CheckReceivedFields(MainWindow &window, quint64 seed, quint64 total, qsizetype logFrom);
void CheckReceivedFields(MainWindow &window, const Stream &stream, quint64 total, qsizetype logFrom);

// The receive entries in [from, to) of a trace log against the stream's first bytes (at
// most `limit` of them): gives how many bytes they name, or -1, with the check failed,
// when they are not those bytes, or are not all well-formed receive entries.
qint64 CheckReceiveEntries(const TextField &log, const Stream &stream, qsizetype from, qsizetype to, quint64 limit,
                           qint64 *entries = nullptr);

// A stretch of trace log that is to hold receive entries only: their bytes, appended to
// `bytes`; false (with the reason) when an entry is malformed or of another kind.
bool ParseReceiveEntries(QByteArrayView log, QByteArray &bytes, QString &problem, qsizetype *entries = nullptr);

// For a FailingAttention (tests/support/attentiondoubles.h): a run that shows a message
// fails, naming it.
void FailOnMessage(const AttentionMessage &message);

} // namespace bench
