#include "lamp/devices/LinuxSerialLibrary.h"

#if defined(__linux__)

#  include "lamp/devices/LinuxSerialListing.h"
#  include "lamp/devices/LinuxSerialPort.h"

#  include <unistd.h>

#  include <algorithm>
#  include <cerrno>
#  include <cstring>
#  include <map>
#  include <mutex>
#  include <optional>
#  include <string>
#  include <vector>

using namespace linux_serial;

namespace {

// Handles are tokens, never addresses, so a stale or foreign handle is recognised
// instead of dereferenced; the base keeps them apart from the simulated bus's.
constexpr uintptr_t kHandleBase = 0x4C530000;

struct Roots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
};

/// The last listing, kept so that listing one device by index does not list
/// them all again: a discovery pass counts the devices, then asks for every
/// index in turn.
struct ListingCache {
    std::string directory;  ///< the usb-serial directory it was made from
    std::vector<ListedEntry> entries;
};

struct State {
    std::mutex mutex;
    Roots roots;
    std::map<uintptr_t, Port> ports;
    uintptr_t nextHandle = 1;
    ListingCache listing;
};

State& Library()
{
    static State state;
    return state;
}

/// Whether the node of @p entry is a device that this user may read and write.
bool NodeUsable(const Roots& roots, const ListedEntry& entry)
{
    const std::string node = roots.dev + "/" + entry.ttyName;
    return IsCharacterDevice(node) && MayReadAndWrite(node);
}

/// Lists the devices afresh and keeps the listing for later listings by index.
const std::vector<ListedEntry>& ListAfresh(State& state)
{
    ListingCache& cache = state.listing;
    cache = ListingCache{};
    cache.directory = UsbSerialDirectory(state.roots.sysfs);
    cache.entries = ListEntries(cache.directory);
    return cache.entries;
}

std::vector<LinuxSerialDevice> ListDevices(State& state)
{
    std::vector<LinuxSerialDevice> devices;
    for (const ListedEntry& entry : ListAfresh(state))
        devices.push_back(ReadDevice(entry));
    return devices;
}

Port* FindPort(State& state, FT_HANDLE handle)
{
    const auto it = state.ports.find(reinterpret_cast<uintptr_t>(handle));
    return it == state.ports.end() ? nullptr : &it->second;
}

// Runs body on the port that handle denotes, under the library's lock;
// FT_INVALID_HANDLE when it denotes none.
template <typename Body>
FT_STATUS OnPort(FT_HANDLE handle, Body body)
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    Port* port = FindPort(state, handle);
    return port ? body(*port) : FT_INVALID_HANDLE;
}

FT_STATUS QUORVEL_FT_CALL ListDevicesFn(void* arg1, void* arg2, uint32_t flags)
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (flags == FT_LIST_NUMBER_ONLY) {
        if (!arg1)
            return FT_INVALID_PARAMETER;
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(ListAfresh(state).size());
        return FT_OK;
    }
    const bool bySerial = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    const bool byDescription = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    if ((!bySerial && !byDescription) || !arg2)
        return FT_INVALID_PARAMETER;
    // The index travels in the pointer argument; like a DWORD it keeps 32 bits.
    const uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg1));
    // The index counts in the listing of the last count (the devices as the
    // caller counted them), as long as the device there is still attached;
    // otherwise, and without such a listing, in a fresh one.
    const std::vector<ListedEntry>* entries = &state.listing.entries;
    if (state.listing.directory != UsbSerialDirectory(state.roots.sysfs) || index >= entries->size() ||
        !StillListed(state.listing.directory, (*entries)[index]))
        entries = &ListAfresh(state);
    if (index >= entries->size())
        return FT_DEVICE_NOT_FOUND;
    const ListedEntry& entry = (*entries)[index];
    // A device whose node this user may not open, or whose node is missing or
    // no device, can never be the lamp: its description is not handed out.
    // Its serial number is, from sysfs, so that a caller still sees that it
    // shares the lamp's.
    if (byDescription && !NodeUsable(state.roots, entry))
        return FT_DEVICE_NOT_OPENED;
    // Only the text asked for is read; a missing file reads as empty.
    const std::string text = bySerial ? SerialOf(entry) : DescriptionOf(entry);
    const std::size_t length = std::min(text.size(), kListText_bytes);
    std::memcpy(arg2, text.data(), length);
    if (length < kListText_bytes)
        static_cast<char*>(arg2)[length] = '\0';
    return FT_OK;
}

