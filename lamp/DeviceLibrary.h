#pragma once
/// @file
/// The table of a device library's nine functions, and the one place where the
/// program chooses which device library answers the USB call layer (D2XXUnit):
/// the vendor library `ftd2xx` when it is installed, otherwise the Linux
/// kernel's USB-serial driver; tests install the simulated bus instead.  The
/// device libraries themselves live in lamp/devices/ and need only the table
/// (this header's inline part), never the choice.

#include "lamp/D2XXContract.h"

#include <cstdint>
#include <string>
#include <vector>

/// The nine functions of one device library, plus a name for diagnostics.
/// Member names are the library's symbol names.
struct DeviceLibrary {
    const char* name = "none";  ///< "ftd2xx", "linux-serial", "simulated", "none"
    FT_ListDevices_Fn FT_ListDevices = nullptr;
    FT_OpenEx_Fn FT_OpenEx = nullptr;
    FT_Close_Fn FT_Close = nullptr;
    FT_SetBaudRate_Fn FT_SetBaudRate = nullptr;
    FT_SetDataCharacteristics_Fn FT_SetDataCharacteristics = nullptr;
    FT_SetTimeouts_Fn FT_SetTimeouts = nullptr;
    FT_GetQueueStatus_Fn FT_GetQueueStatus = nullptr;
    FT_Write_Fn FT_Write = nullptr;
    FT_Read_Fn FT_Read = nullptr;

    /// True when all nine functions are present.
    bool complete() const
    {
        return FT_ListDevices && FT_OpenEx && FT_Close && FT_SetBaudRate && FT_SetDataCharacteristics &&
               FT_SetTimeouts && FT_GetQueueStatus && FT_Write && FT_Read;
    }
};

/// Read and write time-out that the kernel driver and the simulated bus apply
/// when a device is opened, until FT_SetTimeouts sets others.  Exchanges that
/// set no time-outs (the binary lamp protocol) must never hang the window.
constexpr uint32_t kOpenDefaultTimeout_ms = 1000;

/// The library that every D2XXUnit operation calls.  Until a library is chosen
/// this is NoDeviceLibrary().
const DeviceLibrary& ActiveDeviceLibrary();

/// Makes @p library the active one (tests install the simulated bus with it).
/// The table is copied.  An incomplete table is refused and the active library
/// stays as it was.
/// @return whether @p library is now active
bool UseDeviceLibrary(const DeviceLibrary& library);

namespace no_device_library {

inline FT_STATUS QUORVEL_FT_CALL ListDevices(void* arg1, void* arg2, uint32_t flags)
{
    if (flags == FT_LIST_NUMBER_ONLY) {
        if (!arg1)
            return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = 0;
        return FT_OK;
    }
    return arg2 ? FT_DEVICE_NOT_FOUND : FT_INVALID_PARAMETER;
}

inline FT_STATUS QUORVEL_FT_CALL OpenEx(void*, uint32_t, FT_HANDLE*)
{
    return FT_DEVICE_NOT_FOUND;
}

// Every per-device call: no handle denotes a device of this library.
template <typename... Args>
FT_STATUS QUORVEL_FT_CALL OnHandle(FT_HANDLE, Args...)
{
    return FT_INVALID_HANDLE;
}

}  // namespace no_device_library

/// A library without devices: listing reports 0 devices, opening
/// FT_DEVICE_NOT_FOUND, every per-device call FT_INVALID_HANDLE.
inline const DeviceLibrary& NoDeviceLibrary()
{
    using namespace no_device_library;
    static const DeviceLibrary none{"none", ListDevices, OpenEx, OnHandle, OnHandle, OnHandle,
                                    OnHandle, OnHandle, OnHandle, OnHandle};
    return none;
}

/// Called once when the program starts: binds the vendor library by name
/// (`libftd2xx.so`, then `libftd2xx.so.1`; `ftd2xx.dll` on Windows) and makes it
/// active if all nine functions resolve, otherwise makes the Linux kernel
/// serial driver active (NoDeviceLibrary() on systems without one).  Shows no
/// message; DeviceLibrarySelectionDiagnostic() tells why the vendor library was
/// not used.
/// @return the now active library
const DeviceLibrary& SelectDeviceLibraryAtStart();

/// As SelectDeviceLibraryAtStart(), trying @p vendorCandidates (file names for
/// the loader's search or explicit paths) for the vendor library.  A vendor
/// library bound by an earlier selection is released first.
const DeviceLibrary& SelectDeviceLibraryAtStart(const std::vector<std::string>& vendorCandidates);

/// The window's start: the library is chosen as SelectDeviceLibraryAtStart()
/// chooses it, but only when it is first needed (the first call through
/// ActiveDeviceLibrary(), which the first discovery pass makes after the safety
/// notice, or a question about the selection), so that nothing the user sees
/// before that waits for a device library to load.  UseDeviceLibrary() or a
/// selection made before then replaces the pending one.
void SelectDeviceLibraryOnFirstUse();

/// As SelectDeviceLibraryOnFirstUse(), trying @p vendorCandidates.
void SelectDeviceLibraryOnFirstUse(const std::vector<std::string>& vendorCandidates);

/// Why the last selection did not use the vendor library (each candidate's
/// loader error or missing symbols); empty when it did, or before any selection.
const std::string& DeviceLibrarySelectionDiagnostic();

/// Whether the last selection found no vendor library file at all (it is not
/// installed: the ordinary case on Linux), as opposed to one that exists but
/// could not be used.
bool VendorLibraryAbsentAtSelection();
