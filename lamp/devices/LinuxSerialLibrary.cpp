#include "lamp/devices/LinuxSerialLibrary.h"

#if defined(__linux__)

#  include <dirent.h>
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/file.h>
#  include <sys/ioctl.h>
#  include <sys/stat.h>
#  include <termios.h>
#  include <unistd.h>

#  include <algorithm>
#  include <cerrno>
#  include <chrono>
#  include <climits>
#  include <cstdlib>
#  include <cstring>
#  include <map>
#  include <mutex>
#  include <optional>
#  include <string>
#  include <vector>

namespace {

constexpr unsigned kFtdiVendorId = 0x0403;
// The vendor's code for one stop bit; the program itself only uses FT_STOP_BITS_2.
constexpr uint8_t kOneStopBitCode = 0;
// Handles are tokens, never addresses, so a stale or foreign handle is recognised
// instead of dereferenced; the base keeps them apart from the simulated bus's.
constexpr uintptr_t kHandleBase = 0x4C530000;
// Between the usb-serial entry and the USB device directory lie the tty's and
// the interface's directories; a little slack for unusual layouts.
constexpr int kMaxLevelsUp = 6;

struct Roots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
};

struct Port {
    int fd = -1;
    dev_t device = 0;
    uint32_t readTimeout_ms = kOpenDefaultTimeout_ms;
    uint32_t writeTimeout_ms = kOpenDefaultTimeout_ms;
};

