// The Windows side of LampToolSystem.h: Windows reaches FTDI devices only
// through the vendor library, so there are no device nodes to tell about.

#include "tools/quorvel-lamp/LampToolSystem.h"

#include <windows.h>

namespace {

std::string Utf8(const wchar_t* wide, std::size_t size)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, int(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, int(size), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace

const char* PathSeparators()
{
    return "\\/";
}

std::string UsbDeviceViewer()
{
    return "Der Geräte-Manager";
}

std::string UserName()
{
    wchar_t name[257];
    DWORD size = 257;
    return GetUserNameW(name, &size) && size > 0 ? Utf8(name, size - 1) : std::string();
}

std::string NodeOwnership(const std::string&)
{
    return {};
}

std::string NodeGroup(const std::string&)
{
    return {};
}

std::string RunningProgramsViewer()
{
    return "Der Task-Manager";
}

std::vector<std::string> NodeHolders(const std::string&)
{
    return {};
}
