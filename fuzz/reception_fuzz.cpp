// Random bytes cut into random chunks, taken in as the reception takes them and appended
// to real text fields as the window appends them: the received fields and the trace log
// must equal what the chunks say.
//
// Input: a stream of (length byte, that many bytes) pieces; each piece is one chunk.

#include "textfield/textfield.h"
#include "traffic/reception.h"
#include "traffic/traceentry.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

QApplication &application()
{
    static int argc = 1;
    static char name[] = "reception_fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// What one chunk must add, written out independently of the program's own builders.
void expect(QByteArrayView chunk, QByteArray &codeText, QByteArray &trace)
{
    trace += "\r\nDati ricevuti : " + QByteArray::number(chunk.size()) + "\r\nRX->";
    for (const char byte : chunk) {
        char hex[4];
        std::snprintf(hex, sizeof hex, ",%02X", unsigned(quint8(byte)));
        trace += hex;
        codeText += QByteArray::number(unsigned(quint8(byte))) + ' ';
    }
    trace += "\r\n";
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    SpillPool pool;
    TextField Txt_RX(pool, TextField::Lines::Multi), Txt_RX_A(pool, TextField::Lines::Multi),
        Text_debug(pool, TextField::Lines::Multi);

    QByteArray received, codeText, trace;
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const QByteArrayView chunk(data + at + 1, qsizetype(length));
        at += 1 + length;
        const ReceivedChunk shown = ReceivedChunkOf(chunk.toByteArray());
        Txt_RX_A.appendBytes(shown.characters);
        Txt_RX.appendBytes(shown.codeText);
        Text_debug.appendBytes(TraceEntry(*shown.entry));
        received.append(chunk);
        expect(chunk, codeText, trace);
    }
    check(Txt_RX_A.bytes() == received);
    check(Txt_RX.bytes() == codeText);
    check(Text_debug.bytes() == trace);
    check(Txt_RX_A.length() == received.size());
    return 0;
}
