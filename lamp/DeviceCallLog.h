#pragma once
/// @file
/// A device library that forwards every call to another one and reports each
/// call, with its arguments, its status and what it handed back, once it
/// returns.  Installed with UseDeviceLibrary() it shows everything that the USB
/// call layer does, whatever library answers; the command-line tool
/// quorvel-lamp prints these reports.  The window never installs it.

#include "lamp/DeviceLibrary.h"

#include <functional>
#include <string>

/// One call through the logging library, as plain ASCII text: bytes of texts
/// outside 0x20 to 0x7E appear as \\xNN, a backslash as \\\\.
struct DeviceLibraryCall {
    std::string function;   ///< "FT_OpenEx"
    std::string arguments;  ///< e.g. `"SIM0001", 1`, `h1, 115200`, `h1, [56 45 52 0D 0A], 5`
    FT_STATUS status = FT_OK;
    /// What the call handed back besides its status, only when it succeeded:
    /// the count (`3`), the listed text in quotes, the handle (`h1`), the bytes
    /// queued or written (`5`), the bytes read (`[56 31 2E 30 0D 0A]`); empty
    /// for calls that hand back nothing.
    std::string result;
};

/// Receives the report of each call.
using DeviceCallObserver = std::function<void(const DeviceLibraryCall&)>;

/// A table named like @p inner whose nine functions call @p inner's and report
/// to @p observer.  Handles are named h1, h2, ... in the order FT_OpenEx hands
/// them out after this call ("NULL" for none, "h?" for one it never handed out).
/// There is one logging table per process: a later call replaces the inner
/// library and the observer of an earlier one.  Not thread-safe.
DeviceLibrary LoggingDeviceLibrary(const DeviceLibrary& inner, DeviceCallObserver observer);

/// The name of @p status: "FT_OK", "FT_DEVICE_NOT_FOUND", ..., or "Status 17"
/// for a value the contract does not name.
std::string DeviceStatusName(FT_STATUS status);
