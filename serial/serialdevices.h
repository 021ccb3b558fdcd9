#pragma once
// The serial devices present on the machine, for the port selector's list.

#include "serial/platform.h"

#include <QList>
#include <QString>
#include <functional>

struct SerialDevice
{
    QString device; // as the port table names it: /dev/ttyUSB0, COM3
    QString description; // what the system says it is ("FT232R USB UART"); may be empty
    friend bool operator==(const SerialDevice &, const SerialDevice &) = default;
};

// How the selector learns what is present; tests give their own.
using SerialDeviceList = std::function<QList<SerialDevice>()>;

// The devices present now that a port number of `table` names, in the order of their
// numbers. On Unix a device is present when its node exists, whatever it is (a link, a
// pseudo-terminal, a node QSerialPortInfo does not list), except a ttyS node with no UART
// behind it: the kernel makes ttyS0 to ttyS31 whether or not the machine has the
// hardware. On Windows the ports are those QSerialPortInfo lists.
QList<SerialDevice> PresentSerialDevices(const PortDeviceTable &table = PortDeviceName);

// The port number that names `device`: the machine's (PortNumberOfDevice), or else the
// first of `table`'s numbers that names it.
std::optional<int> PortNumberInTable(const PortDeviceTable &table, const QString &device);

// Whether `device` is a ttyS node with no UART behind it (Linux; false elsewhere).
bool SerialNodeWithoutUart(const QString &device);
