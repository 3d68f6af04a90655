// The Windows side of System.h: the module loader, and the command line and
// console in UTF-8 (the system's own interfaces take UTF-16).

#include "lamp/System.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

namespace {

std::wstring Wide(const std::string& utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t size)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, int(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, int(size), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace

void* OpenSharedLibrary(const std::string& name, std::string& error, bool& absent)
{
    // No message box from the system when the file or one it needs is missing.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(Wide(name).c_str());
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
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return Utf8(path, length);
}

const std::vector<std::string>& VendorLibraryFileNames()
{
    static const std::vector<std::string> names = {"ftd2xx.dll"};
    return names;
}

const std::string& VendorLibraryName()
{
    return VendorLibraryFileNames().front();
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf8(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

void UseUtf8Console()
{
    // The code page belongs to the console, which outlives the program: the
    // programs started after it get the one they had before.
    static UINT previous = 0;
    previous = GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    std::atexit([] { SetConsoleOutputCP(previous); });
}