/// An FTDI device as a listing finds it, before its texts are read.
struct ListedEntry {
    long number = -1;       ///< n of ttyUSBn, the listing's order
    std::string ttyName;    ///< "ttyUSB0"
    std::string usbDevice;  ///< the USB device directory (idVendor, product, serial)
    std::string usbInterface;  ///< the USB interface the tty belongs to, "1-1:1.0"
    /// The port's letter on a chip with several ports ('A' for the first), as
    /// the vendor library appends it to the chip's serial number; 0 on a chip
    /// with one port.
    char portLetter = 0;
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

bool FileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// "ttyUSB12" -> 12; -1 for anything else.
long TtyUsbNumber(const char* name)
{
    static const char kPrefix[] = "ttyUSB";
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

std::string UsbDeviceDirectory(const std::string& entryPath)
{
    char resolved[PATH_MAX];
    if (!::realpath(entryPath.c_str(), resolved))
        return {};
    std::string path = resolved;
    for (int level = 0; level < kMaxLevelsUp; ++level) {
        const std::size_t slash = path.find_last_of('/');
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

std::string UsbSerialDirectory(const Roots& roots)
{
    return roots.sysfs + "/bus/usb-serial/devices";
}

/// Opens a device node as every open of the library does: for reading and
/// writing, never as the controlling terminal, without waiting for carrier.
int OpenNode(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

/// Takes the exclusive lock an open of the library holds.  TIOCEXCL keeps out
/// other users but not root; the lock holds for everyone who asks for it,
/// including a second open of ours.
bool LockNode(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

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
/// is a device of its own, and the chip's one serial number would name them all.
char PortLetter(const std::string& usbDevice, const std::string& usbInterface)
{
    std::string interfaces;
    if (!ReadSysfsText(usbDevice + "/bNumInterfaces", interfaces) || std::strtol(interfaces.c_str(), nullptr, 10) < 2)
        return 0;
    const std::size_t dot = usbInterface.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= usbInterface.size())
        return 0;
    char* end = nullptr;
    const long number = std::strtol(usbInterface.c_str() + dot + 1, &end, 10);
    if (*end != '\0' || number < 0 || number >= 26)
        return 0;
    return static_cast<char>('A' + number);
}

/// The serial number by which the vendor library names @p entry: the USB
/// serial number, with the port's letter on a chip with several ports.  A
/// device without a serial number stays without one.
std::string SerialOf(const ListedEntry& entry)
{
    std::string serial;
    ReadSysfsText(entry.usbDevice + "/serial", serial);
    if (!serial.empty() && entry.portLetter)
        serial += entry.portLetter;
    return serial;
}

/// Whether this user may read and write the node at @p path, by its mode alone
/// (the effective ids, as an open would be judged); sets errno when not.
bool MayReadAndWrite(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

/// Whether this user may read and write the node of @p entry.
bool NodeUsable(const Roots& roots, const ListedEntry& entry)
{
    return MayReadAndWrite(roots.dev + "/" + entry.ttyName);
}

/// The FTDI devices in @p directory (the usb-serial devices), by ascending ttyUSB number.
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
        entry.portLetter = PortLetter(entry.usbDevice, entry.usbInterface);
        entries.push_back(std::move(entry));
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return entries;
}

/// Lists the devices afresh and keeps the listing for later listings by index.
const std::vector<ListedEntry>& ListAfresh(State& state)
{
    ListingCache& cache = state.listing;
    cache = ListingCache{};
    cache.directory = UsbSerialDirectory(state.roots);
    cache.entries = ListEntries(cache.directory);
    return cache.entries;
}

/// Whether @p entry still leads to the FTDI device it led to when it was listed
/// (the same ttyUSB name can come back for another device).
bool StillListed(const std::string& directory, const ListedEntry& entry)
{
    return UsbDeviceDirectory(directory + "/" + entry.ttyName) == entry.usbDevice && IsFtdiDevice(entry.usbDevice);
}

LinuxSerialDevice ReadDevice(const ListedEntry& entry)
{
    LinuxSerialDevice device;
    device.ttyName = entry.ttyName;
    device.usbInterface = entry.usbInterface;
    device.usbDevice = entry.usbDevice;
    ReadSysfsText(entry.usbDevice + "/product", device.description);
    device.serial = SerialOf(entry);
    return device;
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

bool BaudConstant(uint32_t baud_bd, speed_t& speed)
{
    static const std::pair<uint32_t, speed_t> kRates[] = {
        {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
        {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
    };
    for (const auto& rate : kRates) {
        if (rate.first == baud_bd) {
            speed = rate.second;
            return true;
        }
    }
    return false;
}

int Remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Round up so that a poll never returns just before the deadline and spins.
    const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    return static_cast<int>((left_us + 999) / 1000);
}

// Moves count bytes through fd, step(done) passing the part from offset done to
// one read(2) or write(2), and polls for events while the port is not ready.
// Ends when all have moved or timeout_ms has passed (FT_OK), or when the device
// fails (FT_IO_ERROR); stores how many moved.
template <typename Step>
FT_STATUS Transfer(int fd, short events, uint32_t timeout_ms, uint32_t count, uint32_t* moved, Step step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint32_t done = 0;
    const auto end = [&](FT_STATUS status) {
        *moved = done;
        return status;
    };
    // Bytes that arrived before a hang-up can still be read; nothing more can be written.
    const short stillUsable = events & POLLIN;
    while (done < count) {
        const ssize_t result = step(done);
        if (result > 0) {
            done += static_cast<uint32_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && errno == EAGAIN) {
            const int left_ms = Remaining_ms(deadline);
            if (left_ms == 0)
                break;
            pollfd waitFor{fd, events, 0};
            if (::poll(&waitFor, 1, left_ms) > 0 && !(waitFor.revents & stillUsable) &&
                (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return end(FT_IO_ERROR);
            continue;
        }
        // With O_NONBLOCK an empty queue is EAGAIN, so end-of-file on a read means
        // the tty was hung up: the device has gone, as with any other failure.
        return end(FT_IO_ERROR);
    }
    return end(FT_OK);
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
    if (state.listing.directory != UsbSerialDirectory(state.roots) || index >= entries->size() ||
        !StillListed(state.listing.directory, (*entries)[index]))
        entries = &ListAfresh(state);
    if (index >= entries->size())
        return FT_DEVICE_NOT_FOUND;
    // A device whose node this user may not open (or whose node is missing) can
    // never be the lamp; the vendor library cannot read such a device either.
    if (!NodeUsable(state.roots, (*entries)[index]))
        return FT_DEVICE_NOT_OPENED;
    // Only the text asked for is read; a missing file reads as empty.
    std::string text;
    if (bySerial)
        text = SerialOf((*entries)[index]);
    else
        ReadSysfsText((*entries)[index].usbDevice + "/product", text);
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

    const std::string path = state.roots.dev + "/" + match->ttyName;
    const int fd = OpenNode(path);
    if (fd < 0)
        return FT_DEVICE_NOT_OPENED;
    const auto fail = [fd]() {
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    };

    struct stat info;
    if (::fstat(fd, &info) != 0)
        return fail();
    for (const auto& open : state.ports)
        if (open.second.device == info.st_rdev)
            return fail();
    if (!LockNode(fd))
        return fail();

    termios line;
    if (::tcgetattr(fd, &line) != 0)
        return fail();
    ::cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    line.c_cflag |= CS8;
    // With VMIN 0 a read of an empty queue returns 0 in spite of O_NONBLOCK and
    // looks like end-of-file; with VMIN 1 it fails with EAGAIN, and 0 is left to
    // mean what it means on a hung-up tty: the device has gone.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return fail();
    // The tty raises DTR and RTS on every open (and ftdi_sio on a change from
    // 0 baud); the vendor library never sets them, and the chip clears them at
    // its reset.  Clear them before anything is sent, so that a lamp wired to
    // them sees them as with the vendor library.  Pseudo-terminals have no
    // modem lines and refuse.
    const int modemLines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &modemLines);
    ::ioctl(fd, TIOCEXCL);
    // A reply that came too late for an earlier exchange must not pass for the
    // answer to this one.
    ::tcflush(fd, TCIFLUSH);

    const uintptr_t token = kHandleBase + state.nextHandle++;
    Port port;
    port.fd = fd;
    port.device = info.st_rdev;
    state.ports[token] = port;
    *handle = reinterpret_cast<FT_HANDLE>(token);
    return FT_OK;
}

FT_STATUS QUORVEL_FT_CALL CloseFn(FT_HANDLE handle)
{
    return OnPort(handle, [&](Port& port) {
        // A pseudo-terminal outlives its slave's close, and with it the exclusive
        // flag; clear it so that the next open by a normal user succeeds.
        ::ioctl(port.fd, TIOCNXCL);
        ::close(port.fd);
        Library().ports.erase(reinterpret_cast<uintptr_t>(handle));
        return FT_OK;
    });
}

FT_STATUS QUORVEL_FT_CALL SetBaudRateFn(FT_HANDLE handle, uint32_t baud_bd)
{
    return OnPort(handle, [&](Port& port) {
        speed_t speed;
        if (!BaudConstant(baud_bd, speed))
            return FT_INVALID_PARAMETER;
        termios line;
        if (::tcgetattr(port.fd, &line) != 0)
            return FT_IO_ERROR;
        ::cfsetispeed(&line, speed);
        ::cfsetospeed(&line, speed);
        return ::tcsetattr(port.fd, TCSANOW, &line) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FT_STATUS QUORVEL_FT_CALL SetDataCharacteristicsFn(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                                    uint8_t parity)
{
    return OnPort(handle, [&](Port& port) {
        tcflag_t size;
        switch (wordLength) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case FT_BITS_8: size = CS8; break;
        default: return FT_INVALID_PARAMETER;
        }
        if ((stopBits != FT_STOP_BITS_2 && stopBits != kOneStopBitCode) || parity != FT_PARITY_NONE)
            return FT_INVALID_PARAMETER;
        termios line;
        if (::tcgetattr(port.fd, &line) != 0)
            return FT_IO_ERROR;
        line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
        line.c_cflag |= size;
        if (stopBits == FT_STOP_BITS_2)
            line.c_cflag |= CSTOPB;
        return ::tcsetattr(port.fd, TCSANOW, &line) == 0 ? FT_OK : FT_IO_ERROR;
    });
}

FT_STATUS QUORVEL_FT_CALL SetTimeoutsFn(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms)
{
    return OnPort(handle, [&](Port& port) {
        // Asking for the line settings is the cheapest way to learn whether the
        // device is still there.
        termios line;
        if (::tcgetattr(port.fd, &line) != 0)
            return FT_IO_ERROR;
        port.readTimeout_ms = read_ms;
        port.writeTimeout_ms = write_ms;
        return FT_OK;
    });
}

FT_STATUS QUORVEL_FT_CALL GetQueueStatusFn(FT_HANDLE handle, uint32_t* queued)
{
    return OnPort(handle, [&](Port& port) {
        if (!queued)
            return FT_INVALID_PARAMETER;
        int waiting = 0;
        if (::ioctl(port.fd, TIOCINQ, &waiting) != 0)
            return FT_IO_ERROR;
        *queued = static_cast<uint32_t>(waiting);
        return FT_OK;
    });
}

FT_STATUS QUORVEL_FT_CALL WriteFn(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written)
{
    return OnPort(handle, [&](Port& port) {
        if (!written || (!buffer && count > 0))
            return FT_INVALID_PARAMETER;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        return Transfer(port.fd, POLLOUT, port.writeTimeout_ms, count, written,
                        [&](uint32_t done) { return ::write(port.fd, bytes + done, count - done); });
    });
}

FT_STATUS QUORVEL_FT_CALL ReadFn(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    return OnPort(handle, [&](Port& port) {
        if (!read || (!buffer && count > 0))
            return FT_INVALID_PARAMETER;
        auto* bytes = static_cast<unsigned char*>(buffer);
        return Transfer(port.fd, POLLIN, port.readTimeout_ms, count, read,
                        [&](uint32_t done) { return ::read(port.fd, bytes + done, count - done); });
    });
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
    if (state.listing.directory != UsbSerialDirectory(state.roots) || index >= entries.size() ||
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
    if (!MayReadAndWrite(path))
        return AccessFailure(path, errno);
    LinuxSerialAccessCheck check;
    check.nodePath = path;
    return check;
}

std::vector<UnboundFtdiDevice> ListUnboundFtdiDevices()
{
    Roots roots;
    {
        State& state = Library();
        std::lock_guard<std::mutex> lock(state.mutex);
        roots = state.roots;
    }
    std::vector<std::string> bound;
    for (const ListedEntry& entry : ListEntries(UsbSerialDirectory(roots)))
        bound.push_back(entry.usbDevice);

    std::vector<UnboundFtdiDevice> unbound;
    const std::string usbDirectory = roots.sysfs + "/bus/usb/devices";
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
        if (std::find(bound.begin(), bound.end(), device) != bound.end())
            continue;
        UnboundFtdiDevice found;
        found.usbName = entry->d_name;
        ReadSysfsText(device + "/product", found.description);
        ReadSysfsText(device + "/serial", found.serial);
        unbound.push_back(std::move(found));
    }
    ::closedir(listing);
    std::sort(unbound.begin(), unbound.end(),
              [](const UnboundFtdiDevice& a, const UnboundFtdiDevice& b) { return a.usbName < b.usbName; });
    return unbound;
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
