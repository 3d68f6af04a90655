#pragma once
/// @file
/// Binding of the vendor library `ftd2xx` by name at run time.

#include "lamp/DeviceFunctions.h"

#include <array>
#include <string>
#include <vector>

/// One binding of the vendor library: loads a shared library and resolves the
/// nine contract functions from it, all or nothing.  The functions stay valid
/// until unload() or destruction.  Not copyable.
class VendorLibrary {
public:
    /// The nine symbol names, in DeviceLibrary member order.
    static const std::array<const char*, 9>& symbolNames();

    /// File names tried when the program starts: `libftd2xx.so`, `libftd2xx.so.1`
    /// (only the loader's ordinary search path is consulted), or `ftd2xx.dll`.
    static const std::vector<std::string>& defaultCandidates();

    VendorLibrary() = default;
    ~VendorLibrary();
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    /// Tries @p candidates in order until one loads with all nine functions.
    /// A candidate that loads but lacks any function is unloaded again and each
    /// missing symbol is named in diagnostic().  Releases an earlier binding first.
    /// @return whether a library is now bound
    bool load(const std::vector<std::string>& candidates = defaultCandidates());

    /// Releases the bound library, if any.  Callers must first stop using
    /// functions().
    void unload();

    /// Whether a library is bound.
    bool isLoaded() const { return handle_ != nullptr; }

    /// The bound functions (named "ftd2xx"); an incomplete table when nothing is bound.
    const DeviceLibrary& functions() const { return functions_; }

    /// The candidate that was bound; empty when nothing is bound.
    const std::string& loadedName() const { return loadedName_; }

    /// Why the last load() failed, one line per candidate, for example
    /// `libftd2xx.so: missing FT_SetTimeouts, FT_Read`; empty after success.
    const std::string& diagnostic() const { return diagnostic_; }

    /// Whether the last load() failed only because no candidate file exists:
    /// the vendor library is not installed, the ordinary case.  False after a
    /// success and when a candidate exists but could not be used.
    bool absent() const { return absent_; }

private:
    void* handle_ = nullptr;
    DeviceLibrary functions_;
    std::string loadedName_;
    std::string diagnostic_;
    bool absent_ = false;
};
