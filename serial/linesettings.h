#pragma once
// The line settings text ("9600,E,8,1") and the line parameters it stands for.

#include <QSerialPort>
#include <QStringView>
#include <optional>

struct LineSettings
{
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::EvenParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// Baud: a positive whole number. Parity: E, N, O, M or S, either case. Data bits: 5 to 8.
// Stop bits: 1, 1.5 or 2. Four fields joined by commas; anything else gives nothing.
std::optional<LineSettings> ParseLineSettings(QStringView text);
