#pragma once
/// @file
/// What differs between the systems the program runs on, one source file per
/// system (SystemLinux.cpp, SystemWindows.cpp; the build picks one): loading a
/// shared library by name, the file names of the vendor library, the program's
/// arguments and console.  What quorvel-lamp alone asks of the system is
/// tools/quorvel-lamp/LampToolSystem.h.  The device access of the Linux
/// kernel's USB-serial driver is lamp/devices/LinuxSerial*.cpp; Windows has no
/// counterpart, the vendor library is its only way to the lamp.

#include <string>
#include <vector>

/// @name Shared libraries
/// @{

/// Loads the shared library @p name: a bare file name is looked for along the
/// system loader's ordinary search path, a path is taken as it is.
/// @return an opaque handle, or null with @p error set to the loader's message
///         and @p absent to whether the file simply is not there
void* OpenSharedLibrary(const std::string& name, std::string& error, bool& absent);

/// The address of @p symbol in a library opened by OpenSharedLibrary(); null
/// when the library does not export it.
void* SharedLibrarySymbol(void* library, const char* symbol);

/// Releases a library opened by OpenSharedLibrary().
void CloseSharedLibrary(void* library);

/// The absolute path of the loaded file that holds the code at @p address;
/// empty when the system cannot tell.
std::string SharedLibraryFileOf(const void* address);

/// The file names under which the vendor library is installed, in the order
/// they are tried: `libftd2xx.so` and `libftd2xx.so.1` on Linux, `ftd2xx.dll`
/// on Windows.
const std::vector<std::string>& VendorLibraryFileNames();

/// The name by which the vendor library is known to users, in what the
/// programs tell them: `libftd2xx` on Linux, `ftd2xx.dll` on Windows.
const std::string& VendorLibraryName();
/// @}

/// @name Paths and the command line
/// @{

/// The program's arguments after its name, in UTF-8.  Windows hands a C++
/// main() its arguments in the system's ANSI code page; they are taken from
/// the command line itself there.
std::vector<std::string> ProgramArguments(int argc, char** argv);

/// Lets the console show the program's UTF-8 output as it is written (Windows'
/// console otherwise reads it in its OEM code page) until the program ends;
/// nothing on Linux.
void UseUtf8Console();
/// @}
