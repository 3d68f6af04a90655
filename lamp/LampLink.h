#pragma once
/// @file
/// The lamp link's state and the one way a colour reaches the lamp, free of the
/// window: the main window (its DetectLamp(), SetLampColour(), LampOff() and
/// polling tick) and the command-line tool quorvel-lamp both go through it, so
/// that both judge a lamp, a probe and a delivery alike.  A text exchange goes
/// through LampTransaction(), a probe through ProbeLamp().
///
/// The state (which lamp, which protocol, the off that is owed and to which
/// lamp, what the last write left on a lamp's line) is written only by the
/// named transitions of LampLink; everything else reads it.
///
/// The rules the transitions keep:
/// - A pass that finds a lamp makes it the lamp; another serial number than
///   before means another lamp, whose protocol is not known yet; a "TTL232R"
///   cable speaks binary.  A pass that finds none leaves the protocol unknown
///   (the serial number found last stays).
/// - A "VER" probe sets the protocol as far as it was heard (ProtocolFromProbe).
/// - A text line that may have gone out in part leaves a fragment on that lamp's
///   line; the next text line to the lamp ends it first with CR LF.
/// - An off that did not arrive is owed to the lamp that last received a colour
///   (any colour command delivered, off included); before any lamp did, to the
///   lamp found last.  It stays owed to that lamp while other lamps come and
///   go: only its arrival there, or the start of a treatment, ends it.  Only
///   that lamp receives it, from the polling tick, once a pass finds it.
/// - Every start of a treatment asks the lamp once more, at its first send,
///   whatever it was taken for (the display keeps the last verdict until then): a text lamp still switched off at its probe, a lamp swapped for
///   another with the same serial number, a probe misled by noise.  A cable is
///   set to binary again by the next pass and never asked.
/// - A close that failed may leave the device open in the library, which then
///   refuses every open of it: that handle is closed again before the next
///   pass and the next open, until the library lets go of it.  Once an open of
///   the lamp was refused while such a handle remained, and for as long as it
///   remains, the connection display says "keine Verbindung"; a library that
///   reports a failed close but lets go of the device shows no such refusal.

#include "lamp/LampExchange.h"
#include "lamp/LampFinder.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

/// Why no lamp is taken although one met a rule.
enum class LampHold {
    None,                ///< nothing holds the lamp back (or none met a rule)
    SerialShared,        ///< another attached device carries the lamp's serial number
    SharingNotRuledOut,  ///< another attached device's serial number cannot be read
    LeftOpen,            ///< a failed close left the lamp open: closing it again failed, and an open was refused
};

/// The link's state; see LampLink for who writes it.
struct LampLinkState {
    bool found = false;            ///< the last pass found the lamp (LampFound)
    std::string serial;            ///< serial number of the lamp found last (LampSerial)
    LampProtocol protocol = LampProtocol::Unknown;
    /// The next colour send asks the lamp "VER" although its protocol is known:
    /// a treatment started since the last probe.
    bool askAgain = false;
    std::set<std::string> offOwedTo;  ///< the serial numbers of the lamps an off is owed to
    /// Handles that a failed close may have left open, with the serial number
    /// of the device each was opened by.
    std::map<FT_HANDLE, std::string> leftOpen;
    /// The serial number of a lamp whose open was refused while a handle left
    /// open on it remained: what shows that the handle really holds it.
    std::string refusedWhileLeftOpen;
    std::string lastColoured;      ///< the lamp that last received a colour command, off included
    std::set<std::string> fragments;  ///< lamps whose line may hold part of a text line
    LampHold hold = LampHold::None;   ///< why the last pass took no lamp, where one met a rule
};

/// The lamp link: its state and the transitions that write it.
class LampLink {
public:
    const LampLinkState& state() const { return m_state; }

    /// The item of the connection display: 0 "keine Verbindung" without a lamp
    /// that can be opened, otherwise the protocol + 1 ("USB").
    int32_t ConnectionItem() const
    {
        return m_state.found && m_state.hold != LampHold::LeftOpen ? static_cast<int32_t>(m_state.protocol) + 1 : 0;
    }
    /// Whether the next text line to the lamp @p serial must end a fragment first.
    bool FragmentOnLine(const std::string& serial) const { return m_state.fragments.count(serial) > 0; }
    /// Whether the next colour send to the lamp asks it "VER" first: its
    /// protocol is not known, or a treatment started since it was asked.
    bool ProbeDue() const { return m_state.protocol == LampProtocol::Unknown || m_state.askAgain; }
    /// Whether an off that did not arrive is owed to some lamp.
    bool OffOwed() const { return !m_state.offOwedTo.empty(); }
    /// Whether the owed off belongs to the lamp the last pass found.
    bool OwedOffDueNow() const { return m_state.found && m_state.offOwedTo.count(m_state.serial) > 0; }

