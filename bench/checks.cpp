#include "bench/checks.h"

#include "bench/device.h"
#include "bench/measure.h"

#include "app/mainwindow.h"
#include "serial/attention.h"
#include "serial/serialport.h"
#include "tests/support/bytes.h"
#include "tests/support/trace.h"
#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>

namespace bench {

bool Connect(MainWindow &window)
{
    window.show();
    QCoreApplication::processEvents();
    window.cmdConnect->click();
    if (!window.MSComm1->portOpen()) {
        Fail(QStringLiteral("cmdConnect did not open port 1"));
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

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

namespace {

enum class Entry { Whole, Cut, Malformed };

// One receive entry at the start of `log`: its bytes appended to `bytes` and its length
// in `length`; Cut when `log` ends before the entry does.
Entry ParseReceiveEntry(QByteArrayView log, qsizetype offset, QByteArray &bytes, qsizetype &length,
                        QString &problem)
{
    static constexpr QByteArrayView Head("\r\nDati ricevuti : ");
    static constexpr QByteArrayView Arrow("\r\nRX->");
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // A stretch that is the start of what is expected, but shorter, is cut.
    auto startsWith = [&](qsizetype at, QByteArrayView expected) {
        const QByteArrayView rest = log.sliced(std::min(at, log.size()));
        return rest.size() >= expected.size() ? (rest.startsWith(expected) ? Entry::Whole : Entry::Malformed)
                                              : (expected.startsWith(rest) ? Entry::Cut : Entry::Malformed);
    };
    qsizetype at = 0;
    if (const Entry head = startsWith(at, Head); head != Entry::Whole) {
        if (head == Entry::Malformed)
            problem = QStringLiteral("no receive entry at %1 of the trace log").arg(offset);
        return head;
    }
    at += Head.size();
    qint64 declared = 0;
    const qsizetype digitsFrom = at;
    while (at < log.size() && log[at] >= '0' && log[at] <= '9')
        declared = declared * 10 + (log[at++] - '0');
    if (at == log.size())
        return Entry::Cut;
    if (at == digitsFrom || startsWith(at, Arrow) == Entry::Malformed) {
        problem = QStringLiteral("malformed count at %1 of the trace log").arg(offset + digitsFrom);
        return Entry::Malformed;
    }
    if (startsWith(at, Arrow) == Entry::Cut)
        return Entry::Cut;
    at += Arrow.size();
    if (at + 3 * declared + 2 > log.size())
        return Entry::Cut;
    const qsizetype bytesFrom = bytes.size();
    bytes.resize(bytesFrom + declared);
    for (qint64 i = 0; i < declared; ++i) {
        const int high = hexValue(log[at + 1]);
        const int low = hexValue(log[at + 2]);
        if (log[at] != ',' || high < 0 || low < 0) {
            problem = QStringLiteral("malformed hex byte at %1 of the trace log").arg(offset + at);
            return Entry::Malformed;
        }
        bytes[bytesFrom + i] = char(high * 16 + low);
        at += 3;
    }
    if (!log.sliced(at).startsWith("\r\n")) {
        problem = QStringLiteral("entry at %1 holds more bytes than its count").arg(offset + digitsFrom);
        return Entry::Malformed;
    }
    length = at + 2;
    return Entry::Whole;
}

} // namespace

void CheckReceivedFields(MainWindow &window, quint64 seed, quint64 total, qsizetype logFrom)
{
    CheckReceivedFields(
        window, [seed](quint64 offset, char *out, qsizetype count) { StreamBytes(seed, offset, out, count); },
        total, logFrom);
}

void CheckReceivedFields(MainWindow &window, const Stream &stream, quint64 total, qsizetype logFrom)
{
    constexpr qsizetype Step = 1 << 20;
    {
        const TextField &shown = *window.Txt_RX_A;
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
        const TextField &code = *window.Txt_RX;
        qsizetype codeAt = 0;
        bool same = true;
        QByteArray expected;
        for (quint64 at = 0; at < total && same; at += Step) {
            const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
            expected.clear();
            AppendCodeText(StreamPiece(stream, at, n), expected);
            if (codeAt + expected.size() > code.length() || code.mid(codeAt, expected.size()) != expected) {
                Fail(QStringLiteral("Txt_RX is not the code text of the bytes sent, within bytes [%1, %2)").arg(at).arg(at + n));
                same = false;
            }
            codeAt += expected.size();
        }
        if (same && codeAt != code.length())
            Fail(QStringLiteral("Txt_RX holds %1 characters after the code text of the bytes sent").arg(code.length() - codeAt));
    }
    {
        // The log a piece at a time; an entry cut by a piece's end is read again with the next.
        const TextField &log = *window.Text_debug;
        const qsizetype end = log.length();
        qsizetype at = logFrom;
        QByteArray piece;
        qsizetype pieceAt = logFrom; // where piece[0] stands in the log
        qsizetype used = 0;
        quint64 logged = 0;
        qsizetype entries = 0;
        QByteArray bytes;
        QString problem;
        bool good = true;
        while (good && (used < piece.size() || at < end)) {
            qsizetype length = 0;
            bytes.clear();
            const Entry entry = ParseReceiveEntry(QByteArrayView(piece).sliced(used), pieceAt + used, bytes, length, problem);
            if (entry == Entry::Cut) {
                if (at >= end) {
                    Fail(QStringLiteral("the trace log ends inside the entry at %1").arg(pieceAt + used));
                    good = false;
                    break;
                }
                piece = piece.sliced(used) + log.mid(at, Step);
                pieceAt += used;
                used = 0;
                at = std::min(end, at + Step);
                continue;
            }
            if (entry == Entry::Malformed) {
                Fail(problem);
                good = false;
                break;
            }
            if (logged + quint64(bytes.size()) > total || bytes != StreamPiece(stream, logged, bytes.size())) {
                Fail(QStringLiteral("receive entry %1 names bytes that were not sent there (from byte %2)").arg(entries).arg(logged));
                good = false;
                break;
            }
            logged += quint64(bytes.size());
            used += length;
            ++entries;
        }
        if (good && logged != total)
            Fail(QStringLiteral("the receive entries' bytes (%1) are not the bytes sent (%2)").arg(logged).arg(total));
        else if (good)
            Figure("receive trace entries", double(entries), "", 0);
    }
}

void FailOnMessage(const AttentionMessage &message)
{
    Fail(QStringLiteral("the window showed a message: ") + message.lines.join(QLatin1Char(' ')));
}

} // namespace bench
