#pragma once

// The lamp link's rules as an executable model, and a runner that plays a
// sequence of user actions and device events against the real window over the
// simulated bus and checks after every step that the window kept the rules.
//
// The rules the model holds the window to are the promises the user guide
// (docs/anleitung.md) makes about the lamp, each a named rule; the guide's
// words come first, then what the model checks.  Each rule is an entry of the
// rule table in LampLinkModel.cpp, and QUORVEL_LAMP_MODEL_SKIP (names,
// comma-separated) leaves rules out.
// - "keine Verbindung"/"USB" (section 4: "USB: Quorvel hat die Lampe gefunden,
//   und Sie dürfen sie öffnen"): [display] the display shows "USB" exactly
//   while a pass finds a lamp that can be opened; [tool-verdict] "quorvel-lamp
//   liste" ends with success exactly when it does.  The lamp of a pass is
//   "Pavo-Trine" or the 22-character "ZR...V..." form (pass 1), else a
//   "TTL232R" cable (pass 2); the highest index wins; a device whose
//   description or serial number cannot be read is no lamp; another attached
//   device with the lamp's serial number, or one whose serial number cannot be
//   read, means no lamp.  A count that cannot be obtained finds nothing.  A
//   lamp that a failed close of the program left open, and that does not let
//   go when closed again, cannot be opened.
// - Nothing reaches another device (section 4: Quorvel opens "die Lampe über
//   ihre Seriennummer" and sends nothing where it "könnte so das falsche Gerät
//   ansprechen"): [stray-bytes] no byte reaches a device other than the lamp
//   of that pass; [no-pass-bytes] an action that runs no pass sends nothing.
// - "exklusiv und nur für jeden einzelnen Befehl" (section 9): [left-open] no
//   device stays open after an action unless its close failed in it;
//   [closed-again] what a failed close left open is closed again before the
//   next action opens anything.
// - The protocols (sections 5 and 10): [binary-got-text] a binary lamp never
//   receives a text colour command, except a lamp swapped for a text lamp with
//   the same serial number between two passes, until the next Start;
//   [cable-probed] a cable ("daran wird eine Lampe mit dem Zwei-Byte-Befehl
//   angenommen") is never asked "VER"; [probe-again] a lamp is asked "VER"
//   again only after a Start, a pass that did not find it, or a probe that was
//   not heard properly (heard: a printable reply, or the whole probe delivered
//   and the read succeeded; bytes that waited before the probe are no reply).
// - "Bei jedem Start fragt Quorvel die Lampe noch einmal" (section 10):
//   [start-asks] after a Start, the first exchange that writes to a lamp other
//   than a cable asks it "VER".
// - "die Lampe wechselt zu jeder vollen Minute die Farbe" (section 3) and
//   "Pause, Stopp und jede neue Wahl schalten die Lampe aus" (section 10):
//   [lamp-shows-colour] a text lamp that was switched on at the last Start, or
//   when it was found, shows the colour of every send that no injected fault
//   disturbed: the tick's, and the off of a choice, Pause, Stop or the polling
//   tick.
// - "Kommt dieser Befehl nicht an ..., wiederholt Quorvel ihn alle zwei
//   Sekunden, bis er ankommt oder eine neue Behandlung beginnt" (section 10): an
//   off that was not delivered (opened, baud rate and framing set, the whole
//   command written) is owed to the lamp that last received a colour (or, when
//   none did, the lamp it was meant for), while other lamps come and go;
//   [owed-off-repeated] the polling tick sends it to that lamp once a pass finds
//   it; [owed-off-only] the polling tick sends nothing to any other device; its
//   arrival there or a Start ends it.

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
    CloseFails,             ///< the next 1 + arg closes of slot fail and leave it open
    Stray,                  ///< slot sent a printable byte ("A") that waits in its chip until the next open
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
    kNoisy,   ///< binary lamp "Pavo-Trine", serial BL02, sends bytes when opened (arg of its
              ///< first plug modulo 4: 00, FF, 41 "A", FF 41)
    kCable,   ///< binary lamp behind a "TTL232R" cable, serial CB01
    kOther,   ///< unrelated device "FT232R USB UART", serial OT01
    kTwin,    ///< unrelated device with the text lamp's serial number TL01
    kMimic,   ///< binary lamp "Pavo-Trine" with the text lamp's serial number TL01 (clone chips)
    kChatty,  ///< text lamp "Pavo-Trine", serial TL03, whose "VER" reply is 30 bytes long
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