FT_STATUS QUORVEL_FT_CALL OpenExFn(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    if (!arg || !handle || (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION))
        return FT_INVALID_PARAMETER;
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);

    const std::string wanted = static_cast<const char*>(arg);
    // An empty serial number is what the program holds before it has found a lamp;
    // it must never pick some device that happens to have no serial number.
    if (wanted.empty())
        return FT_DEVICE_NOT_FOUND;
    // Opening goes by what sysfs holds now, never by an earlier listing.
    const std::vector<LinuxSerialDevice> devices = ListDevices(state);
    const auto matches = [&](const LinuxSerialDevice& device) {
        return (flags == FT_OPEN_BY_SERIAL_NUMBER ? device.serial : device.description) == wanted;
    };
    const auto match = std::find_if(devices.begin(), devices.end(), matches);
    if (match == devices.end())
        return FT_DEVICE_NOT_FOUND;
    // Two devices answering to one name (clone chips sharing a serial number):
    // whichever this opened might not be the one the caller means.
    if (std::find_if(match + 1, devices.end(), matches) != devices.end())
        return FT_DEVICE_NOT_OPENED;

    Port port;
    const FT_STATUS status = OpenPort(state.roots.dev + "/" + match->ttyName, [&](dev_t device) {
        return std::any_of(state.ports.begin(), state.ports.end(),
                           [&](const auto& open) { return open.second.device == device; });
    }, port);
    if (status != FT_OK)
        return status;
    const uintptr_t token = kHandleBase + state.nextHandle++;
    state.ports[token] = port;
    *handle = reinterpret_cast<FT_HANDLE>(token);
    return FT_OK;
}

FT_STATUS QUORVEL_FT_CALL CloseFn(FT_HANDLE handle)
{
    return OnPort(handle, [&](Port& port) {
        ClosePort(port);
        Library().ports.erase(reinterpret_cast<uintptr_t>(handle));
        return FT_OK;
    });
}

FT_STATUS QUORVEL_FT_CALL SetBaudRateFn(FT_HANDLE handle, uint32_t baud_bd)
{
    return OnPort(handle, [&](Port& port) { return SetPortBaudRate(port, baud_bd); });
}

FT_STATUS QUORVEL_FT_CALL SetDataCharacteristicsFn(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                                    uint8_t parity)
{
    return OnPort(handle,
                  [&](Port& port) { return SetPortDataCharacteristics(port, wordLength, stopBits, parity); });
}

FT_STATUS QUORVEL_FT_CALL SetTimeoutsFn(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms)
{
    return OnPort(handle, [&](Port& port) { return SetPortTimeouts(port, read_ms, write_ms); });
}

FT_STATUS QUORVEL_FT_CALL GetQueueStatusFn(FT_HANDLE handle, uint32_t* queued)
{
    return OnPort(handle, [&](Port& port) { return PortQueueStatus(port, queued); });
}

FT_STATUS QUORVEL_FT_CALL WriteFn(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written)
{
    return OnPort(handle, [&](Port& port) { return WritePort(port, buffer, count, written); });
}

FT_STATUS QUORVEL_FT_CALL ReadFn(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    return OnPort(handle, [&](Port& port) { return ReadPort(port, buffer, count, read); });
}

}  // namespace

const DeviceLibrary& LinuxSerialLibrary()
{
    static const DeviceLibrary table{"linux-serial",
                                     ListDevicesFn,
                                     OpenExFn,
                                     CloseFn,
                                     SetBaudRateFn,
                                     SetDataCharacteristicsFn,
                                     SetTimeoutsFn,
                                     GetQueueStatusFn,
                                     WriteFn,
                                     ReadFn};
    return table;
}

