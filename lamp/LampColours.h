#pragma once
/// @file
/// The lamp's twelve colours, one table for everything that names or shows
/// them: the colour commands (ColourRGB of LampExchange.h is its RGB view), the
/// simulated bus's report of what a lamp shows, and quorvel-lamp's colour names.

#include <array>
#include <cstddef>
#include <cstdint>

/// One colour code of the lamp.
struct LampColour {
    int32_t code;           ///< 1 to 12
    const char* name;       ///< German, UTF-8, as the programs show it ("grün")
    const char* asciiName;  ///< the name without umlaut or ß ("gruen"); null where the name has none
    uint8_t red, green, blue;
};

/// Number of colour codes: 1 to kLampColourCount.
constexpr int32_t kLampColourCount = 12;

/// The colours, codes 1 to 12 in order.
inline constexpr std::array<LampColour, kLampColourCount> kLampColours = {{
    {1, "rot", nullptr, 0xFF, 0x00, 0x00},
    {2, "grün", "gruen", 0x00, 0xEC, 0x00},
    {3, "blau", nullptr, 0x00, 0x00, 0xFF},
    {4, "weiß", "weiss", 0xFF, 0xFF, 0xFF},
    {5, "orange", nullptr, 0xFF, 0x58, 0x00},
    {6, "türkis", "tuerkis", 0x00, 0xFF, 0xEC},
    {7, "violett", nullptr, 0x7C, 0x00, 0x9E},
    {8, "gelb", nullptr, 0xFF, 0xAF, 0x00},
    {9, "rosa", nullptr, 0xFF, 0x5A, 0x8C},
    {10, "magenta", nullptr, 0xFF, 0x00, 0x86},
    {11, "aus", nullptr, 0x00, 0x00, 0x00},
    {12, "indigo", nullptr, 0x28, 0x0B, 0x35},
}};

/// The colour of @p code; null for a code outside 1 to 12.
constexpr const LampColour* LampColourOf(int32_t code)
{
    return code >= 1 && code <= kLampColourCount ? &kLampColours[static_cast<std::size_t>(code - 1)] : nullptr;
}
