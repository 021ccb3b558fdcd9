// Opening and closing the port with the chosen settings, and the status texts.
#include "serial/connection.h"

#include "codetext/conversions.h"
#include "serial/platform.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int SettlePause = 50;
// A Close returns within 2 s, the end of the program within 0.5 s, so that a signal still
// ends it within a second. The wait for held output gets what is left of that once the
// settle pause and the close itself (the driver's queue dropped, the line's settings put
// back; up to 200 ms on a UART of a slow machine) have had their share.
constexpr int CloseAllowanceMs = 300;
constexpr int CloseDrainLimitMs = 2000 - SettlePause - CloseAllowanceMs;
constexpr int EndDrainLimitMs = 500 - CloseAllowanceMs;
// Time beyond the line's own for the device to read.
constexpr int DrainMarginMs = 250;

// Drains and closes an open port; a close that reports an error is told, the port being
// closed anyway. Gives the bytes that could not go.
UnsentCount CloseIfOpen(SerialPort &port, Attention &attention)
{
    if (!port.portOpen())
        return {};
    const UnsentCount waiting = port.unsentOutput();
    const int drainLimit = std::min(port.lineTimeMs(waiting.bytes) + DrainMarginMs, CloseDrainLimitMs);
    const UnsentCount unsent = waiting ? port.drainOutput(drainLimit) : UnsentCount{};
    const PortResult closed = port.setPortOpen(false);
    if (!closed)
        attention.show(CloseFailureMessage(closed.reason));
    return unsent;
}

} // namespace

std::optional<qint16> ReadPortNumber(QStringView text)
{
    // Unlike a code, the port number may stand after blanks.
    qsizetype start = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    const double value = RoundHalfEven(ReadLeadingNumber(text.sliced(start)));
    if (!(value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max()))
        return std::nullopt;
    return static_cast<qint16>(value);
}

QString SettingsText(const PortSettings &settings)
{
    return settings.BaudText + u',' + settings.ParityText + u',' + settings.DataBitsText + u',' + settings.StopBitsText;
}

AttentionMessage PortStillOpenMessage(qint16 portNumber)
{
    return {{QStringLiteral("Porta seriale ") + DecimalText(portNumber) + QStringLiteral("non disponibile!"),
             QStringLiteral("Prova con un'altra porta")},
            {}};
}

AttentionMessage OpenFailureMessage(const QString &reason)
{
    return {{QStringLiteral("Porta seriale non disponibile o errore nei parametri di impostazione porta!"),
             QStringLiteral("Verifica o seleziona un'altra porta.")},
            reason};
}

QString UnsentText(UnsentCount unsent)
{
    return (unsent.atMost ? QStringLiteral("al più ") : QString()) + DecimalText(unsent.bytes)
        + QStringLiteral(" byte non spediti");
}

AttentionMessage UnsentAtCloseMessage(UnsentCount unsent)
{
    // A bound is told as an exact count is, "al più" before it.
    QString count = UnsentText(unsent);
    count[0] = count[0].toUpper();
    return {{count + QStringLiteral(": il dispositivo non li ha letti."),
             QStringLiteral("La porta è stata chiusa; il registro li indica come non spediti.")},
            {}};
}

QString LostStatus(UnsentCount unsent)
{
    if (!unsent)
        return StatusLost;
    return QStringLiteral(" Connessione persa, ") + UnsentText(unsent) + u' ';
}

QStringList KeptSettingsDifferences(const SerialPort &port)
{
    const std::optional<LineSettings> kept = port.keptSettings();
    if (!port.portOpen() || !kept)
        return {};
    return SettingsDifferences(port.settings(), *kept) + KnownChipDifferences(port.lineDriver().name, port.settings());
}

AttentionMessage CloseFailureMessage(const QString &reason)
{
    return {{QStringLiteral("Errore nella chiusura della porta seriale!"), QStringLiteral("La porta è stata chiusa.")},
            reason};
}

qint16 OpenPort(SerialPort &port, const PortSettings &settings, Attention &attention)
{
    Pause(SettlePause);
    if (const UnsentCount unsent = CloseIfOpen(port, attention))
        attention.show(UnsentAtCloseMessage(unsent));
    const PortResult portSet = port.setCommPort(settings.PortNumber);
    if (port.portOpen()) {
        attention.show(PortStillOpenMessage(settings.PortNumber));
        return 1;
    }
    if (!portSet) {
        attention.show(OpenFailureMessage(portSet.reason));
        return 1;
    }

    PortResult result = port.setHandshaking(0);
    if (result)
        result = port.setSettings(SettingsText(settings));
    if (result) {
        port.setInputLen(0);
        port.setRThreshold(1);
        result = port.setPortOpen(true);
    }
    if (!result) {
        attention.show(OpenFailureMessage(result.reason));
        return 1;
    }
    return 0;
}

UnsentCount ClosePort(SerialPort &port, Attention &attention)
{
    Pause(SettlePause);
    return CloseIfOpen(port, attention);
}

EndedPort EndPort(SerialPort &port)
{
    if (!port.portOpen())
        return {};
    const UnsentCount waiting = port.unsentOutput();
    const int drainLimit = std::min(port.lineTimeMs(waiting.bytes) + DrainMarginMs, EndDrainLimitMs);
    EndedPort ended;
    if (waiting)
        ended.unsent = port.drainOutput(drainLimit);
    const PortResult closed = port.setPortOpen(false);
    if (!closed)
        ended.failure = closed.reason;
    return ended;
}
