#pragma once
/// @file
/// Colour names as quorvel-lamp reads and shows them; the names themselves are
/// the program's one colour table (lamp/LampColours.h).  LampToolColourCode()
/// is in LampTool.h.

#include <string>

namespace lamp_tool {

/// The German name of colour code @p code, UTF-8; "?" outside 1 to 12.
const char* ColourName(int code);

/// @p text with its ASCII letters and the upper-case umlauts Ä, Ö, Ü (UTF-8) in
/// lower case, everything else as it is.
std::string LowerCase(const std::string& text);

}  // namespace lamp_tool
