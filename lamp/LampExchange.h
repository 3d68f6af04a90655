#pragma once
/// @file
/// The lamp's two protocols on the wire, free of the window: one exchange opens
/// the lamp by its serial number, sets the line, writes, (in the text protocol)
/// waits and reads the reply, and closes the lamp again, all through the USB call
/// layer (D2XXUnit).  The main window's SetLampColour() and LampTransaction() and
/// the command-line tool quorvel-lamp both use them.
///
/// Binary protocol: 9600 baud, 8 data bits, 2 stop bits, no parity; the bytes
/// 0xFF and code + 64; no reply.  Text protocol: 115200 baud, same framing, read
/// and write time-outs of 100 ms; the command's characters, CR, LF; after 200 ms
/// up to 20 bytes are read and every CR and LF dropped from them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

/// The protocol a lamp speaks: 0 not yet known, 1 binary, 2 text.
constexpr int32_t kProtocolUnknown = 0;
constexpr int32_t kProtocolBinary = 1;
constexpr int32_t kProtocolText = 2;

/// The colour code that switches the lamp off.
constexpr int32_t kColourOff = 11;

/// Red, green and blue of each colour code 1 to 12 (entry 0 is unused).
extern const std::array<std::array<uint8_t, 3>, 13> ColourRGB;

/// How a text exchange went.
struct TextExchangeResult {
    bool opened = false;      ///< the open succeeded; nothing else was called when it failed
    bool lineSet = false;     ///< baud rate, time-outs and framing were all applied
    bool wholeWrite = false;  ///< the whole line went out and the write reported success
    bool readOk = false;      ///< the read reported success (a silent line included)
    bool complete = false;    ///< every call of the exchange succeeded, the whole line went out
    int32_t received = 0;     ///< bytes read into D2XXUnit::InBuffer, CR and LF included
    std::string reply;        ///< those bytes without CR and LF
};

/// How a binary exchange went.
struct BinaryExchangeResult {
    bool opened = false;     ///< the open succeeded; nothing else was called when it failed
    bool delivered = false;  ///< line set and both bytes written with success
    int32_t written = 0;     ///< bytes the write reported sent
};

/// One text-protocol exchange with the device of serial number @p serial.  An
/// empty serial number names no device: nothing is opened.
TextExchangeResult TextExchange(const std::string& serial, const std::string& command);

/// Whether the command of a text exchange reached the line at the lamp's
/// settings: opened, line set, whole line written.  What came back, and how the
/// queue and close calls went, do not matter for that.
bool TextDelivered(const TextExchangeResult& result);

/// One binary-protocol exchange: sends 0xFF and the low 8 bits of @p code + 64.
/// An empty serial number names no device: nothing is opened.
BinaryExchangeResult BinaryExchange(const std::string& serial, int32_t code);

/// The protocol that a "VER" probe shows.  Bytes that came back (other than CR
/// and LF) are an answer: text, however the other calls went.  Silence means a
/// binary lamp only when it was heard properly: the line was set, the whole
/// probe went out and the read succeeded.  Anything else (a failed open, a lost
/// probe, a failed read) tells nothing, and the protocol stays unknown.
int32_t ProtocolFromProbe(const TextExchangeResult& probe);

/// The text-protocol command for a colour code: "C" and the code's red, green
/// and blue as two upper-case hexadecimal digits each.  A code outside 1 to 12
/// (99, a colour name the catalogue reader did not know) has no colour to show
/// and gives the command for off.
std::string ColourCommandText(int32_t code);

/// Blocking wait of the calling thread (the text protocol's 200 ms).
void Sleep(uint32_t duration_ms);

/// Replaces the wait for tests (the simulated bus's clock); an empty function
/// restores the real wait.
void SetSleepFunction(std::function<void(uint32_t)> sleep);
