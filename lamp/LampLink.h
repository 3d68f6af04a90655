#pragma once

// Lamp discovery and colour protocols of the main window: the pieces that are
// not methods of TForm1.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

/// Red, green and blue of each colour code 1 to 12 (entry 0 is unused).
extern const std::array<std::array<uint8_t, 3>, 13> ColourRGB;

/// The text-protocol command for a colour code: "C" and the code's red, green
/// and blue as two upper-case hexadecimal digits each.  A code outside 1 to 12
/// (99, a colour name the catalogue reader did not know) has no colour to show
/// and gives the command for off.
QByteArray ColourCommand(int32_t code);

/// Lamp descriptions that the discovery takes for the lamp.
bool IsLampDescription(const std::string& description);
bool IsLampCableDescription(const std::string& description);

/// Blocking wait of the calling thread (the text protocol's 200 ms).
void Sleep(uint32_t duration_ms);

/// Replaces the wait for tests (the simulated bus's clock); an empty function
/// restores the real wait.
void SetSleepFunction(std::function<void(uint32_t)> sleep);
