#pragma once
/// @file
/// Text from outside (devices, the system, the command line) as quorvel-lamp
/// shows it on a terminal; LampToolShownText(), LampToolShownUtf8() and
/// LampToolShownPath() are in LampTool.h.

#include <cstddef>
#include <optional>
#include <string>

namespace lamp_tool {

/// @p count bytes as hexadecimal pairs separated by spaces: "4F 4B".
std::string Hex(const unsigned char* bytes, std::size_t count);

/// Bytes from a lamp or a device library that speaks Windows-1252, shown and in
/// German quotation marks.
std::string Quoted(const std::string& raw);

/// Text from the system (sysfs, /proc, arguments, paths), UTF-8, shown and in
/// German quotation marks.
std::string QuotedUtf8(const std::string& raw);

/// A name as one word that a shell takes for exactly this name, when the
/// terminal shows it as it is: bare when it needs no quoting, in single
/// quotes otherwise; nothing when it is empty, begins with an option's dash
/// or shows only escaped.
std::optional<std::string> ShellWord(const std::string& name);

}  // namespace lamp_tool
