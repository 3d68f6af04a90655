#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <stdexcept>

/// The error the catalogue reader raises for a minutes field that is not a number.
/// Its message is Windows-1252 text: "'<text>' ist kein gültiger Integerwert".
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QByteArray& refusedText);

    /// The message as Windows-1252 bytes (what() returns the same bytes).
    const QByteArray& Message() const { return m_message; }

private:
    QByteArray m_message;
};

/// Converts a minutes text to a signed 32-bit integer, or nothing when the text
/// is not one.  Accepted: an optional "+" or "-", then either decimal digits
/// whose value lies in the signed 32-bit range, or one of the prefixes "$", "x",
/// "X", "0x", "0X" followed by hexadecimal digits (either case) whose value fits
/// in 32 bits, read as a two's-complement bit pattern.  "-" negates the value.
std::optional<int32_t> TryConvertMinutes(const QByteArray& text);

/// As TryConvertMinutes, but raises ConversionError for a refused text.
int32_t ConvertMinutes(const QByteArray& text);
