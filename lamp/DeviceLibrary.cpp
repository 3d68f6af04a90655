#include "lamp/DeviceLibrary.h"

#include "lamp/LinuxSerialLibrary.h"
#include "lamp/VendorLibrary.h"

namespace {

FT_STATUS QUORVEL_FT_CALL NoneListDevices(void* arg1, void* arg2, uint32_t flags)
{
    if (flags == FT_LIST_NUMBER_ONLY) {
        if (!arg1)
            return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = 0;
        return FT_OK;
    }
    return arg2 ? FT_DEVICE_NOT_FOUND : FT_INVALID_PARAMETER;
}

FT_STATUS QUORVEL_FT_CALL NoneOpenEx(void*, uint32_t, FT_HANDLE*)
{
    return FT_DEVICE_NOT_FOUND;
}

// Every per-device call: no handle denotes a device of this library.
template <typename... Args>
FT_STATUS QUORVEL_FT_CALL NoneOnHandle(FT_HANDLE, Args...)
{
    return FT_INVALID_HANDLE;
}

DeviceLibrary& Active()
{
    static DeviceLibrary active = NoDeviceLibrary();
    return active;
}

VendorLibrary& ProgramVendorLibrary()
{
    static VendorLibrary vendor;
    return vendor;
}

std::string& SelectionDiagnostic()
{
    static std::string diagnostic;
    return diagnostic;
}

bool& VendorAbsent()
{
    static bool absent = false;
    return absent;
}

}  // namespace

bool DeviceLibrary::complete() const
{
    return FT_ListDevices && FT_OpenEx && FT_Close && FT_SetBaudRate && FT_SetDataCharacteristics &&
           FT_SetTimeouts && FT_GetQueueStatus && FT_Write && FT_Read;
}

const DeviceLibrary& NoDeviceLibrary()
{
    static const DeviceLibrary none{"none", NoneListDevices, NoneOpenEx, NoneOnHandle, NoneOnHandle, NoneOnHandle,
                                    NoneOnHandle, NoneOnHandle, NoneOnHandle, NoneOnHandle};
    return none;
}

const DeviceLibrary& ActiveDeviceLibrary()
{
    return Active();
}

bool UseDeviceLibrary(const DeviceLibrary& library)
{
    if (!library.complete())
        return false;
    Active() = library;
    return true;
}

const DeviceLibrary& SelectDeviceLibraryAtStart()
{
    return SelectDeviceLibraryAtStart(VendorLibrary::defaultCandidates());
}

const DeviceLibrary& SelectDeviceLibraryAtStart(const std::vector<std::string>& vendorCandidates)
{
    // The old binding's functions may be the active ones; stop using them before
    // the library goes away.
    Active() = NoDeviceLibrary();
    VendorLibrary& vendor = ProgramVendorLibrary();
    if (vendor.load(vendorCandidates)) {
        SelectionDiagnostic().clear();
        VendorAbsent() = false;
        Active() = vendor.functions();
    } else {
        SelectionDiagnostic() = vendor.diagnostic();
        VendorAbsent() = vendor.absent();
        Active() = LinuxSerialLibrary();
    }
    return Active();
}

const std::string& DeviceLibrarySelectionDiagnostic()
{
    return SelectionDiagnostic();
}

bool VendorLibraryAbsentAtSelection()
{
    return VendorAbsent();
}
