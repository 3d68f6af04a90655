// Text from outside as a terminal shows it, escaped where it could mislead
// (LampToolShownText.h, LampToolShownText, LampToolShownUtf8, LampToolShownPath).

#include "tools/quorvel-lamp/LampToolShownText.h"

#include "tools/quorvel-lamp/LampTool.h"
#include "tools/quorvel-lamp/LampToolSystem.h"

#include "catalogue/Windows1252.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lamp_tool {

// Each byte gives two uppercase digits, high nibble first, and pairs are joined by single spaces
// with none leading or trailing. For example, bytes 0x4F 0x0A give "4F 0A", and a count of 0 gives
// an empty string.
std::string Hex(const unsigned char* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string Quoted(const std::string& raw)
{
    return "„" + LampToolShownText(raw) + "“";
}

std::string QuotedUtf8(const std::string& raw)
{
    return "„" + LampToolShownUtf8(raw) + "“";
}

// A name the terminal would show altered is refused, so a suggested command always reads exactly
// as it will be typed. Otherwise the name stays bare or is wrapped in single quotes, with each
// quote inside written as '\'' (close, escaped quote, reopen): O'Neil becomes 'O'\''Neil'.
std::optional<std::string> ShellWord(const std::string& name)
{
    if (name.empty() || name[0] == '-' || LampToolShownUtf8(name) != name)
        return std::nullopt;
    const bool bare = std::all_of(name.begin(), name.end(), [](char c) {
        // strchr also matches the string's terminating NUL, so a NUL byte is excluded explicitly
        // rather than counted as a bare character.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("._+@%=:,/-", c));
    });
    if (bare)
        return name;
    std::string quoted = "'";
    for (char c : name)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace lamp_tool

// Each byte is read as a Windows-1252 code point and written back as UTF-8. For example, 0xE4
// becomes U+00E4, which is written as C3 A4. Control bytes and backslash become \xNN of the
// original byte, so a \x in the output always marks an escape.
std::string LampToolShownText(const std::string& raw)
{
    std::string shown;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        const char32_t cp = Windows1252CodePoint(byte);
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else if (cp < 0x80) {
            shown += static_cast<char>(cp);
        } else if (cp < 0x800) {
            shown += static_cast<char>(0xC0 | (cp >> 6));
            shown += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            shown += static_cast<char>(0xE0 | (cp >> 12));
            shown += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            shown += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return shown;
}

// Decodes one sequence at a time. An invalid sequence escapes only its lead byte and resumes at
// the next byte, so "\xC3(" shows as \xC3 followed by "(" rather than swallowing the parenthesis.
std::string LampToolShownUtf8(const std::string& raw)
{
    std::string shown;
    const auto escape = [&](unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    };
    for (std::size_t i = 0; i < raw.size();) {
        const auto lead = static_cast<unsigned char>(raw[i]);
        // Continuation bytes 0x80–0xBF and leads 0xF8–0xFF get length 0, which makes the sequence
        // invalid below.
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                                 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        // A sequence cut off by the end of the string is invalid, so continuation bytes are never
        // read past raw.size().
        bool valid = length > 0 && i + length <= raw.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(raw[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest is indexed by length and is only read once valid is true, so length 0 never
        // reaches it. For example, C0 80 decodes to 0, below 0x80, and is rejected as overlong.
        valid = valid && cp >= kSmallest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            escape(lead);
            ++i;
            continue;
        }
        // Control characters, the marks that turn text around or end a line,
        // and characters that show nothing would let a text from outside
        // disguise the report, or a name look like another.
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == '\\';
        const bool format = cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                            (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
        if (control) {
            // C1 controls take two bytes in UTF-8, so each of their bytes is escaped: U+0085 shows
            // as \xC2\x85.
            for (std::size_t k = 0; k < length; ++k)
                escape(static_cast<unsigned char>(raw[i + k]));
        } else if (format) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
            shown += escaped;
        } else {
            shown.append(raw, i, length);
        }
        i += length;
    }
    return shown;
}

// For example, "/home/a\nb" shows as "/home/a\x0Ab". A leading separator leaves an empty first
// part, which shows as nothing.
std::string LampToolShownPath(const std::string& raw)
{
    // Each folder's name is shown as any text from the system; the separators
    // between them stay as they are.
    std::string shown;
    std::size_t start = 0;
    for (std::size_t end; (end = raw.find_first_of(PathSeparators(), start)) != std::string::npos; start = end + 1)
        shown += LampToolShownUtf8(raw.substr(start, end - start)) + raw[end];
    // Whatever follows the last separator is appended here; a trailing separator leaves it empty.
    return shown + LampToolShownUtf8(raw.substr(start));
}
