#pragma once
// Port tables aimed at a pseudo-terminal: port 1 is the given device, every other port
// names none.

#include "serial/platform.h"

#include <QString>

// Port 1 at `path`, as it is now.
inline PortDeviceTable PortOneAt(const QString &path)
{
    return [path](int port) { return port == 1 ? path : QString(); };
}

// Port 1 at whatever `path` names when the port opens, for a test that aims it at another
// device between opens. `path` must outlive the table.
inline PortDeviceTable PortOneFollowing(const QString &path)
{
    return [&path](int port) { return port == 1 ? path : QString(); };
}
