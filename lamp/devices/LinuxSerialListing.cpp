/*
 * Finds the FTDI devices that the kernel's USB-serial driver has bound. It scans the usb-serial
 * devices directory for ttyUSBn entries, resolves each link, climbs to the nearest directory
 * holding idVendor, keeps those with the FTDI vendor id and sorts them by n. A ListedEntry holds
 * only paths and the port letter. Product and serial are read from sysfs again on every SerialOf,
 * DescriptionOf or ReadDevice call. StillListed resolves a stored ttyUSB name again to confirm it
 * still leads to the same USB device, and ListUnbound subtracts a full bound listing from the USB
 * devices directory.
 */
#include "lamp/devices/LinuxSerialListing.h"

#include "lamp/PortNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace linux_serial {

namespace {

constexpr unsigned kFtdiVendorId = 0x0403;
// Between the usb-serial entry and the USB device directory lie the tty's and
// the interface's directories; a little slack for unusual layouts.
constexpr int kMaxLevelsUp = 6;

// stat follows links, so a dangling link counts as absent.
bool FileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// "ttyUSB12" -> 12; -1 for anything else.
long TtyUsbNumber(const char* name)
{
    static const char kPrefix[] = "ttyUSB";
    // Only the prefix plus one or more decimal digits qualify: "ttyUSB" alone and "ttyUSB1a" give
    // -1, and a digit string too long for long gives LONG_MAX from strtol, still non-negative.
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return -1;
    const char* digits = name + sizeof kPrefix - 1;
    if (*digits == '\0')
        return -1;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9')
            return -1;
    return std::strtol(digits, nullptr, 10);
}

// Strips one trailing component at a time from the resolved entry and returns the first ancestor
// holding idVendor. For a path ending 1-1/1-1:1.0/ttyUSB0, the second step reaches 1-1. It gives
// up with an empty string if realpath fails, the root is near, or kMaxLevelsUp steps pass without
// a match.
std::string UsbDeviceDirectory(const std::string& entryPath)
{
    char resolved[PATH_MAX];
    if (!::realpath(entryPath.c_str(), resolved))
        return {};
    std::string path = resolved;
    for (int level = 0; level < kMaxLevelsUp; ++level) {
        const std::size_t slash = path.find_last_of('/');
        // Stopping at slash 0 keeps the path from being cut to an empty string.
        if (slash == std::string::npos || slash == 0)
            return {};
        path.erase(slash);
        if (FileExists(path + "/idVendor"))
            return path;
    }
    return {};
}

// The name of the directory that holds the tty's directory: its USB interface.
std::string UsbInterfaceName(const std::string& entryPath)
{
    char resolved[PATH_MAX];
    if (!::realpath(entryPath.c_str(), resolved))
        return {};
    std::string path = resolved;
    const std::size_t ttySlash = path.find_last_of('/');
    if (ttySlash == std::string::npos || ttySlash == 0)
        return {};
    path.erase(ttySlash);
    return path.substr(path.find_last_of('/') + 1);
}

// idVendor is parsed as hex, so "0403" matches. An unreadable file or text without leading hex
// digits gives false.
bool IsFtdiDevice(const std::string& usbDevice)
{
    std::string vendor;
    if (!ReadSysfsText(usbDevice + "/idVendor", vendor))
        return false;
    char* end = nullptr;
    const unsigned long vendorId = std::strtoul(vendor.c_str(), &end, 16);
    return end != vendor.c_str() && vendorId == kFtdiVendorId;
}

/// The letter of the port behind @p usbInterface ("1-1:1.2" is the third
/// interface) when its chip has several; 0 otherwise.  Each port of such a chip
/// is a device of its own, and the chip's one serial number and description
/// would name them all.
char InterfacePortLetter(const std::string& usbDevice, const std::string& usbInterface)
{
    std::string text;
    if (!ReadSysfsText(usbDevice + "/bNumInterfaces", text))
        return 0;
    const long interfaces = std::strtol(text.c_str(), nullptr, 10);
    const std::size_t dot = usbInterface.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= usbInterface.size())
        return 0;
    char* end = nullptr;
    const long number = std::strtol(usbInterface.c_str() + dot + 1, &end, 10);
    // Example: "1-1:1.2" on a device whose bNumInterfaces reads "4" passes 2 and 4 to PortLetter.
    // Trailing characters after the number, a count below 2 (including an unparseable count, read
    // as 0), a count above kMaxNamedPorts or a number outside the count all give 0.
    if (*end != '\0' || interfaces < 2 || interfaces > kMaxNamedPorts || number < 0 || number >= interfaces)
        return 0;
    return PortLetter(static_cast<int>(number), static_cast<int>(interfaces));
}

}  // namespace

