#pragma once
// Qt Serial Port's own texts in Italian: Qt ships no Italian translation of the module,
// and its texts (a lock that failed, a device gone) stand in the program's messages.

#include <QTranslator>

class SerialPortItalian : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};
