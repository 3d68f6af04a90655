#pragma once
/// @file
/// The problems quorvel-lamp finds on the way to a device, each with its fix:
/// a node of the Linux kernel driver that this user cannot open, a device that
/// ftdi_sio holds from the vendor library, and how they are printed.

#include "lamp/DeviceDiagnosis.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace lamp_tool {

/// One problem and its fix, German sentences.
struct Problem {
    std::string what;
    std::string fix;  ///< empty when there is none to offer
};

/// Prints each problem as "Problem: …" and "Abhilfe: …" lines under @p indent.
void PrintProblems(std::ostream& out, const std::vector<Problem>& problems, const char* indent);

/// Why the kernel driver cannot open a node, with the fix; nothing when it can.
std::vector<Problem> AccessProblems(const NodeAccessCheck& check);

/// A short reason why a node cannot be opened, for the result line.
std::string AccessReason(const NodeAccessCheck& check);

/// ftdi_sio holds @p device (node path @p node), so the vendor library cannot open it.
Problem KernelDriverHolds(const KernelDriverNode& device, const std::string& node);

/// The one node of @p nodes that carries @p serial, or null.
const KernelDriverNode* NodeWithSerial(const std::vector<KernelDriverNode>& nodes, const std::string& serial);

/// The path of @p node's device file.
std::string NodePathOf(const KernelDriverNode& node);

}  // namespace lamp_tool
