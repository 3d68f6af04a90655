/*
 * Parses minutes fields into signed 32-bit integers. TryConvertMinutes reads an optional sign,
 * then an optional hex prefix, then digits, and checks the value against a limit as each digit is
 * added. ConvertMinutes turns a refusal into a ConversionError whose message is built from the
 * refused bytes.
 */
#include "catalogue/MinutesConversion.h"

namespace {

QByteArray ConversionMessage(const QByteArray& refusedText)
{
    // "gültiger" carries the Windows-1252 byte 0xFC.
    return "'" + refusedText + "' ist kein g\xFCltiger Integerwert";
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

ConversionError::ConversionError(const QByteArray& refusedText)
    : std::runtime_error(ConversionMessage(refusedText).toStdString())
    , m_message(ConversionMessage(refusedText))
{
}

std::optional<int32_t> TryConvertMinutes(const QByteArray& text)
{
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    bool hex = false;
    if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
        hex = true;
        pos += 1;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        hex = true;
        pos += 2;
    }
    // An empty text, or a sign or prefix with no digits after it, is refused.
    if (pos >= text.size())
        return std::nullopt;

    // Decimal values are bounded by the sign (2147483648 only when negated);
    // hexadecimal ones by the 32 bits of the pattern.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hex ? HexDigitValue(text[pos])
                              : ((text[pos] >= '0' && text[pos] <= '9') ? text[pos] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checking after every digit keeps the value below 2^36, so the uint64_t never wraps
        // before a too-large text is refused.
        if (value > limit)
            return std::nullopt;
    }

    uint32_t bits = static_cast<uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<int32_t>(bits);
}

int32_t ConvertMinutes(const QByteArray& text)
{
    if (const auto value = TryConvertMinutes(text))
        return *value;
    throw ConversionError(text);
}
