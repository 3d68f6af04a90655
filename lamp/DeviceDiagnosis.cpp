/*
 * Presents the Linux serial back end's device lists and access checks in the diagnosis types,
 * copying each record field by field. It also classifies the active device library by the name in
 * its table. Serial-number pairing goes through the back end's PairBySerialNumber, fed with
 * records that carry only the serial numbers.
 */
#include "lamp/DeviceDiagnosis.h"

#include "lamp/DeviceLibrary.h"
#include "lamp/devices/LinuxSerialLibrary.h"

#include <cstring>

namespace {

KernelDriverNode NodeOf(const LinuxSerialDevice& device)
{
    // This aggregate initialisation fills the fields in the order ttyName, description, serial,
    // usbInterface, so KernelDriverNode's member order must match it.
    return {device.ttyName, device.description, device.serial, device.usbInterface};
}

NodeAccessCheck CheckOf(const LinuxSerialAccessCheck& check)
{
    // OtherError is the starting value, so a check value outside the five listed cases maps to it.
    NodeAccess access = NodeAccess::OtherError;
    switch (check.access) {
    case LinuxSerialAccess::Ok: access = NodeAccess::Ok; break;
    case LinuxSerialAccess::NoPermission: access = NodeAccess::NoPermission; break;
    case LinuxSerialAccess::Busy: access = NodeAccess::Busy; break;
    case LinuxSerialAccess::Missing: access = NodeAccess::Missing; break;
    case LinuxSerialAccess::OtherError: access = NodeAccess::OtherError; break;
    }
    return {access, check.error, check.nodePath};
}

}  // namespace

DeviceLibraryKind ActiveDeviceLibraryKind()
{
    // Classification goes by table name, so a table that keeps the name of the one it wraps, like
    // the logging table, counts as the wrapped library. An unrecognised name gives Other.
    const char* name = ActiveDeviceLibrary().name;
    if (std::strcmp(name, "ftd2xx") == 0)
        return DeviceLibraryKind::Vendor;
    if (std::strcmp(name, "linux-serial") == 0)
        return DeviceLibraryKind::KernelDriver;
    if (std::strcmp(name, "simulated") == 0)
        return DeviceLibraryKind::Simulated;
    if (std::strcmp(name, "none") == 0)
        return DeviceLibraryKind::None;
    return DeviceLibraryKind::Other;
}

bool KernelDriverOnThisSystem()
{
    // Where the system has no such driver, its table is the empty one.
    return std::strcmp(LinuxSerialLibrary().name, NoDeviceLibrary().name) != 0;
}

std::vector<KernelDriverNode> ListKernelDriverNodes()
{
    std::vector<KernelDriverNode> nodes;
    for (const LinuxSerialDevice& device : ListLinuxSerialDevices())
        nodes.push_back(NodeOf(device));
    return nodes;
}

std::optional<KernelDriverNode> KernelDriverListedNode(uint32_t index)
{
    const std::optional<LinuxSerialDevice> device = LinuxSerialListedDevice(index);
    // An index with no listed device gives no node.
    return device ? std::optional<KernelDriverNode>(NodeOf(*device)) : std::nullopt;
}

NodeAccessCheck ProbeNodeAccess(const std::string& ttyName)
{
    return CheckOf(ProbeLinuxSerialAccess(ttyName));
}

NodeAccessCheck CheckNodePermission(const std::string& ttyName)
{
    return CheckOf(CheckLinuxSerialPermission(ttyName));
}

std::vector<UnboundUsbDevice> ListUnboundFtdiUsbDevices()
{
    std::vector<UnboundUsbDevice> devices;
    for (const UnboundFtdiDevice& device : ListUnboundFtdiDevices())
        devices.push_back({device.usbName, device.description, device.serial});
    return devices;
}

std::vector<std::optional<std::size_t>> PairNodesBySerialNumber(const std::vector<std::string>& serials,
                                                                const std::vector<KernelDriverNode>& nodes)
{
    // Pairing looks at serial numbers only.
    std::vector<LinuxSerialDevice> devices(nodes.size());
    // Every other field stays default-constructed. Because devices has the same length and order
    // as nodes, each index in the pairing refers to a position in nodes.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        devices[i].serial = nodes[i].serial;
    return PairBySerialNumber(serials, devices);
}
