// The texts QSerialPort passes through tr(); every other reason it gives is the system's.
#include "serial/serialportitalian.h"

#include <cstring>

namespace {

// `source` is compared byte for byte and `italian` is decoded from UTF-8 when returned.
struct Translation
{
    const char *source;
    const char *italian;
};

// Each source has to equal the text QSerialPort passes, capitals and spaces included: one that
// differs by a character finds no match here.
constexpr Translation Translations[] = {
    {"No error", "Nessun errore"},
    {"Device is already open", "Il dispositivo è già aperto"},
    {"Device is not open", "Il dispositivo non è aperto"},
    {"Operation timed out", "Tempo scaduto"},
    {"Error reading from device", "Errore nella lettura dal dispositivo"},
    {"Error writing to device", "Errore nella scrittura sul dispositivo"},
    {"Device disappeared from the system", "Il dispositivo è scomparso dal sistema"},
    {"Permission error while creating lock file", "Permesso negato nel creare il file di blocco"},
    {"Permission error while locking the device", "Impossibile bloccare il dispositivo: è in uso o mancano i permessi"},
    {"Invalid baud rate value", "Velocità (baud) non valida"},
    {"Custom baud rate is not supported", "Velocità personalizzata non supportata"},
    {"No suitable custom baud rate divisor", "Nessun divisore adatto alla velocità personalizzata"},
    {"Cannot set custom speed for one direction", "Impossibile impostare la velocità di una sola direzione"},
    {"Unsupported open mode", "Modo di apertura non supportato"},
    {"Unknown error", "Errore sconosciuto"},
};

} // namespace

// The disambiguation and the plural number are ignored, as the table has one form of each text. A
// null string means no translation here: Qt then asks the other installed translators and in the
// end shows the source text.
QString SerialPortItalian::translate(const char *context, const char *sourceText, const char *, int) const
{
    // The null tests come first because strcmp() needs real strings.
    if (!context || !sourceText || std::strcmp(context, "QSerialPort") != 0)
        return {};
    for (const Translation &translation : Translations)
        if (std::strcmp(sourceText, translation.source) == 0)
            return QString::fromUtf8(translation.italian);
    return {};
}
