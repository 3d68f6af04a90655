/*
 * Binds ftd2xx at run time by trying candidate file names in order. For each, it resolves the nine
 * symbols that symbolNames() lists and copies them into the DeviceLibrary table by position
 * through AssignAll, so the name array and AssignAll must keep one order. load() first releases
 * any earlier binding. unload() empties the table before closing the library, so functions() never
 * points into unloaded code.
 */
#include "lamp/devices/VendorLibrary.h"

#include "lamp/System.h"

namespace {

// Each slot of the table is addressed by its position in symbolNames(), so the
// names are spelled once.
template <typename Fn>
void Assign(Fn& slot, void* address)
{
    slot = reinterpret_cast<Fn>(address);
}

// Index i must match symbolNames()[i]; reordering either side silently binds the wrong function.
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
    return VendorLibraryFileNames();
}

VendorLibrary::~VendorLibrary()
{
    unload();
}

// absent_ starts true and stays true only while every candidate fails to open as absent. Example:
// the first candidate is absent and the second lacks FT_Read; absent_ ends false and diagnostic_
// has two lines. With no candidates, absent_ stays true and the diagnostic says so.
bool VendorLibrary::load(const std::vector<std::string>& candidates)
{
    unload();
    diagnostic_.clear();
    absent_ = true;
    if (candidates.empty())
        diagnostic_ = "no candidate names\n";

    for (const std::string& candidate : candidates) {
        std::string error;
        bool absent = false;
        void* library = OpenSharedLibrary(candidate, error, absent);
        if (!library) {
            diagnostic_ += candidate + ": " + error + "\n";
            absent_ = absent_ && absent;
            continue;
        }
        absent_ = false;

        std::array<void*, 9> addresses{};
        std::string missing;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            addresses[i] = SharedLibrarySymbol(library, symbolNames()[i]);
            if (!addresses[i])
                missing += std::string(missing.empty() ? "" : ", ") + symbolNames()[i];
        }
        // A library lacking any symbol is closed again and the next candidate is tried, so the
        // table is never partly filled.
        if (!missing.empty()) {
            CloseSharedLibrary(library);
            diagnostic_ += candidate + ": missing " + missing + "\n";
            continue;
        }

        handle_ = library;
        absent_ = false;
        AssignAll(functions_, addresses);
        functions_.name = "ftd2xx";
        loadedName_ = candidate;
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
    functions_ = DeviceLibrary{};
    CloseSharedLibrary(handle_);
    handle_ = nullptr;
    loadedName_.clear();
}
