#pragma once
// Who holds a port that would not open: the lock file that names its owner, and the
// programs that have the device open, so that the user is told what to close or remove.

#include <QString>

// A description of what holds `device`, for the details of a failed open; empty when
// nothing is found (or on systems without lock files and /proc).
QString PortHolderDescription(const QString &device);

// The lock file Qt's serial port makes for `device`, as named (a link's own name): the
// first writable of its directories; empty where there is none or no lock files.
QString PortLockPath(const QString &device);

// What the user can do when the system refused `device` for its permissions: on Linux,
// join the dialout group when not in it, or else the device's owner, group and mode.
// Empty when the device's permissions are not what refused it.
QString PermissionHint(const QString &device);
