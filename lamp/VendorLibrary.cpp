/*
 * Finds and loads the vendor library at run time, trying each candidate file name in turn, and
 * fills a DeviceLibrary table with the nine functions it needs, found by the names in
 * symbolNames(). load() first unloads whatever was loaded before. It then keeps the first
 * candidate that both opens and exports every symbol, and records its handle and name. For a
 * failed attempt it keeps a diagnostic with one line per candidate, and a flag telling whether
 * every candidate was simply not there. unload() and the destructor empty the table and release
 * the library.
 */
#include "lamp/VendorLibrary.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include <cerrno>
#include <cstring>

namespace {

/// Loads @p name; on failure sets @p error to the loader's message and
/// @p absent to whether the file simply is not there.
void* OpenShared(const std::string& name, std::string& error, bool& absent)
{
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(name.c_str());
    if (!module) {
        const DWORD code = GetLastError();
        error = "cannot load (error " + std::to_string(code) + ")";
        // Only a module-not-found code counts as absent; other failure codes leave absent as the
        // caller set it.
        absent = code == ERROR_MOD_NOT_FOUND;
    }
    return reinterpret_cast<void*>(module);
#else
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        error = message ? message : "cannot load";
        // The loader names the file's own error last, in the same language as
        // strerror(); a library that is there but cannot load says otherwise.
        const std::string notThere = std::string(": ") + std::strerror(ENOENT);
        absent = error.size() >= notThere.size() &&
                 error.compare(error.size() - notThere.size(), notThere.size(), notThere) == 0;
    }
    return handle;
#endif
}

void* FindSymbol(void* library, const char* symbol)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), symbol));
#else
    // Clears any earlier loader error, so that a dlerror() after this lookup reports only this
    // one.
    dlerror();
    return dlsym(library, symbol);
#endif
}

void CloseShared(void* library)
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// Each slot of the table is addressed by its position in symbolNames(), so the
// names are spelled once.
template <typename Fn>
void Assign(Fn& slot, void* address)
{
    slot = reinterpret_cast<Fn>(address);
}

// The indexes must follow the order of symbolNames(); reordering one without the other would bind
// each slot to the wrong function.
void AssignAll(DeviceLibrary& table, const std::array<void*, 9>& addresses)
{
    Assign(table.FT_ListDevices, addresses[0]);
    Assign(table.FT_OpenEx, addresses[1]);
    Assign(table.FT_Close, addresses[2]);
    Assign(table.FT_SetBaudRate, addresses[3]);
    Assign(table.FT_SetDataCharacteristics, addresses[4]);
    Assign(table.FT_SetTimeouts, addresses[5]);
    Assign(table.FT_GetQueueStatus, addresses[6]);
    Assign(table.FT_Write, addresses[7]);
    Assign(table.FT_Read, addresses[8]);
}

}  // namespace

const std::array<const char*, 9>& VendorLibrary::symbolNames()
{
    static const std::array<const char*, 9> names = {
        "FT_ListDevices", "FT_OpenEx",         "FT_Close", "FT_SetBaudRate", "FT_SetDataCharacteristics",
        "FT_SetTimeouts", "FT_GetQueueStatus", "FT_Write", "FT_Read",
    };
    return names;
}

const std::vector<std::string>& VendorLibrary::defaultCandidates()
{
#if defined(_WIN32)
    static const std::vector<std::string> names = {"ftd2xx.dll"};
#else
    static const std::vector<std::string> names = {"libftd2xx.so", "libftd2xx.so.1"};
#endif
    return names;
}

VendorLibrary::~VendorLibrary()
{
    unload();
}

bool VendorLibrary::load(const std::vector<std::string>& candidates)
{
    // A second load() releases the library loaded before, even when none of the new candidates
    // loads.
    unload();
    diagnostic_.clear();
    absent_ = true;
    // With no candidates the loop never runs: load() returns false with absent_ still true.
    if (candidates.empty())
        diagnostic_ = "no candidate names\n";

    for (const std::string& candidate : candidates) {
        std::string error;
        bool absent = false;
        void* library = OpenShared(candidate, error, absent);
        if (!library) {
            diagnostic_ += candidate + ": " + error + "\n";
            // absent_ stays true only while every failure was a missing file; one candidate that
            // exists but fails to load turns it false for good.
            absent_ = absent_ && absent;
            continue;
        }
        absent_ = false;

        std::array<void*, 9> addresses{};
        std::string missing;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            addresses[i] = FindSymbol(library, symbolNames()[i]);
            if (!addresses[i])
                missing += std::string(missing.empty() ? "" : ", ") + symbolNames()[i];
        }
        // A library lacking any symbol is closed and the next candidate tried; the diagnostic
        // lists every missing name, comma-separated.
        if (!missing.empty()) {
            CloseShared(library);
            diagnostic_ += candidate + ": missing " + missing + "\n";
            continue;
        }

        handle_ = library;
        absent_ = false;
        AssignAll(functions_, addresses);
        functions_.name = "ftd2xx";
        loadedName_ = candidate;
        // Success discards the lines left by candidates that failed earlier.
        diagnostic_.clear();
        absent_ = false;
        return true;
    }
    return false;
}

void VendorLibrary::unload()
{
    if (!handle_)
        return;
    // The table is emptied before the library is released, so no slot points into unmapped code.
    functions_ = DeviceLibrary{};
    CloseShared(handle_);
    handle_ = nullptr;
    loadedName_.clear();
}
