#pragma once
// The serial devices present on the machine, for the port selector's list.

#include <QList>
#include <QString>
#include <functional>

struct SerialDevice
{
    QString device;        // as the port table names it: /dev/ttyUSB0, COM3
    QString description;   // what the system says it is ("FT232R USB UART"); may be empty
    friend bool operator==(const SerialDevice &, const SerialDevice &) = default;
};

// How the selector learns what is present; tests give their own.
using SerialDeviceList = std::function<QList<SerialDevice>()>;

// The devices present now that a port number names (PortNumberOfDevice), in the order of
// their numbers. On Linux a ttyS device counts only with a real UART behind it: the kernel
// makes ttyS0 to ttyS31 whether or not the machine has the hardware.
QList<SerialDevice> PresentSerialDevices();
