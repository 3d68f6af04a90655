/*
 * Builds a fake sysfs and dev tree below a root directory, with each device node backed by a
 * pseudo-terminal whose master end the test reads and writes. makeSysfsEntry writes a USB device
 * directory and its usb-serial link, and addPort adds further interface directories to one of
 * them. attachNode opens the pseudo-terminal, links dev/ttyUSBn to its slave and records the Port
 * in ports_ under its tty number. Every accessor looks ports up by that number and gives -1,
 * empty, zeroed or false for an unknown one; unplug and the destructor close the descriptors.
 */
#include "tests/lamp/FakeSerialTree.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Works like mkdir -p: it creates each prefix that ends at a slash, then the whole path, and
// counts an existing directory as success. For "a/b" it tries "a", then "a/b"; a leading slash
// gives an empty first prefix, which is skipped.
bool MakeDirectories(const std::string& path)
{
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // False if the file could not be opened or the write failed, since the stream state is checked
    // after writing.
    return static_cast<bool>(out);
}

// An attribute as sysfs shows it: the text followed by one newline.
std::optional<std::string> Attribute(const std::optional<std::string>& text)
{
    // nullopt stays nullopt, so the caller leaves that file out.
    return text ? std::optional<std::string>(*text + '\n') : std::nullopt;
}

// Four zero-padded lowercase hex digits, for example 0x0403 gives "0403"; the 8-byte buffer holds
// even "ffff" and its terminator.
std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace

// Return values are ignored, so a failure here only shows later, when entries or nodes cannot be
// made.
FakeSerialTree::FakeSerialTree(std::string root) : root_(std::move(root))
{
    MakeDirectories(sysfsRoot() + "/bus/usb-serial/devices");
    MakeDirectories(devRoot());
}

FakeSerialTree::~FakeSerialTree()
{
    // Unplugged ports were erased, so only descriptors of ports still present are closed here.
    for (auto& entry : ports_) {
        if (entry.second.slaveHolder >= 0)
            ::close(entry.second.slaveHolder);
        if (entry.second.master >= 0)
            ::close(entry.second.master);
    }
}

std::string FakeSerialTree::makeSysfsEntry(const std::string& entryName, const std::optional<std::string>& vendorText,
                                           const std::optional<std::string>& product,
                                           const std::optional<std::string>& serial)
{
    // Each call uses up the next USB device name (1-1, 1-2, ...), even when a later step fails.
    const std::string usbName = "1-" + std::to_string(nextUsbPort_++);
    const std::string usbRelative = "devices/pci0000:00/0000:00:14.0/usb1/" + usbName;
    // For example, the first ttyUSB0 lands in
    // devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0.
    const std::string ttyRelative = usbRelative + "/" + usbName + ":1.0/" + entryName;
    const std::string usbDirectory = sysfsRoot() + "/" + usbRelative;
    if (!MakeDirectories(sysfsRoot() + "/" + ttyRelative))
        return {};
    // Each pair binds a reference to the caller's optional; a nullopt entry writes no file.
    const std::pair<const char*, const std::optional<std::string>&> files[] = {
        {"/idVendor", vendorText}, {"/product", product}, {"/serial", serial}};
    for (const auto& file : files)
        if (file.second && !WriteFile(usbDirectory + file.first, *file.second))
            return {};
    // idProduct and manufacturer always get these fixed values, whatever the caller gave.
    if (!WriteFile(usbDirectory + "/idProduct", "6001\n") || !WriteFile(usbDirectory + "/manufacturer", "FTDI\n"))
        return {};
    const std::string link = sysfsRoot() + "/bus/usb-serial/devices/" + entryName;
    // The link sits in sys/bus/usb-serial/devices, so three levels up is sys. An existing link of
    // the same name makes symlink fail.
    if (::symlink(("../../../" + ttyRelative).c_str(), link.c_str()) != 0)
        return {};
    return usbDirectory;
}

bool FakeSerialTree::addSysfsEntry(const std::string& entryName, const std::optional<std::string>& vendorText,
                                   const std::optional<std::string>& product,
                                   const std::optional<std::string>& serial)
{
    return !makeSysfsEntry(entryName, vendorText, product, serial).empty();
}

bool FakeSerialTree::addDevice(int ttyNumber, const std::string& product, const std::optional<std::string>& serial,
                               uint16_t vendorId)
{
    const std::string tty = "ttyUSB" + std::to_string(ttyNumber);
    Port port;
    // Gives the kernel's format: vendor ID in hex, product and serial, each ending in one newline.
    port.usbDirectory = makeSysfsEntry(tty, Hex4(vendorId) + '\n', product + '\n', Attribute(serial));
    if (port.usbDirectory.empty())
        return false;
    // The first port counts one interface, so addPort numbers the next ports from 1.
    port.interfaces = 1;
    return attachNode(ttyNumber, port);
}

