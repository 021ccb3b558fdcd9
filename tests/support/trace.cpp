// The trace log's three entries, read in the order they stand.
#include "tests/support/trace.h"

namespace {

class Reader
{
public:
    explicit Reader(const QByteArray &text) : text_(text) {}

    bool atEnd() const { return at_ >= text_.size(); }
    bool take(QByteArrayView literal)
    {
        if (!QByteArrayView(text_).sliced(at_).startsWith(literal))
            return false;
        at_ += literal.size();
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
    // `count` hex bytes, each after a "," but the first when `firstBare`.
    bool hexBytes(qint64 count, bool firstBare, QByteArray &into)
    {
        for (qint64 i = 0; i < count; ++i) {
            if (!(firstBare && i == 0) && !take(","))
                return false;
            if (at_ + 2 > text_.size())
                return false;
            bool ok = false;
            const int byte = text_.mid(at_, 2).toInt(&ok, 16);
            const QByteArray digits = text_.mid(at_, 2);
            if (!ok || digits != digits.toUpper())
                return false;
            into.append(char(byte));
            at_ += 2;
        }
        return true;
    }

private:
    const QByteArray &text_;
    qsizetype at_ = 0;
};

} // namespace

TraceTally ReadTrace(const QByteArray &trace)
{
    TraceTally tally;
    Reader reader(trace);
    qint64 count = 0;
    while (!reader.atEnd()) {
        if (reader.take("Dati spediti : ")) {
            if (!reader.number(count) || !reader.take("\r\nTX->") || !reader.hexBytes(count, true, tally.sent))
                break;
            ++tally.sendEntries;
        } else if (reader.take("\r\nDati ricevuti : ")) {
            if (!reader.number(count) || !reader.take("\r\nRX->") || !reader.hexBytes(count, false, tally.received)
                || !reader.take("\r\n"))
                break;
            ++tally.receiveEntries;
        } else if (reader.take("\r\nNon spediti : ")) {
            if (!reader.number(count) || !reader.take("\r\n"))
                break;
            tally.unsent += count;
        } else {
            break;
        }
    }
    tally.wellFormed = reader.atEnd();
    return tally;
}
