#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

/// Windows-1252 is the character set of every text the program keeps: catalogue
/// lines, lamp descriptions and serial numbers stay in it as raw bytes and are
/// compared byte for byte.  These two functions are the only crossings to and
/// from Unicode.

/// Decodes Windows-1252 bytes for display.  The five byte values that the code
/// page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control
/// characters of the same value, as Windows itself does.
QString DecodeWindows1252(const QByteArray& bytes);

/// Unicode code point to its Windows-1252 byte, if the code page has one.
std::optional<unsigned char> Windows1252ByteFor(char32_t codePoint);

/// Windows-1252 byte to its Unicode code point.
char32_t Windows1252CodePoint(unsigned char byte);
