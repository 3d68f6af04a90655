#pragma once
/// @file
/// The lamp's two protocols on the wire, free of the window: one exchange opens
/// the lamp by its serial number, sets the line, writes, (in the text protocol)
/// waits and reads the reply, and closes the lamp again, all through the USB call
/// layer (D2XXUnit).  The lamp link (LampLink.h) runs them for the main window
/// and for the command-line tool quorvel-lamp alike.
///
/// Binary protocol: 9600 baud, 8 data bits, 2 stop bits, no parity; the bytes
/// 0xFF and code + 64; no reply.  Text protocol: 115200 baud, same framing, read
/// and write time-outs of 100 ms; the command's characters, CR, LF; after 200 ms
/// up to 20 bytes are read and every CR and LF dropped from them.

#include "lamp/D2XXContract.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

/// The protocol a lamp speaks, numbered as the window counts it: the
/// connection display shows item protocol + 1 while a lamp is found.
enum class LampProtocol : int32_t {
    Unknown = 0,  ///< not yet asked, or the answer told nothing
    Binary = 1,   ///< 0xFF and code + 64 at 9600 baud
    Text = 2,     ///< command lines at 115200 baud
};

/// The colour code that switches the lamp off.
constexpr int32_t kColourOff = 11;

/// Red, green and blue of each colour code 1 to 12 (entry 0 is unused): the
/// RGB view of kLampColours (LampColours.h).
extern const std::array<std::array<uint8_t, 3>, 13> ColourRGB;

/// How the write of an exchange went.
struct WriteOutcome {
    bool attempted = false;         ///< the write was called
    int32_t requested = 0;          ///< bytes handed to the write
    int32_t written = 0;            ///< bytes the write reported sent
    FT_STATUS status = FT_OK;       ///< the write's status (when attempted)

    /// Every byte went out and the write reported success.
    bool whole() const { return attempted && written == requested && status == FT_OK; }
    /// Bytes may have reached the line: some were reported sent, or a failing
    /// write does not say how many.
    bool mayHaveSentBytes() const { return attempted && (written > 0 || status != FT_OK); }
};

/// How the close that ends an exchange went.
struct CloseOutcome {
    FT_HANDLE handle = nullptr;  ///< the handle the exchange opened and closed
    FT_STATUS status = FT_OK;    ///< the close's status

    /// The library may still hold the device open under the handle: the close
    /// failed, other than for a handle it does not know.
    bool leftOpen() const { return status != FT_OK && status != FT_INVALID_HANDLE; }
};

/// How an exchange went, in either protocol.
struct ExchangeResult {
    bool opened = false;   ///< the open succeeded; nothing else was called when it failed
    bool lineSet = false;  ///< baud rate and framing were applied (the lamp's line settings)
    WriteOutcome write;    ///< the write of the command
    CloseOutcome close;    ///< when opened
};

/// How a text exchange went.
struct TextExchangeResult : ExchangeResult {
    /// Bytes that waited in the receive queue before the command (a byte sent
    /// when the lamp was opened, the rest of a long earlier reply) could not be
    /// taken away, so that what is read afterwards may not answer this command.
    /// A queue whose size cannot be told (some ttys) leaves it false, but in
    /// a probe, whose waiting bytes are then read without a count.
    bool staleLeft = false;
    bool readOk = false;    ///< the read reported success (a silent line included)
    int32_t received = 0;   ///< bytes read into D2XXUnit::InBuffer, CR and LF included
    std::string reply;      ///< those bytes without CR and LF
};

/// How a binary exchange went: the write is of the two bytes; nothing is read.
using BinaryExchangeResult = ExchangeResult;

/// One text-protocol exchange with the device of serial number @p serial.  An
/// empty serial number names no device: nothing is opened.  Before the command
/// goes out, the bytes already waiting in the receive queue are read and
/// dropped: they answer no command of this exchange.
/// @param endFragmentFirst send CR LF ahead of the command in the same write:
///        the lamp holds part of an earlier line that a short write left, and
///        the command must not be glued to it
/// @param probe the reply decides the lamp's protocol: where the queue cannot
///        tell how many bytes wait, they are read away all the same, which
///        waits out the read time-out
TextExchangeResult TextExchange(const std::string& serial, const std::string& command,
                                bool endFragmentFirst = false, bool probe = false);

/// One binary-protocol exchange: sends 0xFF and the low 8 bits of @p code + 64.
/// An empty serial number names no device: nothing is opened.
BinaryExchangeResult BinaryExchange(const std::string& serial, int32_t code);

/// The one meaning of "the command arrived", for the window, the off that is
/// owed and the command-line tool alike: the lamp was opened, its line was set
/// (baud rate and framing; the time-outs govern reading only), and every byte of
/// the command was written with success.  What came back, and how the queue,
/// read and close calls went, do not matter for that.
bool Delivered(const ExchangeResult& result);

/// Whether @p reply (CR and LF already removed) can be a lamp's answer to
/// "VER": it holds at least one printable character (0x20 to 0x7E).  A stray
/// 0x00 or 0xFF, as a microcontroller may emit when the line is opened, is none.
bool IsVersionReply(const std::string& reply);

/// The protocol that a "VER" probe shows.  Only bytes that came after the probe
/// count, so a probe that left bytes from before it in the queue tells
/// nothing.  Otherwise a version reply means text, however the other calls
/// went.  Anything else is silence, and silence means a binary lamp only when
/// the probe was heard properly: it was delivered and the read succeeded.
/// Otherwise (a failed open, a lost or short probe, a failed read) it tells
/// nothing, and the protocol stays unknown.
LampProtocol ProtocolFromProbe(const TextExchangeResult& probe);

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
