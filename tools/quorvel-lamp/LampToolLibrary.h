#pragma once
/// @file
/// What quorvel-lamp says about the active device library: which one it is and
/// why it was chosen, how it hands over a device's texts, and each of its calls.

#include "lamp/DeviceCallLog.h"
#include "lamp/DeviceLibrary.h"

#include <ostream>
#include <string>

namespace lamp_tool {

/// A description or serial number as the active library hands it over, shown
/// and in German quotation marks: the kernel driver's come from sysfs and are
/// UTF-8, every other library's are Windows-1252.
std::string QuotedDeviceText(const std::string& raw);

/// The report's first lines: the active library, where it was loaded from, and
/// why the vendor library is not the one (with the loader's messages when
/// @p loaderMessages and it is missing).
void PrintLibrary(std::ostream& out, bool loaderMessages);

/// Installs the logging library over the active one for its lifetime, when
/// asked to, and counts the calls that failed.
class CallPrinter {
public:
    CallPrinter(std::ostream& out, bool active)
        : out_(out), active_(active), saved_(ActiveDeviceLibrary())
    {
        if (active_)
            UseDeviceLibrary(LoggingDeviceLibrary(saved_, [this](const DeviceLibraryCall& call) { print(call); }));
    }
    ~CallPrinter()
    {
        if (active_)
            UseDeviceLibrary(saved_);
    }
    CallPrinter(const CallPrinter&) = delete;
    CallPrinter& operator=(const CallPrinter&) = delete;

    int failedCalls() const { return failed_; }

private:
    void print(const DeviceLibraryCall& call)
    {
        if (call.status != FT_OK)
            ++failed_;
        out_ << "    " << call.function << "(" << call.arguments << ") → " << DeviceStatusName(call.status);
        if (!call.result.empty())
            out_ << ": " << call.result;
        out_ << "\n";
    }

    std::ostream& out_;
    bool active_;
    DeviceLibrary saved_;
    int failed_ = 0;
};

}  // namespace lamp_tool
