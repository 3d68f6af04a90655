#pragma once
/// @file
/// The kernel serial driver's listing: which FTDI devices the Linux kernel's
/// USB-serial driver has bound, found in sysfs, and how each is named.  Linux
/// only; used by LinuxSerialLibrary.cpp, which adds the locking and the choice
/// of the sysfs and /dev roots.

#include "lamp/devices/LinuxSerialLibrary.h"

#include <string>
#include <vector>

namespace linux_serial {

/// An FTDI device as a listing finds it, before its texts are read.
struct ListedEntry {
    long number = -1;          ///< n of ttyUSBn, the listing's order
    std::string ttyName;       ///< "ttyUSB0"
    std::string usbDevice;     ///< the USB device directory (idVendor, product, serial)
    std::string usbInterface;  ///< the USB interface the tty belongs to, "1-1:1.0"
    /// The port's letter on a chip with several ports ('A' for the first), as
    /// the vendor library names the ports; 0 on a chip with one port.
    char portLetter = 0;
};

/// Reads the sysfs attribute at @p path into @p text, less the one newline
/// sysfs appends.  @return false when the file cannot be read
bool ReadSysfsText(const std::string& path, std::string& text);

/// `<sysfsRoot>/bus/usb-serial/devices`.
std::string UsbSerialDirectory(const std::string& sysfsRoot);

/// The FTDI devices in @p directory (the usb-serial devices), by ascending
/// ttyUSB number.
std::vector<ListedEntry> ListEntries(const std::string& directory);

/// Whether @p entry still leads to the FTDI device it led to when it was listed
/// from @p directory (the same ttyUSB name can come back for another device).
bool StillListed(const std::string& directory, const ListedEntry& entry);

/// The serial number by which the vendor library names @p entry: the USB
/// serial number, with the port's letter on a chip with several ports
/// (PortNames.h).  A
/// device without a serial number stays without one.
std::string SerialOf(const ListedEntry& entry);

/// The description by which the vendor library names @p entry: the USB product
/// string, on a chip with several ports followed by a space and the port's
/// letter (PortNames.h).  A missing product file reads as empty.
std::string DescriptionOf(const ListedEntry& entry);

/// The device as LinuxSerialDevice, its texts read now.
LinuxSerialDevice ReadDevice(const ListedEntry& entry);

/// The FTDI devices under `<sysfsRoot>/bus/usb/devices` that the usb-serial
/// driver has not bound, by USB name.
std::vector<UnboundFtdiDevice> ListUnbound(const std::string& sysfsRoot);

}  // namespace linux_serial
