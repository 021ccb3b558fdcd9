#pragma once
// The trace log's text of an entry (logentry/logentry.h), in code-page bytes as the log
// holds them:
//
//   a send            "Dati spediti : " count CR LF "TX->" the hex bytes joined by ","
//   a chunk received  CR LF "Dati ricevuti : " count CR LF "RX->" "," and a hex byte per
//                     byte, CR LF
//   not sent          CR LF "Non spediti : " count CR LF; where the driver could only bound
//                     them, CR LF "Non spediti : al più " count " byte" CR LF
//   sent after Close  CR LF "Partiti dopo la chiusura : " count CR LF (or "al più " count
//                     " byte"): bytes told as not sent at a Close that reached the device
//                     once it read again, the driver's queue emptied before its last
//                     close gave up on it
//   the line's errors "Errori di linea : " each kind's count ("2 di parità, 1
//                     interruzione"), with framing errors that the speed may not be the
//                     device's, CR LF: after the receive entry, which ends with CR LF
//   settings kept     CR LF the notice ("Impostazioni diverse dalle richieste : 8 bit di
//                     dati invece di 6") CR LF
//
// A status of the connection has no text in the trace: the status line tells it.

#include "logentry/logentry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The entry's text appended to `out`.
void AppendTraceEntry(const LogEntry &entry, QByteArray &out);
QByteArray TraceEntry(const LogEntry &entry);

// The line's errors told with no chunk before them (a break alone): CR LF, then their
// text, so that they start on a line of their own as a receive entry does.
QByteArray LoneLineErrorsTraceEntry(const LogEntry &entry);

// "Impostazioni diverse dalle richieste : " the differences joined by ", ": what the
// driver of the line keeps instead of the settings asked at Connect.
QString KeptSettingsNotice(const QStringList &differences);
