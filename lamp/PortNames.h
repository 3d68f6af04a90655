#pragma once
/// @file
/// How the vendor library names the ports of an FTDI chip with several ports
/// (a dual or quad UART): each port is a device of its own, listed with the
/// chip's description followed by a space and the port's letter, and the
/// chip's serial number followed by the letter ("Dual RS232 A", "FT4ABC12A";
/// "Dual RS232 B", "FT4ABC12B").  A chip with one port keeps its names as they
/// are.  The kernel driver library names its ports the same way, so that both
/// libraries agree on which device is the lamp, and the simulated bus models a
/// chip with several ports by it.

#include <string>

/// Most ports a chip can have that are still named by one letter.
constexpr int kMaxNamedPorts = 26;

/// The letter of port @p port (0 for the first) of a chip with @p ports ports;
/// 0 when the chip has one port, or the port lies outside 'A' to 'Z'.
inline char PortLetter(int port, int ports)
{
    return ports >= 2 && port >= 0 && port < kMaxNamedPorts ? static_cast<char>('A' + port) : '\0';
}

/// The description of the port with @p letter (0: a chip with one port).
inline std::string PortDescription(const std::string& chipDescription, char letter)
{
    return letter ? chipDescription + ' ' + letter : chipDescription;
}

/// The serial number of the port with @p letter (0: a chip with one port).  A
/// chip without a serial number gives its ports none either.
inline std::string PortSerial(const std::string& chipSerial, char letter)
{
    return letter && !chipSerial.empty() ? chipSerial + letter : chipSerial;
}