bool FakeSerialTree::addPort(int ttyNumber, int firstPortTty)
{
    const auto first = ports_.find(firstPortTty);
    if (first == ports_.end())
        return false;
    const std::string tty = "ttyUSB" + std::to_string(ttyNumber);
    const std::string usbDirectory = first->second.usbDirectory;
    const std::string usbName = usbDirectory.substr(usbDirectory.find_last_of('/') + 1);
    // Takes the current count as the new interface number, then raises it. After addDevice the
    // second port goes under 1-1:1.1, and bNumInterfaces becomes " 2\n".
    const int interface = first->second.interfaces++;
    const std::string ttyDirectory = usbDirectory + "/" + usbName + ":1." + std::to_string(interface) + "/" + tty;
    if (!MakeDirectories(ttyDirectory) ||
        !WriteFile(usbDirectory + "/bNumInterfaces", " " + std::to_string(first->second.interfaces) + "\n"))
        return false;
    // The link target must be relative to the sysfs root, hence the root and its slash are cut
    // off.
    const std::string relative = ttyDirectory.substr(sysfsRoot().size() + 1);
    if (::symlink(("../../../" + relative).c_str(), (sysfsRoot() + "/bus/usb-serial/devices/" + tty).c_str()) != 0)
        return false;
    // A further port keeps interfaces at 0; only the first port counts.
    Port port;
    port.usbDirectory = usbDirectory;
    return attachNode(ttyNumber, port);
}

// The Port is taken by value and stored only when every step has worked.
bool FakeSerialTree::attachNode(int ttyNumber, Port port)
{
    const std::string tty = "ttyUSB" + std::to_string(ttyNumber);
    port.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave cannot be opened until grantpt and unlockpt have succeeded.
    if (port.master < 0 || ::grantpt(port.master) != 0 || ::unlockpt(port.master) != 0) {
        if (port.master >= 0)
            ::close(port.master);
        return false;
    }
    // ptsname returns a static buffer, so it is copied at once. A null result leaves the path
    // empty, and the open below then fails.
    const char* slave = ::ptsname(port.master);
    port.slavePath = slave ? slave : "";
    // Holding the slave open keeps the master readable between the program's
    // opens and closes, as a real device stays attached.
    port.slaveHolder = ::open(port.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const std::string node = devRoot() + "/" + tty;
    // The symlink fails if the node already exists, for example for a ttyNumber used twice.
    if (port.slaveHolder < 0 || ::symlink(port.slavePath.c_str(), node.c_str()) != 0) {
        ::close(port.master);
        if (port.slaveHolder >= 0)
            ::close(port.slaveHolder);
        return false;
    }
    // A fresh pseudo-terminal echoes and works in lines; the device's side of a
    // serial line does neither, even before the program opens it.
    termios raw;
    ::tcgetattr(port.slaveHolder, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(port.slaveHolder, TCSANOW, &raw);
    ::fcntl(port.master, F_SETFL, ::fcntl(port.master, F_GETFL) | O_NONBLOCK);
    ports_[ttyNumber] = port;
    return true;
}

void FakeSerialTree::unplug(int ttyNumber)
{
    const auto it = ports_.find(ttyNumber);
    if (it == ports_.end())
        return;
    const std::string tty = "ttyUSB" + std::to_string(ttyNumber);
    ::unlink((sysfsRoot() + "/bus/usb-serial/devices/" + tty).c_str());
    ::unlink((devRoot() + "/" + tty).c_str());
    // Closing the master hangs up every open slave, as a USB disconnect hangs up
    // the ttyUSB.
    ::close(it->second.slaveHolder);
    ::close(it->second.master);
    // After erasing, master() gives -1 for this number and the destructor does not close these
    // descriptors again.
    ports_.erase(it);
}

int FakeSerialTree::master(int ttyNumber) const
{
    const auto it = ports_.find(ttyNumber);
    return it == ports_.end() ? -1 : it->second.master;
}

std::string FakeSerialTree::slavePath(int ttyNumber) const
{
    const auto it = ports_.find(ttyNumber);
    return it == ports_.end() ? std::string() : it->second.slavePath;
}

termios FakeSerialTree::lineSettings(int ttyNumber) const
{
    // For an unknown number, tcgetattr on -1 fails and the all-zero settings come back.
    termios line{};
    ::tcgetattr(master(ttyNumber), &line);
    return line;
}

termios FakeSerialTree::slaveLineSettings(int ttyNumber) const
{
    termios line{};
    const auto it = ports_.find(ttyNumber);
    if (it != ports_.end())
        ::tcgetattr(it->second.slaveHolder, &line);
    return line;
}

// The master was made non-blocking in attachNode, so reads return at once. This loop waits with
// poll only while nothing is there, and returns what arrived, possibly fewer than count bytes.
std::string FakeSerialTree::readFromDevice(int ttyNumber, std::size_t count, int limit_ms)
{
    const int fd = master(ttyNumber);
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (fd >= 0 && bytes.size() < count) {
        char chunk[256];
        // The read is capped at the bytes still missing, so the result never exceeds count.
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got > 0) {
            bytes.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        // A read of zero, EAGAIN or EINTR means wait; any other error ends the read with the bytes
        // got so far.
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // The time left is recomputed on each pass, so all waits together stay within limit_ms.
        // The poll result is ignored because the next read finds out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waitFor{fd, POLLIN, 0};
        ::poll(&waitFor, 1, static_cast<int>(left.count()));
    }
    return bytes;
}

bool FakeSerialTree::sendFromDevice(int ttyNumber, const std::string& bytes)
{
    const int fd = master(ttyNumber);
    // One write only: a short write counts as failure.
    return fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool FakeSerialTree::waitUntilPending(int ttyNumber, std::size_t count, int limit_ms) const
{
    const auto it = ports_.find(ttyNumber);
    if (it == ports_.end())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int pending = 0;
        // Every open file of the slave shares one input queue, so the holder
        // sees what the program will read, without taking it.
        if (::ioctl(it->second.slaveHolder, TIOCINQ, &pending) == 0 && pending >= static_cast<int>(count))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(1000);
    }
}
