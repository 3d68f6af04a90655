#pragma once
/// @file
/// What quorvel-lamp needs to know of the device libraries to tell a user why
/// the lamp is or is not reached: which library is active, and the Linux
/// kernel driver's listing and access checks.  The tool reaches the device
/// libraries through this face and the link only; the window never calls it.
///
/// On a system without the kernel driver (Windows) the listings are empty and
/// every node reads as missing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Which device library is active.
enum class DeviceLibraryKind {
    Vendor,        ///< the vendor library, bound at run time ("ftd2xx")
    KernelDriver,  ///< the Linux kernel's USB-serial driver ("linux-serial")
    Simulated,     ///< the simulated bus ("simulated")
    None,          ///< no library: no way to the lamp ("none")
    Other,         ///< a library of another name (a test's)
};

/// The kind of the library active now (ActiveDeviceLibrary() of DeviceLibrary.h).
DeviceLibraryKind ActiveDeviceLibraryKind();

/// Whether this system has the kernel driver's path to the lamp, with its
/// device nodes, beside the vendor library (Linux), or the vendor library only.
bool KernelDriverOnThisSystem();

/// One device the kernel driver lists, behind its node `<dev>/ttyUSBn`.
struct KernelDriverNode {
    std::string ttyName;       ///< "ttyUSB0"
    std::string description;   ///< USB product string, UTF-8
    std::string serial;        ///< USB serial number, empty when the device has none
    std::string usbInterface;  ///< the USB interface the tty belongs to, "1-1:1.0"
};

/// The devices the kernel driver lists, in its order (also when another
/// library is active: ftdi_sio then holds them).
std::vector<KernelDriverNode> ListKernelDriverNodes();

/// The node behind index @p index of the kernel driver's last count, as long as
/// its device is still attached as it was counted.
std::optional<KernelDriverNode> KernelDriverListedNode(uint32_t index);

/// How far this user gets opening a device node.
enum class NodeAccess {
    Ok,            ///< the node opens for reading and writing and its lock is free
    NoPermission,  ///< the node's mode or owner forbids this user
    Busy,          ///< another process holds the node
    Missing,       ///< the node does not exist or its device has gone
    OtherError,    ///< any other failure; see error
};

/// The outcome of a check of one node.
struct NodeAccessCheck {
    NodeAccess access = NodeAccess::Ok;
    int error = 0;         ///< errno of the step that failed; 0 for Ok
    std::string nodePath;  ///< `<dev>/ttyUSBn`
};

/// Opens the node of @p ttyName as the kernel driver's library does and closes
/// it at once, changing no line setting: for a lamp candidate only.
NodeAccessCheck ProbeNodeAccess(const std::string& ttyName);

/// Whether this user may open the node of @p ttyName, by its mode alone; opens
/// nothing, so it never disturbs a device that is not the lamp.
NodeAccessCheck CheckNodePermission(const std::string& ttyName);

/// An FTDI USB device the kernel driver has not bound: it has no node.
struct UnboundUsbDevice {
    std::string usbName;      ///< "1-2"
    std::string description;  ///< USB product string
    std::string serial;       ///< USB serial number
};

/// The FTDI USB devices without a node.
std::vector<UnboundUsbDevice> ListUnboundFtdiUsbDevices();

/// Pairs devices another library lists with @p nodes by serial number: entry i
/// is the index in @p nodes of the node @p serials[i] names, or none; only a
/// serial number that exactly one node and one entry carry pairs.
std::vector<std::optional<std::size_t>> PairNodesBySerialNumber(const std::vector<std::string>& serials,
                                                                const std::vector<KernelDriverNode>& nodes);
