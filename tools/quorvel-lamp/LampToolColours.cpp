// Colour names as the tool reads and shows them (LampToolColours.h, LampToolColourCode).

#include "tools/quorvel-lamp/LampToolColours.h"

#include "tools/quorvel-lamp/LampTool.h"

#include "lamp/LampColours.h"

#include <algorithm>
#include <cctype>

namespace lamp_tool {

const char* ColourName(int code)
{
    const LampColour* colour = LampColourOf(code);
    return colour ? colour->name : "?";
}

// ASCII letters and the upper-case umlauts that colour names can hold, in lower case.
std::string LowerCase(const std::string& text)
{
    std::string lower;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // UTF-8 Ä Ö Ü are C3 84, C3 96, C3 9C; their lower-case forms differ by 0x20.
        if (byte == 0xC3 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            lower += static_cast<char>(byte);
            lower += static_cast<char>((next == 0x84 || next == 0x96 || next == 0x9C) ? next + 0x20 : next);
            ++i;
            continue;
        }
        lower += static_cast<char>(std::tolower(byte));
    }
    return lower;
}

}  // namespace lamp_tool

int LampToolColourCode(const std::string& nameOrCode)
{
    if (!nameOrCode.empty() && nameOrCode.size() <= 3 &&
        std::all_of(nameOrCode.begin(), nameOrCode.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int code = std::stoi(nameOrCode);
        return code >= 1 && code <= kLampColourCount ? code : 0;
    }
    const std::string lower = lamp_tool::LowerCase(nameOrCode);
    for (const LampColour& colour : kLampColours) {
        if (lower == colour.name || (colour.asciiName && lower == colour.asciiName))
            return colour.code;
    }
    return 0;
}
