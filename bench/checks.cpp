/*
 * Connects a window to its port and holds what its fields show against the stream the device sent.
 * CheckReceivedFields compares the two receive fields itself and gives the trace log to
 * CheckReceiveEntries, which reads it with the tests' ReadTrace and returns how many bytes the
 * entries covered. Expected bytes are computed again from the stream for each stretch, so nobody
 * has to keep what was sent. Differences go to Fail, and a field that differs doesn't keep the
 * others from being checked.
 */
#include "bench/checks.h"

#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "attention/attention.h"
#include "serial/serialport.h"
#include "tests/support/bytes.h"
#include "tests/support/trace.h"
#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>

namespace bench {

// portOpen() is read straight after the click, so a port that opened any later would count as a
// failure.
bool Connect(MainWindow &window)
{
    window.show();
    QCoreApplication::processEvents();
    window.controls().cmdConnect->click();
    if (!window.controls().MSComm1->portOpen()) {
        Fail(QStringLiteral("cmdConnect did not open port 1"));
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

// Takes `log` as complete and changes `bytes` and `entries` only on success. A well-formed log
// still fails when it holds send or unsent entries.
bool ParseReceiveEntries(QByteArrayView log, QByteArray &bytes, QString &problem, qsizetype *entries)
{
    const TraceTally tally = ReadTrace(log);
    if (!tally.wellFormed) {
        problem = QStringLiteral("malformed entry at %1 of the trace log").arg(tally.readTo);
        return false;
    }
    if (tally.sendEntries != 0 || tally.unsentEntries != 0) {
        problem = QStringLiteral("%1 send and %2 unsent entries among the receive entries of the trace log")
                      .arg(tally.sendEntries)
                      .arg(tally.unsentEntries);
        return false;
    }
    bytes.append(tally.received);
    if (entries)
        *entries = qsizetype(tally.receiveEntries);
    return true;
}

void CheckReceivedFields(MainWindow &window, quint64 seed, quint64 total, qsizetype logFrom)
{
    CheckReceivedFields(
        window, [seed](quint64 offset, char *out, qsizetype count) { StreamBytes(seed, offset, out, count); }, total,
        logFrom);
}

void CheckReceivedFields(MainWindow &window, const Stream &stream, quint64 total, qsizetype logFrom)
{
    constexpr qsizetype Step = 1 << 20;
    {
        const TextField &shown = *window.controls().Txt_RX_A;
        if (quint64(shown.length()) != total) {
            Fail(QStringLiteral("Txt_RX_A holds %1 bytes, %2 were sent").arg(shown.length()).arg(total));
        } else {
            for (quint64 at = 0; at < total; at += Step) {
                const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
                if (shown.mid(qsizetype(at), n) != StreamPiece(stream, at, n)) {
                    Fail(QStringLiteral("Txt_RX_A differs from the bytes sent within [%1, %2)").arg(at).arg(at + n));
                    break;
                }
            }
        }
    }
    {
        const TextField &code = *window.controls().Txt_RX;
        // Summed from the code text's own lengths, since a byte takes two to four characters: 7
        // takes two with its space, 255 takes four.
        qsizetype codeAt = 0;
        bool same = true;
        QByteArray expected;
        for (quint64 at = 0; at < total && same; at += Step) {
            const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
            expected.clear();
            AppendCodeText(StreamPiece(stream, at, n), expected);
            if (codeAt + expected.size() > code.length() || code.mid(codeAt, expected.size()) != expected) {
                Fail(QStringLiteral("Txt_RX is not the code text of the bytes sent, within bytes [%1, %2)")
                         .arg(at)
                         .arg(at + n));
                same = false;
            }
            codeAt += expected.size();
        }
        // After a mismatch codeAt says nothing about the rest, so a leftover is reported only when
        // the text agreed.
        if (same && codeAt != code.length())
            Fail(QStringLiteral("Txt_RX holds %1 characters after the code text of the bytes sent")
                     .arg(code.length() - codeAt));
    }
    qint64 entries = 0;
    const qint64 logged = CheckReceiveEntries(*window.controls().Text_debug, stream, logFrom,
                                              window.controls().Text_debug->length(), total, &entries);
    // A result of -1 was already reported, so neither the total nor the figure follows it.
    if (logged >= 0 && quint64(logged) != total)
        Fail(QStringLiteral("the receive entries' bytes (%1) are not the bytes sent (%2)").arg(logged).arg(total));
    else if (logged >= 0)
        Figure("receive trace entries", double(entries), "", 0);
}

// Returns the number of stream bytes the entries in [from, to) name, or -1 after a Fail, when
// entryCount isn't set. The first entry is compared with stream byte 0, wherever `from` stands in
// the log.
qint64 CheckReceiveEntries(const TextField &log, const Stream &stream, qsizetype from, qsizetype to, quint64 limit,
                           qint64 *entryCount)
{
    // The log a piece at a time, read by the tests' own reader (tests/support/trace.h):
    // what a piece ends without finishing is read again with the next piece; at the
    // stretch's end, or longer than any entry (a 1 MB slice's is 3 MB), it is malformed.
    constexpr qsizetype Step = 1 << 20;
    // Without this bound a broken entry early in a long log would be carried along and read again
    // with each further piece.
    constexpr qsizetype LongestEntry = 16 * Step;
    qsizetype at = from;
    QByteArray carried;
    qsizetype carriedAt = from; // where carried[0] stands in the log
    quint64 logged = 0;
    qint64 entries = 0;
    while (at < to || !carried.isEmpty()) {
        const QByteArray piece = carried + log.mid(at, std::min(Step, to - at));
        at = std::min(to, at + Step);
        // wellFormed isn't asked here, because a piece may end inside an entry; readTo tells how
        // far the reading got, and the rest is carried.
        const TraceTally tally = ReadTrace(piece);
        if (tally.sendEntries != 0 || tally.unsentEntries != 0) {
            Fail(QStringLiteral("%1 send and %2 unsent entries among the receive entries of the trace log after %3")
                     .arg(tally.sendEntries)
                     .arg(tally.unsentEntries)
                     .arg(carriedAt));
            return -1;
        }
        const QByteArray &bytes = tally.received;
        // The size test comes first, so the stream is never asked for bytes past `limit`.
        if (logged + quint64(bytes.size()) > limit || bytes != StreamPiece(stream, logged, bytes.size())) {
            Fail(QStringLiteral("receive entries from %1 name bytes that were not sent there (from byte %2)")
                     .arg(entries)
                     .arg(logged));
            return -1;
        }
        logged += quint64(bytes.size());
        entries += tally.receiveEntries;
        // A piece of 1048576 bytes read to 1048000 carries 576 on and moves carriedAt by 1048000;
        // the next piece then begins with those 576 bytes.
        carried = piece.sliced(tally.readTo);
        carriedAt += tally.readTo;
        if (!carried.isEmpty() && (at >= to || carried.size() > LongestEntry)) {
            Fail(QStringLiteral("malformed entry at %1 of the trace log").arg(carriedAt));
            return -1;
        }
    }
    if (entryCount)
        *entryCount = entries;
    return qint64(logged);
}

void FailOnMessage(const AttentionMessage &message)
{
    // Joined with spaces, so that the message's lines make one line of output.
    Fail(QStringLiteral("the window showed a message: ") + message.lines.join(QLatin1Char(' ')));
}

} // namespace bench
