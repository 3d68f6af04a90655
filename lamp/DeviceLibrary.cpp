/*
 * Holds the table of the active device library and chooses it. A selection binds the vendor
 * library from a list of candidates and activates its functions. If that fails, it activates the
 * Linux serial library and records why, and whether the file was missing. A selection can be
 * deferred: the candidates are stored, and the next call to ActiveDeviceLibrary() or a query about
 * the selection runs it. UseDeviceLibrary() cancels any deferred selection.
 */
#include "lamp/DeviceLibrary.h"

#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/devices/VendorLibrary.h"

#include <optional>

namespace {

DeviceLibrary& Active()
{
    // Starts as NoDeviceLibrary(), so calls made before any selection get "no device" answers
    // rather than null function pointers.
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

/// The candidates of a selection put off until the library is first needed.
std::optional<std::vector<std::string>>& PendingSelection()
{
    static std::optional<std::vector<std::string>> pending;
    return pending;
}

void SelectIfPending()
{
    // The selection clears the pending candidates first, so a deferred selection runs at most
    // once.
    if (PendingSelection())
        SelectDeviceLibraryAtStart(*PendingSelection());
}

}  // namespace

const DeviceLibrary& ActiveDeviceLibrary()
{
    SelectIfPending();
    return Active();
}

bool UseDeviceLibrary(const DeviceLibrary& library)
{
    if (!library.complete())
        return false;
    // Without this reset, a deferred selection would overwrite a test's installed table on the
    // next ActiveDeviceLibrary() call.
    PendingSelection().reset();
    Active() = library;
    return true;
}

const DeviceLibrary& SelectDeviceLibraryAtStart()
{
    return SelectDeviceLibraryAtStart(VendorLibrary::defaultCandidates());
}

void SelectDeviceLibraryOnFirstUse()
{
    SelectDeviceLibraryOnFirstUse(VendorLibrary::defaultCandidates());
}

void SelectDeviceLibraryOnFirstUse(const std::vector<std::string>& vendorCandidates)
{
    PendingSelection() = vendorCandidates;
}

const DeviceLibrary& SelectDeviceLibraryAtStart(const std::vector<std::string>& vendorCandidates)
{
    // Copied: the candidates may be those of the pending selection cleared here.
    const std::vector<std::string> candidates = vendorCandidates;
    PendingSelection().reset();
    // The old binding's functions may be the active ones; stop using them before
    // the library goes away.
    Active() = NoDeviceLibrary();
    VendorLibrary& vendor = ProgramVendorLibrary();
    if (vendor.load(candidates)) {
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
    SelectIfPending();
    return SelectionDiagnostic();
}

bool VendorLibraryAbsentAtSelection()
{
    SelectIfPending();
    return VendorAbsent();
}
