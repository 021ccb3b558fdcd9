// The trace log's text of every kind of entry, in the code-page bytes the log holds
// ("à" is E0, "ù" F9). The line's errors have a different count for every kind, so that
// one kind told as another shows.
#include "traffic/traceentry.h"

#include <QTest>

// Runs log entries of each kind through the trace's text functions and compares the exact bytes.
// text_data() builds every entry with the helper for its kind and pairs it with the text expected;
// Qt Test then calls text() once for each row, which fetches both columns by name. Line errors of
// no kind and changes of the connection must give an empty text. The macro lets a QVariant hold a
// LogEntry, which the table's column needs.
Q_DECLARE_METATYPE(LogEntry)

class TraceEntryTest : public QObject
{
    Q_OBJECT
private slots:
    void text_data()
    {
        QTest::addColumn<LogEntry>("entry");
        QTest::addColumn<QByteArray>("text");
        // Shared by the two rows that count framing errors. It starts with the semicolon that
        // continues the list of counts and brings the closing CR LF, which the other rows write
        // themselves.
        const QByteArray framingNote =
            "; con errori di trama la velocit\xE0 impostata pu\xF2 non essere quella del dispositivo\r\n";

        QTest::newRow("sent AB") << LogEntryNow(LogDirection::Sent, "AB")
                                 << QByteArray("Dati spediti : 2\r\nTX->41,42");
        QTest::newRow("sent one byte") << LogEntryNow(LogDirection::Sent, "\xFF")
                                       << QByteArray("Dati spediti : 1\r\nTX->FF");
        QTest::newRow("sent nothing") << LogEntryNow(LogDirection::Sent, {}) << QByteArray("Dati spediti : 0\r\nTX->");
        // The length is given because the literal starts with a NUL: without it the QByteArray
        // would end there and be empty.
        QTest::newRow("sent 0, LF, CR") << LogEntryNow(LogDirection::Sent, QByteArray("\0\n\r", 3))
                                        << QByteArray("Dati spediti : 3\r\nTX->00,0A,0D");
        // Unlike a sent entry, a received one opens and closes with CR LF and has a comma before
        // its first code too.
        QTest::newRow("received OK") << LogEntryNow(LogDirection::Received, "OK")
                                     << QByteArray("\r\nDati ricevuti : 2\r\nRX->,4F,4B\r\n");
        QTest::newRow("received nothing")
            << LogEntryNow(LogDirection::Received, {}) << QByteArray("\r\nDati ricevuti : 0\r\nRX->\r\n");

        QTest::newRow("5 not sent") << UnsentLogEntryNow(5) << QByteArray("\r\nNon spediti : 5\r\n");
        // Cut to 32 bits, 5000000000 would read 705032704.
        QTest::newRow("more than 32 bits not sent")
            << UnsentLogEntryNow(5'000'000'000) << QByteArray("\r\nNon spediti : 5000000000\r\n");
        // The second argument makes the count an upper bound, which adds "al più" and the unit; an
        // exact count stands alone, as in the row of 5.
        QTest::newRow("at most 512 not sent")
            << UnsentLogEntryNow(512, true) << QByteArray("\r\nNon spediti : al pi\xF9 512 byte\r\n");
        QTest::newRow("the driver's 4104 at most, sent after the Close")
            << SentAfterCloseLogEntryNow(4104, true)
            << QByteArray("\r\nPartiti dopo la chiusura : al pi\xF9 4104 byte\r\n");
        QTest::newRow("exactly 70 sent after the Close")
            << SentAfterCloseLogEntryNow(70) << QByteArray("\r\nPartiti dopo la chiusura : 70\r\n");
        // The notices are joined by a comma and a space, and the "à" of the Unicode string must
        // come out as the single byte E0.
        QTest::newRow("settings kept")
            << SettingsKeptLogEntryNow(KeptSettingsNotice(
                   {QStringLiteral("8 bit di dati invece di 6"), QStringLiteral("parità N invece di M")}))
            << QByteArray(
                   "\r\nImpostazioni diverse dalle richieste : 8 bit di dati invece di 6, parit\xE0 N invece di M\r\n");

        // Kinds with a count of 0 are left out. One break takes the singular "interruzione"; the
        // row with four takes "interruzioni".
        QTest::newRow("2 parity errors and a break")
            << LineErrorsLogEntryNow({.parity = 2, .breaks = 1})
            << QByteArray("Errori di linea : 2 di parit\xE0, 1 interruzione\r\n");
        QTest::newRow("a framing error says the speed may be wrong")
            << LineErrorsLogEntryNow({.framing = 1}) << "Errori di linea : 1 di trama" + framingNote;
        QTest::newRow("every kind, each its own count")
            << LineErrorsLogEntryNow({.parity = 1, .framing = 2, .parityOrFraming = 3, .breaks = 4, .overruns = 5})
            << "Errori di linea : 1 di parit\xE0, 2 di trama, 3 di parit\xE0 o di trama, 4 interruzioni, 5 di "
               "sovrascrittura (byte persi)"
                + framingNote;
        QTest::newRow("an overrun") << LineErrorsLogEntryNow({.overruns = 1})
                                    << QByteArray("Errori di linea : 1 di sovrascrittura (byte persi)\r\n");
        QTest::newRow("no line errors") << LineErrorsLogEntryNow({}) << QByteArray();

        // The status line tells the connection; the trace does not.
        QTest::newRow("connected") << ConnectedLogEntryNow(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,E,8,1"),
                                                           QStringLiteral(" Seriale inizializzata, Connesso"))
                                   << QByteArray();
        QTest::newRow("closed") << StatusLogEntryNow(LogDirection::Closed, QStringLiteral(" Connessione chiusa "))
                                << QByteArray();
        QTest::newRow("lost") << StatusLogEntryNow(LogDirection::Lost, QStringLiteral(" Connessione persa "))
                              << QByteArray();
    }

    void text()
    {
        QFETCH(LogEntry, entry);
        QFETCH(QByteArray, text);
        QCOMPARE(TraceEntry(entry), text);
        // Appended after what the log holds, nothing before it changes.
        QByteArray log = "before";
        // For an entry without text the log must stay the six bytes of "before".
        AppendTraceEntry(entry, log);
        QCOMPARE(log, "before" + text);
    }
};

// Starts a QCoreApplication, so that no display is needed.
QTEST_GUILESS_MAIN(TraceEntryTest)
#include "traceentry_test.moc"
