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

void CheckReceivedFields(MainWindow &window, quint64 seed, quint64 total, qsizetype logFrom)
{
    constexpr qsizetype Step = 1 << 20;
    {
        const QByteArray shown = window.Txt_RX_A->bytes();
        if (quint64(shown.size()) != total) {
            Fail(QStringLiteral("Txt_RX_A holds %1 bytes, %2 were sent").arg(shown.size()).arg(total));
        } else {
            for (quint64 at = 0; at < total; at += Step) {
                const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
                if (QByteArrayView(shown).sliced(qsizetype(at), n) != StreamBytes(seed, at, n)) {
                    Fail(QStringLiteral("Txt_RX_A differs from the bytes sent within [%1, %2)").arg(at).arg(at + n));
                    break;
                }
            }
        }
    }
    {
        const QByteArray code = window.Txt_RX->bytes();
        qsizetype codeAt = 0;
        bool same = true;
        QByteArray expected;
        for (quint64 at = 0; at < total && same; at += Step) {
            const qsizetype n = qsizetype(std::min<quint64>(Step, total - at));
            expected.clear();
            AppendCodeText(StreamBytes(seed, at, n), expected);
            if (codeAt + expected.size() > code.size()
                || QByteArrayView(code).sliced(codeAt, expected.size()) != expected) {
                Fail(QStringLiteral("Txt_RX is not the code text of the bytes sent, within bytes [%1, %2)").arg(at).arg(at + n));
                same = false;
            }
            codeAt += expected.size();
        }
        if (same && codeAt != code.size())
            Fail(QStringLiteral("Txt_RX holds %1 characters after the code text of the bytes sent").arg(code.size() - codeAt));
    }
    {
        const QByteArray log = window.Text_debug->bytes();
        QByteArray logged;
        QString problem;
        qsizetype entries = 0;
        if (!ParseReceiveEntries(QByteArrayView(log).sliced(logFrom), logged, problem, &entries)) {
            Fail(problem);
        } else if (quint64(logged.size()) != total || logged != StreamBytes(seed, 0, qsizetype(total))) {
            Fail(QStringLiteral("the receive entries' bytes (%1) are not the bytes sent (%2)").arg(logged.size()).arg(total));
        } else {
            Figure("receive trace entries", double(entries), "", 0);
        }
    }
}

void FailOnMessage(const AttentionMessage &message)
{
    Fail(QStringLiteral("the window showed a message: ") + message.lines.join(QLatin1Char(' ')));
}

} // namespace bench
