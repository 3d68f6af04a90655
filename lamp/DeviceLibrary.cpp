#include "lamp/DeviceLibrary.h"

#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/devices/VendorLibrary.h"

namespace {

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
