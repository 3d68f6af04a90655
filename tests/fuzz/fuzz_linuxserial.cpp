// Fuzzes the kernel driver library's reading of sysfs: a fake tree of
// usb-serial entries whose names and whose idVendor, product and serial files
// hold arbitrary bytes (long, empty, missing, binary), then the device count and
// every listing by index, into buffers exactly as large as the contract allows,
// and opens by serial number and description.
//
// Every other entry gets a device node, a link to /dev/null (a character device
// but no terminal): its texts can be listed, but an open fails at the line
// settings; an entry without a node is counted, and its serial number listed,
// yet its description is refused.
//
// Input: up to kMaxEntries records separated by 0x1E; a record's fields, split
// at 0x1F, are entry name, idVendor, product and serial.  A field that is
// exactly 0x18 (or is not there) leaves its file out; an empty name or one that
// cannot be a file name becomes "ttyUSB<record number>".

#include "lamp/D2XXContract.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "tests/lamp/FakeSerialTree.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t kMaxEntries = 8;
constexpr char kRecordSeparator = '\x1E';
constexpr char kFieldSeparator = '\x1F';
constexpr char kMissing = '\x18';

std::filesystem::path& TreeRoot()
{
    static std::filesystem::path root;
    return root;
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::optional<std::string> FileContent(const std::vector<std::string>& fields, std::size_t index)
{
    if (index >= fields.size() || fields[index] == std::string(1, kMissing))
        return std::nullopt;
    return fields[index];
}

bool UsableFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.size() <= 64
           && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

/// Lists by index into a buffer of exactly kListText_bytes on the heap, so that
/// a byte written past it is reported; checks the text against the listing.
void CheckListingByIndex(const DeviceLibrary& library, uint32_t index, uint32_t flags,
                         const std::vector<LinuxSerialDevice>& devices, const std::vector<std::string>& withNode)
{
    const auto buffer = std::make_unique<char[]>(kListText_bytes);
    std::memset(buffer.get(), 0x55, kListText_bytes);
    void* indexArgument = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
    const FT_STATUS status = library.FT_ListDevices(indexArgument, buffer.get(), FT_LIST_BY_INDEX | flags);
    if (index >= devices.size()) {
        Check(status == FT_DEVICE_NOT_FOUND);
        return;
    }
    // A device without a usable node keeps its description to itself, never
    // its serial number.
    if (flags == FT_OPEN_BY_DESCRIPTION &&
        std::find(withNode.begin(), withNode.end(), devices[index].ttyName) == withNode.end()) {
        Check(status == FT_DEVICE_NOT_OPENED);
        return;
    }
    Check(status == FT_OK);
    const std::string& expected =
        flags == FT_OPEN_BY_SERIAL_NUMBER ? devices[index].serial : devices[index].description;
    const std::size_t length = std::min(expected.size(), kListText_bytes);
    Check(std::memcmp(buffer.get(), expected.data(), length) == 0);
    Check(length == kListText_bytes || buffer[length] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    TreeRoot() = base / ("quorvel-fuzz-sysfs-" + std::to_string(::getpid()));
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(TreeRoot(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::error_code ignored;
    std::filesystem::remove_all(TreeRoot(), ignored);
    std::filesystem::create_directories(TreeRoot());
    FakeSerialTree tree(TreeRoot().string());

    std::vector<std::string> withNode;
    const std::vector<std::string> records =
        Split(std::string(reinterpret_cast<const char*>(data), size), kRecordSeparator);
    for (std::size_t i = 0; i < records.size() && i < kMaxEntries; ++i) {
        const std::vector<std::string> fields = Split(records[i], kFieldSeparator);
        std::string name = fields[0];
        if (!UsableFileName(name))
            name = "ttyUSB" + std::to_string(i);
        if (!tree.addSysfsEntry(name, FileContent(fields, 1), FileContent(fields, 2), FileContent(fields, 3)))
            continue;
        if (i % 2 != 0)
            continue;
        // A character device that is no terminal: the listing offers it, an
        // open never gets as far as a handle.
        if (::symlink("/dev/null", (tree.devRoot() + "/" + name).c_str()) == 0)
            withNode.push_back(name);
    }

    SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
    const DeviceLibrary& library = LinuxSerialLibrary();
    const std::vector<LinuxSerialDevice> devices = ListLinuxSerialDevices();

    uint32_t count = 0xDEADBEEF;
    Check(library.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK);
    Check(count == devices.size() && count <= kMaxEntries);
    for (uint32_t index = 0; index <= count; ++index) {
        CheckListingByIndex(library, index, FT_OPEN_BY_SERIAL_NUMBER, devices, withNode);
        CheckListingByIndex(library, index, FT_OPEN_BY_DESCRIPTION, devices, withNode);
    }
    CheckListingByIndex(library, 0xFFFFFFFFu, FT_OPEN_BY_SERIAL_NUMBER, devices, withNode);

    // No terminal stands behind the entries: an open finds the device or not,
    // and never hands out a handle.
    for (const LinuxSerialDevice& device : devices) {
        for (const auto& [text, flags] : {std::pair{device.serial, FT_OPEN_BY_SERIAL_NUMBER},
                                          std::pair{device.description, FT_OPEN_BY_DESCRIPTION}}) {
            FT_HANDLE handle = nullptr;
            const FT_STATUS status = library.FT_OpenEx(const_cast<char*>(text.c_str()), flags, &handle);
            Check(status != FT_OK && handle == nullptr);
        }
    }
    Check(LinuxSerialOpenPortCount() == 0);
    ResetLinuxSerialRoots();
    return 0;
}
