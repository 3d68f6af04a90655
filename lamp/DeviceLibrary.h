#pragma once
/// @file
/// The one place where the program chooses which device library answers the
/// USB call layer (D2XXUnit): the vendor library `ftd2xx` when it is installed,
/// otherwise the Linux kernel's USB-serial driver; tests install the simulated
/// bus instead.  The table of a library's functions is DeviceFunctions.h, which
/// is all the device libraries themselves (lamp/devices/, lamp/simulated/) need.

#include "lamp/DeviceFunctions.h"

#include <string>
#include <vector>

/// The library that every D2XXUnit operation calls.  Until a library is chosen
/// this is NoDeviceLibrary().
const DeviceLibrary& ActiveDeviceLibrary();

/// Makes @p library the active one (tests install the simulated bus with it).
/// The table is copied.  An incomplete table is refused and the active library
/// stays as it was.
/// @return whether @p library is now active
bool UseDeviceLibrary(const DeviceLibrary& library);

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
