#pragma once

// The lamp link's rules as an executable model, and a runner that plays a
// sequence of user actions and device events against the real window over the
// simulated bus and checks after every step that the window kept the rules.
//
// The rules the model holds the window to:
// - The lamp of a pass: "Pavo-Trine" or the 22-character "ZR...V..." form
//   (pass 1), else a "TTL232R" cable (pass 2); the highest index wins; a device
//   whose description or serial number cannot be read is no lamp; another
//   attached device with the lamp's serial number, or any other attached device
//   whose serial number cannot be read, means no lamp (sharing cannot be ruled
//   out).  A count that cannot be obtained finds nothing.
// - No byte reaches a device other than the lamp of that pass; an action that
//   runs no pass sends nothing.
// - A binary lamp never receives a text colour command; a cable is never asked
//   "VER"; a lamp is asked "VER" again only after a Start, after a pass that did
//   not find it, or after a probe that was not heard properly (heard: a
//   printable reply, or the whole probe delivered and the read succeeded).
// - A text lamp that was switched on at the last Start, or when it was found,
//   shows the colour of every clock tick that no injected fault disturbed.
// - An off that was not delivered (opened, baud rate and framing set, the whole
//   command written) is owed to the lamp that last received a colour (or, when
//   none did, the lamp it was meant for); the polling tick sends it to that lamp
//   alone once a pass finds it, a pass that finds another lamp and a Start drop
//   it, and the polling tick sends nothing otherwise.
// - The connection display shows "USB" exactly while a pass finds a lamp, and
//   "quorvel-lamp liste" ends with success exactly when it does.
// - No device is left open.

#include <string>
#include <vector>
#include <iosfwd>

/// What a step of a sequence does.
enum class Act {
    Plug,                   ///< plugs device slot in (no-op when it is in)
    Unplug,                 ///< pulls device slot out
    Swap,                   ///< pulls slot out and plugs arg in, in one go
    SwitchOn,               ///< a text lamp silent so far answers "VER" from now on
    OpenFails,              ///< every open of slot fails from now on
    SerialUnreadable,       ///< slot's serial number cannot be read from now on
    DescriptionUnreadable,  ///< slot's description cannot be read from now on
    ReadFails,              ///< every read from slot fails from now on
    Heal,                   ///< slot's faults go away
    ShortWrite,             ///< the next write to slot delivers only its first arg bytes
    FailCall,               ///< call arg of kFailingCalls fails once, after slot such calls
    CountFails,             ///< the next device count fails
    ChooseGroup,            ///< main group arg
    ChooseComplaint,        ///< complaint arg
    Start,
    Pause,
    Stop,
    Tick,                   ///< a tick of the treatment clock (Timer1), when it runs
    Poll,                   ///< a tick of the polling timer (Timer2)
};
constexpr int kActCount = static_cast<int>(Act::Poll) + 1;

/// Device slots: each names one device of a fixed cast.
enum Slot {
    kText,    ///< text lamp "Pavo-Trine", serial TL01
    kLate,    ///< text lamp of the 22-character form, serial TL02, silent to "VER" until switched on
    kBinary,  ///< binary lamp "Pavo-Trine", serial BL01
    kNoisy,   ///< binary lamp "Pavo-Trine", serial BL02, sends one byte when opened (arg of its
              ///< first plug: odd 0xFF, even 0x00)
    kCable,   ///< binary lamp behind a "TTL232R" cable, serial CB01
    kOther,   ///< unrelated device "FT232R USB UART", serial OT01
    kTwin,    ///< unrelated device with the text lamp's serial number TL01
    kSlotCount
};

/// The calls FailCall picks from (arg modulo their number): those of an
/// exchange, and a description or serial-number read by index.
extern const std::vector<std::string> kFailingCalls;

struct Action {
    Act act = Act::Poll;
    int slot = 0;
    int arg = 0;
};

/// "plug text", "swap text binary", "short-write text 3", "fail FT_Write 1",
/// "group 1", "tick", ...
std::string FormatAction(const Action& action);
/// The actions joined by "; ".
std::string FormatSequence(const std::vector<Action>& actions);
/// The inverse of FormatSequence; throws std::invalid_argument on a bad step.
std::vector<Action> ParseSequence(const std::string& text);

/// For RapidCheck's counterexamples.
void showValue(const Action& action, std::ostream& os);

/// Plays @p actions against a freshly started program over the simulated bus.
/// @return empty when every rule held after every step; otherwise which rule
///         broke at which step, with the sequence up to it
std::string RunSequence(const std::vector<Action>& actions);
