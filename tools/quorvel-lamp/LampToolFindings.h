#pragma once
/// @file
/// How quorvel-lamp words what the discovery pass found: by which rule a device
/// is the lamp, and why each other device is not, with the problems that shows.

#include "tools/quorvel-lamp/LampToolAccess.h"

#include "lamp/DeviceDiagnosis.h"
#include "lamp/LampFinder.h"

#include <string>
#include <vector>

namespace lamp_tool {

/// The rule @p rule as the end of a German sentence, "nach der Beschreibung …".
std::string RuleText(LampRule rule, const std::string& description);

/// One device of the list: what the pass learnt, every serial number read,
/// and the node behind it.
struct DeviceRow {
    DeviceFinding finding;
    const KernelDriverNode* kernelNode = nullptr;  ///< the node behind it (kernel driver, or ftdi_sio holding it)
};

/// The verdict line of @p row in the list of @p search.
std::string VerdictText(const DeviceRow& row, const LampSearch& search);

/// The problems of a row that the pass's verdict shows.
std::vector<Problem> VerdictProblems(const DeviceRow& row);

}  // namespace lamp_tool
