// The trace log's entries and notices, read in the order they stand.
#include "tests/support/trace.h"

namespace {

// An upper-case hex digit's value, or -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Reader
{
public:
    explicit Reader(QByteArrayView text) : text_(text) {}

    bool atEnd() const { return at_ >= text_.size(); }
    qsizetype at() const { return at_; }
    bool take(QByteArrayView literal)
    {
        if (!text_.sliced(at_).startsWith(literal))
            return false;
        at_ += literal.size();
        return true;
    }
    // The text up to the next CR LF, which is taken too.
    bool line(QByteArray &into)
    {
        const qsizetype end = text_.sliced(at_).indexOf(QByteArrayView("\r\n"));
        if (end < 0)
            return false;
        into = text_.sliced(at_, end).toByteArray();
        at_ += end + 2;
        return true;
    }
    bool number(qint64 &value)
    {
        const qsizetype start = at_;
        value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            value = value * 10 + (text_[at_++] - '0');
        return at_ > start;
    }
    // `count` bytes of two upper-case hex digits each, each after a "," but the first
    // when `firstBare`.
    bool hexBytes(qint64 count, bool firstBare, QByteArray &into)
    {
        for (qint64 i = 0; i < count; ++i) {
            if (!(firstBare && i == 0) && !take(","))
                return false;
            if (at_ + 2 > text_.size())
                return false;
            const int high = HexDigit(text_[at_]);
            const int low = HexDigit(text_[at_ + 1]);
            if (high < 0 || low < 0)
                return false;
            into.append(char(high * 16 + low));
            at_ += 2;
        }
        return true;
    }

private:
    QByteArrayView text_;
    qsizetype at_ = 0;
};

} // namespace

TraceTally ReadTrace(QByteArrayView trace)
{
    TraceTally tally;
    Reader reader(trace);
    qint64 count = 0;
    // An entry cut short at the log's end is no entry either: only one read whole counts.
    bool whole = true;
    bool afterReceive = false;
    while (whole && !reader.atEnd()) {
        tally.readTo = reader.at();
        const qsizetype sentBefore = tally.sent.size();
        const qsizetype receivedBefore = tally.received.size();
        bool receiveEntry = false;
        if (reader.take("Dati spediti : ")) {
            whole = reader.number(count) && reader.take("\r\nTX->") && reader.hexBytes(count, true, tally.sent);
            if (whole)
                ++tally.sendEntries;
        } else if (reader.take("\r\nDati ricevuti : ")) {
            whole = reader.number(count) && reader.take("\r\nRX->") && reader.hexBytes(count, false, tally.received)
                && reader.take("\r\n");
            if (whole)
                ++tally.receiveEntries;
            receiveEntry = true;
        } else if ((afterReceive && reader.take("Errori di linea : ")) || reader.take("\r\nErrori di linea : ")) {
            QByteArray told;
            whole = reader.line(told) && !told.isEmpty();
            if (whole)
                tally.lineErrors.append(told);
        } else if (reader.take("\r\nNon spediti : ")) {
            // Windows-1252: "al più ".
            const bool bound = reader.take("al pi\xF9 ");
            whole = reader.number(count) && reader.take(bound ? " byte\r\n" : "\r\n");
            if (whole) {
                ++tally.unsentEntries;
                (bound ? tally.unsentBounds : tally.unsent) += count;
            }
        } else if (reader.take("\r\nPartiti dopo la chiusura : ")) {
            // Of what the "Non spediti" before it told, this much went after all; the
            // count told stays what the log claims against.
            const bool bound = reader.take("al pi\xF9 ");
            whole = reader.number(count) && reader.take(bound ? " byte\r\n" : "\r\n") && tally.unsentEntries > 0;
            if (whole) {
                tally.sentAfterClose += count;
                tally.sentAfterCloseBounds += bound;
            }
        } else if (reader.take("\r\nImpostazioni diverse dalle richieste : ")) {
            QByteArray text;
            whole = reader.line(text) && !text.isEmpty();
            if (whole) {
                ++tally.settingsNotices;
                tally.settingsDifferences += '\n' + text;
            }
        } else {
            whole = false;
        }
        afterReceive = receiveEntry && whole;
        if (!whole) {
            // Nor do its bytes: a log read in pieces reads a cut entry again, whole.
            tally.sent.truncate(sentBefore);
            tally.received.truncate(receivedBefore);
        }
    }
    tally.wellFormed = whole;
    if (whole)
        tally.readTo = trace.size();
    return tally;
}
