#pragma once
/// @file
/// A device library over the Linux kernel's USB-serial driver, used when the
/// vendor library is not installed.
///
/// Devices: every FTDI chip (USB idVendor 0403) that the kernel has bound to its
/// USB-serial driver, found under `<sysfs>/bus/usb-serial/devices/ttyUSB*` and
/// listed by ascending ttyUSB number; each port of a chip with several ports is a
/// device of its own.  Description and serial number are the USB device's
/// `product` and `serial` files exactly as sysfs holds them (UTF-8), less the one
/// newline sysfs appends (a missing `serial` file gives an empty serial number);
/// on a chip with several ports both carry the port's letter, as the vendor
/// library names them (PortNames.h): "Dual RS232 A" with "FT4ABC12A", "Dual
/// RS232 B" with "FT4ABC12B".  At most kListText_bytes bytes of them reach the
/// caller's buffer.
///
/// A device whose node is missing, is no character device (a fifo, a regular
/// file, a directory or a socket in its place), or is one that this user may
/// not read and write, is counted, and its serial number reads from sysfs as
/// any other's, but its description reads FT_DEVICE_NOT_OPENED, so that it is
/// never taken for the lamp; nothing opens such a node.  Its serial number
/// stays readable so that a caller sees when it is the lamp's as well: with
/// two devices of one serial number, an open by that number is not sure to
/// reach the lamp (this library refuses it, see below).
///
/// Listing by index counts in the listing that the last count made, as long as
/// the device there is still attached as it was listed (otherwise in a fresh
/// listing), so that a pass over n devices reads sysfs in time linear in n; the
/// texts are read from sysfs on every call.
///
/// Opening by serial number (or description) opens `<dev>/ttyUSBn` of the one
/// listed match (FT_DEVICE_NOT_OPENED when several devices carry the name)
/// exclusively: TIOCEXCL, an exclusive flock() (which also holds
/// against root and against a second open in this process) and O_NOCTTY; the line
/// starts raw at 9600 baud, 8 data bits, 1 stop bit, no parity, with
/// kOpenDefaultTimeout_ms read and write time-outs.  An empty serial number never
/// matches.  Reads return once the requested bytes have arrived or the read
/// time-out has passed; a time-out of 0 means "do not wait".  A device that has
/// gone away reports FT_IO_ERROR on every call but FT_Close.
///
/// Linux only; elsewhere LinuxSerialLibrary() is NoDeviceLibrary().  The
/// listing and naming are LinuxSerialListing.cpp, the terminal handling
/// LinuxSerialPort.cpp; this library holds the open ports, the listing of the
/// last count and the roots, under one lock.

#include "lamp/DeviceFunctions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The kernel driver's table (named "linux-serial").
const DeviceLibrary& LinuxSerialLibrary();

/// Makes the library read `<sysfsRoot>/bus/usb-serial/devices` and open
/// `<devRoot>/ttyUSBn` instead of `/sys` and `/dev`.  For tests, which build a
/// fake sysfs tree whose device nodes are links to pseudo-terminals; the program
/// never calls it.
void SetLinuxSerialRoots(const std::string& sysfsRoot, const std::string& devRoot);

/// Back to `/sys` and `/dev`.
void ResetLinuxSerialRoots();

/// One listed device.
struct LinuxSerialDevice {
    std::string ttyName;      ///< "ttyUSB0"
    std::string description;  ///< USB product string
    std::string serial;       ///< USB serial number, empty when the device has none
    std::string usbInterface; ///< the USB interface the tty belongs to, "1-1:1.0"
    std::string usbDevice;    ///< the USB device's sysfs directory
};

/// The devices that FT_ListDevices counts and indexes, in that order.
std::vector<LinuxSerialDevice> ListLinuxSerialDevices();

/// The device that index @p index of the last count denotes, as long as it is
/// still attached as it was counted: the node behind a device a pass examined.
std::optional<LinuxSerialDevice> LinuxSerialListedDevice(uint32_t index);

/// Number of devices currently open through this library.
std::size_t LinuxSerialOpenPortCount();

/// @name Diagnostics
/// For telling a user why a device cannot be opened; the window never calls them.
/// @{

/// How far this user gets opening a device node.
enum class LinuxSerialAccess {
    Ok,            ///< the node opens for reading and writing and its lock is free
    NoPermission,  ///< the node's mode or owner forbids this user (EACCES, EPERM)
    Busy,          ///< another process holds the node: exclusive mode (EBUSY) or the lock is taken
    Missing,       ///< the node does not exist or its device has gone
    OtherError,    ///< any other failure; see error
};

/// The outcome of a check of one device node.
struct LinuxSerialAccessCheck {
    LinuxSerialAccess access = LinuxSerialAccess::Ok;
    int error = 0;         ///< errno of the step that failed; 0 for Ok
    std::string nodePath;  ///< `<dev>/ttyUSBn`
};

/// Opens `<dev>/<ttyName>` as FT_OpenEx does (read and write, no controlling
/// terminal, non-blocking, an exclusive non-blocking flock()) and closes it at
/// once, changing no line setting.
LinuxSerialAccessCheck ProbeLinuxSerialAccess(const std::string& ttyName);

/// Whether this user may open `<dev>/<ttyName>` for reading and writing, by the
/// node's mode alone (access(2) with the effective ids); opens nothing, so it
/// never disturbs a device that is not the lamp.
LinuxSerialAccessCheck CheckLinuxSerialPermission(const std::string& ttyName);

/// An FTDI USB device (idVendor 0403) that the kernel's USB-serial driver has not
/// bound: it has no ttyUSB node, so this library cannot list it.
struct UnboundFtdiDevice {
    std::string usbName;      ///< "1-2"
    std::string description;  ///< USB product string
    std::string serial;       ///< USB serial number
};

/// The FTDI devices under `<sysfs>/bus/usb/devices` without a ttyUSB node.
std::vector<UnboundFtdiDevice> ListUnboundFtdiDevices();

/// Pairs devices that another library lists (the vendor library, which sees
/// the devices that ftdi_sio holds too) with the kernel driver's @p nodes by
/// serial number: entry i is the index in @p nodes of the node that
/// @p serials[i] names, or none.  A serial number names a node only when it is
/// not empty, exactly one node carries it and no other entry of @p serials
/// does: of two devices or two nodes with one serial number (clone chips),
/// which is which cannot be told.  An empty entry (a serial number that could
/// not be read) pairs with nothing and keeps no other entry from pairing.
std::vector<std::optional<std::size_t>> PairBySerialNumber(const std::vector<std::string>& serials,
                                                           const std::vector<LinuxSerialDevice>& nodes);
/// @}
