#pragma once
/// @file
/// quorvel-lamp's usage lines and help text (German, UTF-8).

#include <string>

namespace lamp_tool {

/// The usage lines, shown with the help and after a complaint about the arguments.
extern const char kUsage[];

/// The help after the usage lines: the commands, options and exit codes, in
/// this system's terms (device nodes only where the kernel driver exists).
std::string HelpText();

}  // namespace lamp_tool