    /// @name Transitions
    /// @{
    /// A discovery pass found the lamp, or found none.
    void PassEnded(const LampSearch& search);
    /// A text exchange with the lamp @p serial ended (a probe or a colour).
    void TextLineEnded(const std::string& serial, const TextExchangeResult& exchange);
    /// An exchange with the device @p serial opened it (a free device) and
    /// ended with @p close.
    void ExchangeClosed(const std::string& serial, const CloseOutcome& close);
    /// An exchange could not open the device @p serial.
    void OpenRefused(const std::string& serial);
    /// Closing again the handle a failed close left open ended with @p close.
    void LeftOpenClosed(const CloseOutcome& close);
    /// A "VER" probe of the lamp ended.
    void ProbeEnded(const TextExchangeResult& probe);
    /// A colour exchange with the lamp of this pass ended.
    /// @param delivered Delivered() of the exchange
    void ColourEnded(int32_t code, bool delivered);
    /// A colour send that reached no lamp: none was found, or its protocol
    /// stayed unknown.
    void ColourNotSent(int32_t code);
    /// A treatment started.
    void TreatmentStarted();
    /// Back to the state of a freshly started program.
    void Reset();
    /// @}

private:
    void OweOff();
    bool LeftOpenOn(const std::string& serial) const;
    void OffArrived(const std::string& serial);

    LampLinkState m_state;
};

/// The program's one link.
LampLink& TheLampLink();

/// Closes again every handle that a failed close may have left open.
void CloseWhatWasLeftOpen();

/// What the program around the link does at its points of contact.
class LampLinkHost {
public:
    virtual ~LampLinkHost() = default;
    /// A pass ended: show @p item of the connection display and, where a lamp
    /// is held back, why.
    virtual void ShowConnection(int32_t item, LampHold hold);
    /// A text exchange begins: the window stops its polling for its duration.
    virtual void TextExchangeBegins();
    /// The text exchange ended.
    virtual void TextExchangeEnded();
};

/// How one colour send went.
struct ColourSendReport {
    LampSearch search;          ///< the pass that began the send
    bool probed = false;        ///< a "VER" probe went first
    TextExchangeResult probe;   ///< when probed
    LampProtocol protocol = LampProtocol::Unknown;  ///< the protocol of the colour exchange; unknown: none took place
    TextExchangeResult text;    ///< text protocol
    BinaryExchangeResult binary;  ///< binary protocol
    bool opened = false;        ///< the colour exchange opened the lamp
    bool delivered = false;     ///< the colour arrived (Delivered())
};

/// One discovery pass, handed to the link and shown by @p host.
/// @param findings when not null, receives what the pass learnt of each device
LampSearch DiscoverLamp(LampLinkHost& host, std::vector<DeviceFinding>* findings = nullptr);

/// One text exchange with the lamp found last, ending a fragment on its line
/// first where one may be; the polling timer rests meanwhile (@p host).
TextExchangeResult LampTransaction(const std::string& command, LampLinkHost& host);

/// The "VER" probe of the lamp found last, its verdict handed to the link.
TextExchangeResult ProbeLamp(LampLinkHost& host);

/// Sends colour @p code to the lamp: a pass, a probe while the protocol is
/// unknown, and the colour in the lamp's protocol, to the lamp of that pass
/// only.
ColourSendReport SendColour(int32_t code, LampLinkHost& host, std::vector<DeviceFinding>* findings = nullptr);

/// The part of a colour send after its pass, to the lamp that pass found (the
/// link's state must say one was found): a probe while the protocol is
/// unknown, then the colour in the lamp's protocol.  @p report receives how
/// both went.
void SendToFoundLamp(int32_t code, LampLinkHost& host, ColourSendReport& report);

/// The polling tick's part while an off is owed: a pass, and the off to the
/// lamp it belongs to when that pass finds it.  Sends nothing to any other
/// device.
ColourSendReport SendOwedOff(LampLinkHost& host);

/// Opens the device @p serial by its serial number, as every exchange begins,
/// and closes it again at once, sending nothing and changing no state of the
/// link: whether an exchange could reach it now.
/// @return the status of the open
FT_STATUS OpenAndCloseAgain(const std::string& serial);
