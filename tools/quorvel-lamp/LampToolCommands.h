#pragma once
/// @file
/// quorvel-lamp's two commands; RunLampTool() (LampTool.h) reads the arguments
/// and calls them.

#include <iosfwd>

namespace lamp_tool {

/// `liste`: the devices, which is the lamp and why the others are not.
/// @param logCalls show every call of the device library (`--protokoll`)
/// @return an exit code of LampTool.h
int ListCommand(std::ostream& out, bool logCalls);

/// `test`: the lamp found, asked and sent colours through the link.
/// @param onlyColour the one colour code to send and leave on, or 0 for red,
///                   green and blue for a second each, then off
/// @return an exit code of LampTool.h
int TestCommand(std::ostream& out, int onlyColour);

}  // namespace lamp_tool