void SetLinuxSerialRoots(const std::string& sysfsRoot, const std::string& devRoot)
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.roots.sysfs = sysfsRoot;
    state.roots.dev = devRoot;
}

void ResetLinuxSerialRoots()
{
    SetLinuxSerialRoots(Roots{}.sysfs, Roots{}.dev);
}

std::vector<LinuxSerialDevice> ListLinuxSerialDevices()
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    return ListDevices(state);
}

std::optional<LinuxSerialDevice> LinuxSerialListedDevice(uint32_t index)
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::vector<ListedEntry>& entries = state.listing.entries;
    if (state.listing.directory != UsbSerialDirectory(state.roots.sysfs) || index >= entries.size() ||
        !StillListed(state.listing.directory, entries[index]))
        return std::nullopt;
    return ReadDevice(entries[index]);
}

std::size_t LinuxSerialOpenPortCount()
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.ports.size();
}

namespace {

LinuxSerialAccessCheck AccessFailure(std::string nodePath, int error)
{
    LinuxSerialAccessCheck check;
    check.nodePath = std::move(nodePath);
    check.error = error;
    switch (error) {
    case EACCES:
    case EPERM: check.access = LinuxSerialAccess::NoPermission; break;
    case EBUSY:
    case EWOULDBLOCK: check.access = LinuxSerialAccess::Busy; break;
    case ENOENT:
    case ENODEV:
    case ENXIO: check.access = LinuxSerialAccess::Missing; break;
    default: check.access = LinuxSerialAccess::OtherError; break;
    }
    return check;
}

std::string NodePath(const std::string& ttyName)
{
    State& state = Library();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.roots.dev + "/" + ttyName;
}

}  // namespace

LinuxSerialAccessCheck ProbeLinuxSerialAccess(const std::string& ttyName)
{
    const std::string path = NodePath(ttyName);
    if (!IsCharacterDevice(path))
        return AccessFailure(path, errno);
    const int fd = OpenNode(path);
    if (fd < 0)
        return AccessFailure(path, errno);
    // The lock is released with the descriptor.
    const bool locked = LockNode(fd);
    const int lockError = errno;
    ::close(fd);
    if (!locked)
        return AccessFailure(path, lockError);
    LinuxSerialAccessCheck check;
    check.nodePath = path;
    return check;
}

LinuxSerialAccessCheck CheckLinuxSerialPermission(const std::string& ttyName)
{
    const std::string path = NodePath(ttyName);
    if (!IsCharacterDevice(path) || !MayReadAndWrite(path))
        return AccessFailure(path, errno);
    LinuxSerialAccessCheck check;
    check.nodePath = path;
    return check;
}

std::vector<UnboundFtdiDevice> ListUnboundFtdiDevices()
{
    std::string sysfsRoot;
    {
        State& state = Library();
        std::lock_guard<std::mutex> lock(state.mutex);
        sysfsRoot = state.roots.sysfs;
    }
    return ListUnbound(sysfsRoot);
}

#else  // no kernel serial driver on this system

const DeviceLibrary& LinuxSerialLibrary()
{
    return NoDeviceLibrary();
}

void SetLinuxSerialRoots(const std::string&, const std::string&) {}

void ResetLinuxSerialRoots() {}

std::vector<LinuxSerialDevice> ListLinuxSerialDevices()
{
    return {};
}

std::optional<LinuxSerialDevice> LinuxSerialListedDevice(uint32_t)
{
    return std::nullopt;
}

std::size_t LinuxSerialOpenPortCount()
{
    return 0;
}

LinuxSerialAccessCheck ProbeLinuxSerialAccess(const std::string&)
{
    return {LinuxSerialAccess::Missing, 0, {}};
}

LinuxSerialAccessCheck CheckLinuxSerialPermission(const std::string&)
{
    return {LinuxSerialAccess::Missing, 0, {}};
}

std::vector<UnboundFtdiDevice> ListUnboundFtdiDevices()
{
    return {};
}

#endif
