// The Windows side of LampToolSystem.h: Windows reaches FTDI devices only
// through the vendor library, so there are no device nodes to tell about.

#include "tools/quorvel-lamp/LampToolSystem.h"

#include <QString>

#include <windows.h>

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
    return GetUserNameW(name, &size) && size > 0 ? QString::fromWCharArray(name, int(size - 1)).toStdString()
                                                 : std::string();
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