// text is cleared only after the open succeeds, so on false the caller's string keeps its earlier
// value; SerialOf and DescriptionOf rely on that to start from empty.
bool ReadSysfsText(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // sysfs appends exactly one newline to an attribute; everything else is the
    // device's own text, spaces included.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return true;
}

std::string UsbSerialDirectory(const std::string& sysfsRoot)
{
    return sysfsRoot + "/bus/usb-serial/devices";
}

// An unopenable directory gives an empty list. Names other than ttyUSBn (including "." and ".."),
// entries without a USB device directory and non-FTDI devices are skipped. readdir order is
// unspecified, hence the sort.
std::vector<ListedEntry> ListEntries(const std::string& directory)
{
    std::vector<ListedEntry> entries;
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return entries;
    while (const dirent* found = ::readdir(listing)) {
        ListedEntry entry;
        entry.number = TtyUsbNumber(found->d_name);
        if (entry.number < 0)
            continue;
        entry.ttyName = found->d_name;
        entry.usbDevice = UsbDeviceDirectory(directory + "/" + entry.ttyName);
        if (entry.usbDevice.empty() || !IsFtdiDevice(entry.usbDevice))
            continue;
        entry.usbInterface = UsbInterfaceName(directory + "/" + entry.ttyName);
        entry.portLetter = InterfacePortLetter(entry.usbDevice, entry.usbInterface);
        entries.push_back(std::move(entry));
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return entries;
}

// A ttyUSB name reused for another device resolves to a different USB directory and fails the
// comparison; the vendor check is repeated as well.
bool StillListed(const std::string& directory, const ListedEntry& entry)
{
    return UsbDeviceDirectory(directory + "/" + entry.ttyName) == entry.usbDevice && IsFtdiDevice(entry.usbDevice);
}

// A missing serial file leaves serial empty before PortSerial adds any port letter.
std::string SerialOf(const ListedEntry& entry)
{
    std::string serial;
    ReadSysfsText(entry.usbDevice + "/serial", serial);
    return PortSerial(serial, entry.portLetter);
}

std::string DescriptionOf(const ListedEntry& entry)
{
    std::string description;
    ReadSysfsText(entry.usbDevice + "/product", description);
    return PortDescription(description, entry.portLetter);
}

// Texts are read at this call, not when the entry was listed.
LinuxSerialDevice ReadDevice(const ListedEntry& entry)
{
    LinuxSerialDevice device;
    device.ttyName = entry.ttyName;
    device.usbInterface = entry.usbInterface;
    device.usbDevice = entry.usbDevice;
    device.description = DescriptionOf(entry);
    device.serial = SerialOf(entry);
    return device;
}

// Bound devices are compared by resolved path, since ListEntries also derives usbDevice from
// realpath.
std::vector<UnboundFtdiDevice> ListUnbound(const std::string& sysfsRoot)
{
    std::vector<std::string> bound;
    for (const ListedEntry& entry : ListEntries(UsbSerialDirectory(sysfsRoot)))
        bound.push_back(entry.usbDevice);

    std::vector<UnboundFtdiDevice> unbound;
    const std::string usbDirectory = sysfsRoot + "/bus/usb/devices";
    DIR* listing = ::opendir(usbDirectory.c_str());
    if (!listing)
        return unbound;
    while (const dirent* entry = ::readdir(listing)) {
        // Interfaces ("1-2:1.0") sit beside the devices ("1-2"), as do "." and "..".
        if (entry->d_name[0] == '.' || std::strchr(entry->d_name, ':'))
            continue;
        char resolved[PATH_MAX];
        if (!::realpath((usbDirectory + "/" + entry->d_name).c_str(), resolved))
            continue;
        const std::string device = resolved;
        if (!IsFtdiDevice(device))
            continue;
        // Linear search over the bound list for each USB device.
        if (std::find(bound.begin(), bound.end(), device) != bound.end())
            continue;
        UnboundFtdiDevice found;
        found.usbName = entry->d_name;
        // Product and serial are stored as sysfs holds them, without the port letter SerialOf and
        // DescriptionOf add; a missing file leaves the field empty.
        ReadSysfsText(device + "/product", found.description);
        ReadSysfsText(device + "/serial", found.serial);
        unbound.push_back(std::move(found));
    }
    ::closedir(listing);
    // Plain string order, so "1-10" sorts before "1-2".
    std::sort(unbound.begin(), unbound.end(),
              [](const UnboundFtdiDevice& a, const UnboundFtdiDevice& b) { return a.usbName < b.usbName; });
    return unbound;
}

}  // namespace linux_serial
