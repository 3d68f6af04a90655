#pragma once
/// @file
/// What differs between the systems in what quorvel-lamp tells a user, one
/// source file per system (LampToolSystemLinux.cpp, LampToolSystemWindows.cpp;
/// the build picks one): how paths are separated, and what the system can tell
/// about a device node, its user and the programs that hold it.  Empty answers
/// where the system has no such nodes (Windows).

#include <string>
#include <vector>

/// The characters that separate the folders of a path: `/` on Linux, `\` and
/// `/` on Windows.
const char* PathSeparators();

/// What shows a user of this system the USB devices the computer recognises,
/// as the subject that opens the German sentence "… zeigt, ob der Rechner sie
/// am USB erkennt": "„lsusb“" on Linux, "Der Geräte-Manager" on Windows.
std::string UsbDeviceViewer();

/// What shows a user of this system whether a program (here: a second
/// Quorvel) runs, as the subject that opens the German sentence "… zeigt, ob
/// ein zweites Quorvel läuft": "„pgrep -a quorvel“" on Linux, "Der
/// Task-Manager" on Windows.
std::string RunningProgramsViewer();

/// The name of the user the program runs as.
std::string UserName();

/// The node's type and mode, owner and group, as `crw-rw---- root:dialout`.
std::string NodeOwnership(const std::string& path);

/// The group that owns the node.
std::string NodeGroup(const std::string& path);

/// Other processes that have the node open, as `1234 (minicom)`; only those
/// whose open files this user may look at.  The names are the processes' own
/// choice, unchecked bytes.
std::vector<std::string> NodeHolders(const std::string& path);
