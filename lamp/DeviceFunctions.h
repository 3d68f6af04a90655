#pragma once
/// @file
/// The table of a device library's nine functions: what every device library
/// fills (the vendor library bound at run time and the Linux kernel's
/// USB-serial driver in lamp/devices/, the simulated bus in lamp/simulated/) and
/// the USB call layer (D2XXUnit) calls.  Which library the program uses is
/// chosen in DeviceLibrary.h, which the device libraries never include.

#include "lamp/D2XXContract.h"

#include <cstdint>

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
