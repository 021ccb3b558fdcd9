#pragma once
// Everything that differs between operating systems: which device a port number names,
// and the pause that holds the user-interface thread.

#include <QString>
#include <functional>
#include <optional>

// The device of a port number. Windows: N is COMN. Linux: 1-32 are /dev/ttyS0-31,
// 33-64 /dev/ttyUSB0-31, 65-96 /dev/ttyACM0-31. Any other number names no device
// (an empty text). macOS: 1-32 are /dev/cu.usbserial-0 ... (see the README).
QString PortDeviceName(int portNumber);

// The inverse: the port number that names `device` ("/dev/ttyUSB0" is 33, "COM3" is 3),
// nothing for a device no number names.
std::optional<int> PortNumberOfDevice(const QString &device);

// The table a SerialPort uses; tests give their own to aim a port number at a pty.
using PortDeviceTable = std::function<QString(int portNumber)>;

// Holds the calling thread, processing no events.
void Pause(int milliseconds);

// Whether the serial driver can put 1.5 stop bits on the line. Where it cannot, the port
// would silently send 1, so an open asking for 1.5 is refused instead.
bool OneAndHalfStopBitsSupported();
