// The Windows side of System.h: the module loader.  Windows reaches FTDI
// devices only through the vendor library, so there are no device nodes to
// tell about.

#include "lamp/System.h"

#include <windows.h>

void* OpenSharedLibrary(const std::string& name, std::string& error, bool& absent)
{
    // No message box from the system when the file or one it needs is missing.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(name.c_str());
    const DWORD code = module ? ERROR_SUCCESS : GetLastError();
    SetErrorMode(previousMode);
    if (!module) {
        error = "cannot load (error " + std::to_string(code) + ")";
        absent = code == ERROR_MOD_NOT_FOUND;
    }
    return reinterpret_cast<void*>(module);
}

void* SharedLibrarySymbol(void* library, const char* symbol)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void CloseSharedLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string SharedLibraryFileOf(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    return std::string(path, length);
}

const std::vector<std::string>& VendorLibraryFileNames()
{
    static const std::vector<std::string> names = {"ftd2xx.dll"};
    return names;
}

std::string UserName()
{
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

std::string NodeOwnership(const std::string&)
{
    return {};
}

std::string NodeGroup(const std::string&)
{
    return {};
}

std::vector<std::string> NodeHolders(const std::string&)
{
    return {};
}
