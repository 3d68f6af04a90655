#include "LampLinkModel.h"

#include "TestSupport.h"

#include "lamp/LampLink.h"
#include "tools/quorvel-lamp/LampTool.h"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <iterator>
#include <string_view>

const std::vector<std::string> kFailingCalls = {
    "FT_OpenEx", "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetTimeouts", "FT_Write", "FT_GetQueueStatus",
    "FT_Read",   "FT_Close",       "FT_ListDevices:description", "FT_ListDevices:serial",
};

namespace {

using Kind = SimulatedBus::Kind;
using DeviceId = SimulatedBus::DeviceId;
using Bytes = std::vector<uint8_t>;

/// How a step's text goes on after the action's name (and its device, when it has one).
enum class ArgText {
    None,
    Noise,      ///< the noisy lamp's noise ("plug noisy ff41"); other devices have none
    Slot,       ///< a second device ("swap text binary")
    Number,     ///< the argument as it is ("group 1")
    OneToEight, ///< 1 + the argument modulo 8 ("short-write text 3")
    OneToThree, ///< 1 + the argument modulo 3 ("close-fails text 3")
    Call,       ///< a call of kFailingCalls, then the device slot's number as a count ("fail FT_Write 2")
};

/// A step's text for each action, beside its enum value.
struct ActText {
    Act value;
    const char* name;
    bool hasSlot;  ///< a device slot follows the name
    ArgText arg;
};
constexpr ActText kActTexts[] = {
    {Act::Plug, "plug", true, ArgText::Noise},
    {Act::Unplug, "unplug", true, ArgText::None},
    {Act::Swap, "swap", true, ArgText::Slot},
    {Act::SwitchOn, "switch-on", true, ArgText::None},
    {Act::OpenFails, "open-fails", true, ArgText::None},
    {Act::SerialUnreadable, "serial-unreadable", true, ArgText::None},
    {Act::DescriptionUnreadable, "description-unreadable", true, ArgText::None},
    {Act::ReadFails, "read-fails", true, ArgText::None},
    {Act::Heal, "heal", true, ArgText::None},
    {Act::ShortWrite, "short-write", true, ArgText::OneToEight},
    {Act::FailCall, "fail", false, ArgText::Call},
    {Act::CountFails, "count-fails", false, ArgText::None},
    {Act::CloseFails, "close-fails", true, ArgText::OneToThree},
    {Act::Stray, "stray", true, ArgText::None},
    {Act::ChooseGroup, "group", false, ArgText::Number},
    {Act::ChooseComplaint, "complaint", false, ArgText::Number},
    {Act::Start, "start", false, ArgText::None},
    {Act::Pause, "pause", false, ArgText::None},
    {Act::Stop, "stop", false, ArgText::None},
    {Act::Tick, "tick", false, ArgText::None},
    {Act::Poll, "poll", false, ArgText::None},
};

/// A device slot's name in a step's text, beside its enum value.
struct SlotText {
    Slot value;
    const char* name;
};
constexpr SlotText kSlotTexts[] = {
    {kText, "text"},   {kLate, "late"},   {kBinary, "binary"}, {kNoisy, "noisy"},   {kCable, "cable"},
    {kOther, "other"}, {kTwin, "twin"},   {kMimic, "mimic"},   {kChatty, "chatty"},
};

/// What the noisy lamp sends when it is opened, by the argument of its first plug, and its name in a step's text.
struct Noise {
    const char* name;
    std::string_view bytes;
};
constexpr Noise kNoises[] = {{"00", {"\x00", 1}}, {"ff", "\xFF"}, {"41", "A"}, {"ff41", "\xFF" "A"}};
constexpr int kNoiseCount = static_cast<int>(std::size(kNoises));

/// Whether row i of a table of texts describes enum value i, so the table can be indexed by the value.
template <typename Row, std::size_t N>
constexpr bool InEnumOrder(const Row (&rows)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].value) != i)
            return false;
    }
    return true;
}
static_assert(std::size(kActTexts) == kActCount && InEnumOrder(kActTexts), "one row per action, in enum order");
static_assert(std::size(kSlotTexts) == kSlotCount && InEnumOrder(kSlotTexts), "one row per slot, in enum order");

const ActText& TextOf(Act act)
{
    return kActTexts[static_cast<int>(act)];
}

const char* NameOf(int slot)
{
    return kSlotTexts[slot].name;
}

/// The row of @p rows whose name is @p word, or -1.
template <typename Row, std::size_t N>
int IndexOfName(const Row (&rows)[N], const std::string& word)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (word == rows[i].name)
            return static_cast<int>(i);
    }
    return -1;
}

int Wrap(int value, int count)
{
    return ((value % count) + count) % count;
}

const std::string kLongLampName = "ZR-LAMPE-001V-2000-ABC";  // 22 characters, "V" at character 13
static_assert(sizeof("ZR-LAMPE-001V-2000-ABC") == 23 && "ZR-LAMPE-001V-2000-ABC"[12] == 'V', "the 22-character form");

SimulatedBus::DeviceSetup SetupOf(int slot, int plugArg)
{
    switch (slot) {
    case kText: return {Kind::TextLamp, "Pavo-Trine", "TL01"};
    case kLate: {
        SimulatedBus::DeviceSetup setup{Kind::TextLamp, kLongLampName, "TL02"};
        setup.versionReply.clear();
        return setup;
    }
    case kBinary: return {Kind::BinaryLamp, "Pavo-Trine", "BL01"};
    case kNoisy: {
        SimulatedBus::DeviceSetup setup{Kind::BinaryLamp, "Pavo-Trine", "BL02"};
        const int noise = Wrap(plugArg, kNoiseCount);
        setup.sentOnOpen = std::string(kNoises[noise].bytes);
        return setup;
    }
    case kCable: return {Kind::BinaryLamp, "TTL232R", "CB01"};
    case kOther: return {Kind::Other, "FT232R USB UART", "OT01"};
    case kMimic: return {Kind::BinaryLamp, "Pavo-Trine", "TL01"};
    case kChatty: {
        SimulatedBus::DeviceSetup setup{Kind::TextLamp, "Pavo-Trine", "TL03"};
        setup.versionReply = "QUORVEL-LAMP V2.1 BUILD 0042\r\n";
        setup.flushedAtOpen = false;
        return setup;
    }
    default: return {Kind::Other, "FT232R USB UART", "TL01"};
    }
}

bool Contains(const Bytes& haystack, const std::string& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool IsHex(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

/// A text colour command anywhere in the bytes: "C", six hex digits, CR.
bool HasTextColour(const Bytes& bytes)
{
    for (std::size_t i = 0; i + 7 < bytes.size(); ++i) {
        if (bytes[i] != 'C')
            continue;
        bool hex = true;
        for (std::size_t k = 1; k <= 6; ++k)
            hex = hex && IsHex(bytes[i + k]);
        if (hex && bytes[i + 7] == '\r')
            return true;
    }
    return false;
}

bool IsBinaryCommand(const Bytes& bytes)
{
    return bytes.size() == 2 && bytes[0] == 0xFF;
}

bool IsOff(const Bytes& bytes)
{
    return Contains(bytes, "C000000\r\n") || (IsBinaryCommand(bytes) && bytes[1] == 0x40 + kColourOff);
}

bool IsProbe(const Bytes& bytes)
{
    return Contains(bytes, "VER\r\n");
}

bool Printable(const Bytes& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

const std::set<std::string>& SkippedRules()
{
    static const std::set<std::string> skipped = [] {
        std::set<std::string> names;
        std::istringstream list(qEnvironmentVariable("QUORVEL_LAMP_MODEL_SKIP").toStdString());
        std::string name;
        while (std::getline(list, name, ','))
            names.insert(name);
        return names;
    }();
    return skipped;
}

/// One exchange with a device as the call record shows it.
struct Exchange {
    std::string serial;  ///< as handed to the open
    bool opened = false;
    bool baudOk = false;
    bool framingOk = false;
    bool writeOk = false;  ///< reported success for the whole command
    bool readOk = false;
    bool queueCounted = false;  ///< the queue told its size before the command
    bool staleLeft = false;     ///< bytes that waited before the command were not all read away
    Bytes written;  ///< what the program asked to write
    Bytes read;     ///< what was read after the write: the command's reply

    bool delivered() const { return opened && baudOk && framingOk && writeOk; }
    /// A probe's answer tells the protocol; bytes from before it are none.
    bool heard() const { return !staleLeft && (Printable(read) || (delivered() && readOk)); }
    bool colour() const { return HasTextColour(written) || IsBinaryCommand(written); }
};

std::vector<Exchange> ExchangesOf(const std::vector<SimulatedBus::Call>& calls, std::size_t from)
{
    std::vector<Exchange> exchanges;
    std::map<std::string, std::size_t> open;  // handle name -> exchange
    for (std::size_t i = from; i < calls.size(); ++i) {
        const SimulatedBus::Call& call = calls[i];
        if (call.function == "FT_OpenEx") {
            Exchange exchange;
            exchange.serial = call.openText;
            exchange.opened = call.status == FT_OK;
            exchanges.push_back(exchange);
            if (exchange.opened)
                open[call.handleName] = exchanges.size() - 1;
            continue;
        }
        const auto at = open.find(call.handleName);
        if (at == open.end())
            continue;
        Exchange& exchange = exchanges[at->second];
        if (call.function == "FT_SetBaudRate")
            exchange.baudOk = call.status == FT_OK;
        else if (call.function == "FT_SetDataCharacteristics")
            exchange.framingOk = call.status == FT_OK;
        else if (call.function == "FT_Write") {
            exchange.written.insert(exchange.written.end(), call.data.begin(), call.data.end());
            exchange.writeOk = call.status == FT_OK && call.transferred == call.requested;
        } else if (call.function == "FT_GetQueueStatus" && exchange.written.empty()) {
            exchange.queueCounted = call.status == FT_OK;
        } else if (call.function == "FT_Read" && exchange.written.empty()) {
            // Read by the count the queue gave, or, where it gave none, all
            // that waits.
            exchange.staleLeft =
                call.status != FT_OK || (exchange.queueCounted && call.transferred != call.requested);
        } else if (call.function == "FT_Read") {
            exchange.readOk = call.status == FT_OK;
            exchange.read.insert(exchange.read.end(), call.data.begin(), call.data.end());
        } else if (call.function == "FT_Close")
            open.erase(at);
    }
    return exchanges;
}

/// The model's view of one run.
class Run
{
public:
    Run()
    {
        for (int slot = 0; slot < kSlotCount; ++slot)
            m_ids[slot] = 0;
        m_program.form().lbh->SetItemIndex(0);
    }

    /// Plays one step; returns the rule it broke, if any.
    std::string step(const Action& action);

private:
    bool exists(int slot) const { return m_ids[slot] != 0; }
    const SimulatedBus::Device& device(int slot) const { return m_program.bus.device(m_ids[slot]); }
    std::optional<int> slotOfId(DeviceId id) const
    {
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (m_ids[slot] == id)
                return slot;
        return std::nullopt;
    }
    std::optional<int> slotOfSerial(const std::string& serial, std::optional<int> lamp) const
    {
        // An open by a serial number that two devices carry: the lamp's, if it is one.
        if (lamp && device(*lamp).setup.serial == serial)
            return lamp;
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (exists(slot) && device(slot).setup.serial == serial)
                return slot;
        return std::nullopt;
    }
    std::string nameOf(std::optional<int> slot) const { return slot ? NameOf(*slot) : "none"; }

    /// The lamp that a pass over the bus as it is finds, and by which rule.
    std::optional<int> lampOfPass(bool* cable) const;
    /// Whether a pass that failed to read something could take @p slot for
    /// the lamp: it meets a rule and nothing rules out that it shares its
    /// serial number.
    bool couldBeLamp(int slot) const;
    void applyDeviceEvent(const Action& action);
    void plug(int slot, int arg);

    FreshProgram m_program;
    DeviceId m_ids[kSlotCount];

    bool m_countFailPending = false;
    struct PendingCallFault {
        std::string function;
        uint32_t listFlags = 0;  ///< FT_ListDevices: which listing
        int skipLeft = 0;
    };
    std::optional<PendingCallFault> m_callFault;

    std::optional<int> m_lastPassLamp;  ///< the lamp the last pass found (none: no lamp)
    bool m_passSeen = false;            ///< whether a pass has run at all
    std::set<int> m_heardProbe;         ///< lamps whose probe was heard since Start or their finding
    std::set<int> m_mustShine;          ///< text lamps that must show every undisturbed tick

    std::string m_lastAny;        ///< serial of the device that last received a colour, off included
    std::string m_lastColour;     ///< likewise, off not counted
    std::string m_lastFound;      ///< serial of the lamp the last pass that found one found
    std::set<std::string> m_mayBeOwed;  ///< serials an off may be owed to
    std::optional<std::string> m_owed;  ///< the serial an off is owed to, when the rules leave no doubt
    bool m_askDue = false;              ///< a Start came, and no exchange has written to a lamp since
    bool m_mimicMistaken = false;       ///< the mimic replaced the text lamp unseen; Start ends it
    std::set<int> m_closeFaulted;       ///< slots whose closes were made to fail
    std::set<int> m_refused;            ///< slots held open by a failed close whose open was refused since
};

std::optional<int> Run::lampOfPass(bool* cable) const
{
    *cable = false;
    const std::vector<DeviceId> listed = m_program.bus.attachedDevices();
    std::optional<int> lamp;
    for (LampRule wanted : {LampRule::Name, LampRule::Cable}) {
        for (DeviceId id : listed) {
            const SimulatedBus::Device& d = m_program.bus.device(id);
            if (d.faults.descriptionReadFails || d.faults.serialReadFails)
                continue;
            if (LampRuleOf(d.setup.description) == wanted)
                lamp = slotOfId(id);
        }
        if (lamp) {
            *cable = wanted == LampRule::Cable;
            break;
        }
    }
    if (!lamp)
        return std::nullopt;
    for (DeviceId id : listed) {
        const SimulatedBus::Device& d = m_program.bus.device(id);
        if (id == m_ids[*lamp])
            continue;
        if (d.faults.serialReadFails || d.setup.serial == device(*lamp).setup.serial)
            return std::nullopt;
    }
    return lamp;
}

bool Run::couldBeLamp(int slot) const
{
    const SimulatedBus::Device& lamp = device(slot);
    if (!lamp.attached || LampRuleOf(lamp.setup.description) == LampRule::None || lamp.faults.descriptionReadFails ||
        lamp.faults.serialReadFails)
        return false;
    for (DeviceId id : m_program.bus.attachedDevices()) {
        const SimulatedBus::Device& d = m_program.bus.device(id);
        if (id != lamp.id && (d.faults.serialReadFails || d.setup.serial == lamp.setup.serial))
            return false;
    }
    return true;
}

void Run::plug(int slot, int arg)
{
    SimulatedBus& bus = m_program.bus;
    if (!exists(slot))
        m_ids[slot] = bus.attach(SetupOf(slot, arg));
    else if (!device(slot).attached)
        bus.reattach(m_ids[slot]);
}

void Run::applyDeviceEvent(const Action& action)
{
    SimulatedBus& bus = m_program.bus;
    const int slot = action.slot;
    switch (action.act) {
    case Act::Plug:
        plug(slot, action.arg);
        return;
    case Act::Unplug:
        if (exists(slot))
            bus.detach(m_ids[slot]);
        return;
    case Act::Swap:
        if (exists(slot))
            bus.detach(m_ids[slot]);
        plug(Wrap(action.arg, kSlotCount), 0);
        return;
    case Act::CountFails:
        if (!m_countFailPending)
            bus.failCount(FT_IO_ERROR, std::nullopt, 1);
        m_countFailPending = true;
        return;
    case Act::FailCall:
        if (!m_callFault) {
            const std::string& name = kFailingCalls[Wrap(action.arg, int(kFailingCalls.size()))];
            SimulatedBus::FaultRule rule;
            rule.function = name.substr(0, name.find(':'));
            if (name.find(':') != std::string::npos)
                rule.listFlags = FT_LIST_BY_INDEX |
                                 (name.substr(name.find(':') + 1) == "serial" ? FT_OPEN_BY_SERIAL_NUMBER
                                                                             : FT_OPEN_BY_DESCRIPTION);
            rule.skip = action.slot;
            bus.addFault(rule);
            m_callFault = PendingCallFault{rule.function, rule.listFlags, action.slot};
        }
        return;
    default:
        break;
    }
    if (!exists(slot))
        return;
    SimulatedBus::DeviceFaults& faults = bus.faults(m_ids[slot]);
    switch (action.act) {
    case Act::SwitchOn: bus.setVersionReply(m_ids[slot], "V1.0\r\n"); break;
    case Act::OpenFails: faults.openFails = true; break;
    case Act::SerialUnreadable: faults.serialReadFails = true; break;
    case Act::DescriptionUnreadable: faults.descriptionReadFails = true; break;
    case Act::ReadFails: faults.readFails = true; break;
    case Act::Heal: faults = SimulatedBus::DeviceFaults{}; break;
    case Act::ShortWrite: faults.nextWriteDelivers_bytes = static_cast<uint32_t>(1 + Wrap(action.arg, 8)); break;
    case Act::CloseFails:
        faults.failingCloses = 1 + Wrap(action.arg, 3);
        m_closeFaulted.insert(slot);
        break;
    case Act::Stray: bus.waitingAtNextOpen(m_ids[slot], "A"); break;
    default: break;
    }
}

std::string Run::step(const Action& action)
{
    TForm1& form = m_program.form();
    SimulatedBus& bus = m_program.bus;

    const bool clockWasOn = form.Timer1->Enabled();
    bool userAction = true;
    bool runsPass = false;
    switch (action.act) {
    case Act::ChooseGroup: case Act::ChooseComplaint: case Act::Pause: case Act::Stop:
        runsPass = true;
        break;
    case Act::Start:
        break;
    case Act::Tick:
        runsPass = EngineOf(form.Timer1).isActive();
        break;
    case Act::Poll:
        runsPass = EngineOf(form.Timer2).isActive() && !clockWasOn;
        break;
    default:
        userAction = false;
    }
    if (!userAction) {
        applyDeviceEvent(action);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (exists(slot) && bus.isOpen(m_ids[slot]) && !m_closeFaulted.count(slot))
                return "[left-open] " + nameOf(slot) + " is open between actions";
        }
        return {};
    }

    bool cable = false;
    const std::optional<int> lamp = lampOfPass(&cable);
    const std::string lampSerial = lamp ? device(*lamp).setup.serial : std::string();
    const bool countFails = m_countFailPending && runsPass;
    std::map<int, std::size_t> receivedBefore;
    std::map<int, bool> shortWriteBefore;
    std::map<int, bool> openBefore;     // a failed close left it open
    std::map<int, int> failingClosesBefore;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (exists(slot)) {
            receivedBefore[slot] = device(slot).received.size();
            shortWriteBefore[slot] = device(slot).faults.nextWriteDelivers_bytes.has_value();
            openBefore[slot] = bus.isOpen(m_ids[slot]);
            failingClosesBefore[slot] = device(slot).faults.failingCloses;
        }
    }
    const bool anyOpenBefore =
        std::any_of(openBefore.begin(), openBefore.end(), [](const auto& entry) { return entry.second; });
    // The lamp stays held when closing it again fails, and the program knows it
    // once an open of it was refused.
    const bool lampHeld = lamp && openBefore[*lamp] && failingClosesBefore[*lamp] > 0 && m_refused.count(*lamp);
    const std::size_t callsBefore = bus.calls().size();
    const std::size_t sendsBefore = m_program.lampCalls.size();
    const std::set<std::string> mayBeOwedBefore = m_mayBeOwed;
    const std::optional<std::string> owedBefore = m_owed;

    // The action.
    switch (action.act) {
    case Act::ChooseGroup:
        form.lbh->SetItemIndex(Wrap(action.arg, 2));
        form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
        break;
    case Act::ChooseComplaint:
        form.lbg->SetItemIndex(std::min(Wrap(action.arg, 2), int(form.lbg->count()) - 1));
        form.lbgMouseDown(form.lbg, Qt::LeftButton, {}, 0, 0);
        break;
    case Act::Start:
        form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
        break;
    case Act::Pause:
        form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
        break;
    case Act::Stop:
        form.Shape2MouseDown(form.Shape2, Qt::LeftButton, {}, 0, 0);
        break;
    case Act::Tick:
        EngineOf(form.Timer1).fire();
        break;
    case Act::Poll:
        EngineOf(form.Timer2).fire();
        break;
    default:
        break;
    }
    // A Start that the clock takes (a complaint chosen), also while it runs.
    const bool started = action.act == Act::Start && form.Timer1->Enabled();

    // Which injected faults struck during the action.
    if (countFails)
        m_countFailPending = false;
    bool disturbed = countFails;
    bool discoveryDisturbed = countFails;
    const auto& calls = bus.calls();
    if (m_callFault) {
        int matching = 0;
        for (std::size_t i = callsBefore; i < calls.size(); ++i) {
            matching += calls[i].function == m_callFault->function &&
                        (m_callFault->listFlags == 0 || calls[i].flags == m_callFault->listFlags);
        }
        if (matching > m_callFault->skipLeft) {
            disturbed = true;
            discoveryDisturbed = discoveryDisturbed || m_callFault->listFlags != 0;
            m_callFault.reset();
        } else {
            m_callFault->skipLeft -= matching;
        }
    }
    for (const auto& [slot, had] : shortWriteBefore) {
        if (had && !device(slot).faults.nextWriteDelivers_bytes)
            disturbed = true;
        if (openBefore[slot] || failingClosesBefore[slot] != device(slot).faults.failingCloses)
            disturbed = true;
    }

    // What the action's passes tell the model, before what the program did
    // with them is checked.
    if (runsPass) {
        if (discoveryDisturbed) {
            // Passes that may have found no lamp or another one than the model.
            m_heardProbe.clear();
            m_mustShine.clear();
            m_owed.reset();
            m_mimicMistaken = m_mimicMistaken || (lamp && device(*lamp).setup.kind == Kind::BinaryLamp);
            m_lastPassLamp = lamp;
            m_passSeen = true;
        } else {
            for (int slot = 0; slot < kSlotCount; ++slot) {
                if (lamp != slot)
                    m_heardProbe.erase(slot);
            }
            // A lamp swapped for another with the same serial number between
            // two passes looks to the program like the lamp it had.
            const bool sameSerialAsBefore = lamp && m_passSeen && m_lastPassLamp && m_lastPassLamp != lamp &&
                                            device(*m_lastPassLamp).setup.serial == lampSerial;
            if (sameSerialAsBefore && device(*lamp).setup.kind == Kind::BinaryLamp)
                m_mimicMistaken = true;
            if (lamp && (!m_passSeen || m_lastPassLamp != lamp) && device(*lamp).setup.kind == Kind::TextLamp) {
                if (!device(*lamp).setup.versionReply.empty() && !sameSerialAsBefore)
                    m_mustShine.insert(*lamp);
                else
                    m_mustShine.erase(*lamp);
            }
            m_lastPassLamp = lamp;
            m_passSeen = true;
        }
        // The owed off stays owed while other lamps come and go.
        if (lamp && !discoveryDisturbed)
            m_lastFound = lampSerial;
    }

    std::ostringstream broken;
    std::ostringstream ignored;
    // Each rule has a name; QUORVEL_LAMP_MODEL_SKIP (names, comma-separated)
    // leaves rules out, to look for other faults while one is known.
    auto broke = [&](const char* rule) -> std::ostream& {
        if (SkippedRules().count(rule))
            return ignored;
        broken << "[" << rule << "] ";
        return broken;
    };
    // No device left open, unless its close failed in this action; and what a
    // failed close left open is closed again before anything else.
    for (const auto& [slot, failing] : failingClosesBefore) {
        if (bus.isOpen(m_ids[slot]) && failing == 0 && !(openBefore[slot] && !runsPass))
            broke("left-open") << NameOf(slot) << " was left open; ";
    }
    if (anyOpenBefore && runsPass) {
        const bool closedFirst = calls.size() > callsBefore && calls[callsBefore].function == "FT_Close";
        if (!closedFirst)
            broke("closed-again") << "what a failed close left open was not closed again first; ";
    }

    // Bytes only to the lamp of the pass; a binary lamp never gets a text
    // colour; a cable is never probed; probes only when the last one did not tell.
    const std::vector<Exchange> exchanges = ExchangesOf(calls, callsBefore);
    for (const auto& [slot, before] : receivedBefore) {
        const auto& received = device(slot).received;
        for (std::size_t i = before; i < received.size(); ++i) {
            const Bytes& bytes = received[i].bytes;
            if (!runsPass)
                broke("no-pass-bytes") << "bytes reached " << NameOf(slot) << " in an action that runs no pass; ";
            else if (discoveryDisturbed ? !couldBeLamp(slot) : lamp != slot)
                broke("stray-bytes") << "bytes reached " << NameOf(slot) << ", not the lamp of the pass ("
                                     << nameOf(lamp) << "); ";
            if (device(slot).setup.kind == Kind::BinaryLamp && HasTextColour(bytes) &&
                !(slot == kMimic && m_mimicMistaken))
                broke("binary-got-text") << "binary lamp " << NameOf(slot) << " received a text colour command; ";
            if (IsProbe(bytes)) {
                if (lamp == slot && cable)
                    broke("cable-probed") << "the cable " << NameOf(slot) << " was asked \"VER\"; ";
                if (m_heardProbe.count(slot))
                    broke("probe-again") << NameOf(slot)
                                         << " was asked \"VER\" again although its last probe was heard; ";
            }
        }
    }
    for (const Exchange& exchange : exchanges) {
        const std::optional<int> slot = slotOfSerial(exchange.serial, lamp);
        if (!slot)
            continue;
        if (m_askDue && !exchange.written.empty()) {
            m_askDue = false;
            const bool toCable = slot == lamp && cable;
            if (!toCable && !discoveryDisturbed && !IsProbe(exchange.written))
                broke("start-asks") << NameOf(*slot) << " was not asked \"VER\" first after Start; ";
        }
        if (IsProbe(exchange.written) && exchange.heard())
            m_heardProbe.insert(*slot);
        if (exchange.delivered() && exchange.colour()) {
            m_lastAny = exchange.serial;
            if (!IsOff(exchange.written))
                m_lastColour = exchange.serial;
            else {
                m_mayBeOwed.erase(exchange.serial);
                if (m_owed == exchange.serial)
                    m_owed.reset();
            }
        }
    }

    // Opens refused while a failed close held the device.
    for (const Exchange& exchange : exchanges) {
        const std::optional<int> slot = slotOfSerial(exchange.serial, lamp);
        if (!slot)
            continue;
        if (exchange.opened)
            m_refused.erase(*slot);
        else if (bus.isOpen(m_ids[*slot]))
            m_refused.insert(*slot);
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (exists(slot) && !bus.isOpen(m_ids[slot]))
            m_refused.erase(slot);
    }

    // The owed off.
    const std::vector<int> sends(m_program.lampCalls.begin() + sendsBefore, m_program.lampCalls.end());
    const bool offSent = std::find(sends.begin(), sends.end(), kColourOff) != sends.end();
    const bool offDelivered = std::any_of(exchanges.begin(), exchanges.end(), [](const Exchange& exchange) {
        return exchange.delivered() && IsOff(exchange.written);
    });
    if (action.act == Act::Poll && runsPass) {
        const bool anyBytes = std::any_of(receivedBefore.begin(), receivedBefore.end(), [&](const auto& entry) {
            return device(entry.first).received.size() > entry.second;
        });
        const bool bytesToOwed = std::all_of(receivedBefore.begin(), receivedBefore.end(), [&](const auto& entry) {
            return device(entry.first).received.size() == entry.second ||
                   mayBeOwedBefore.count(device(entry.first).setup.serial);
        });
        if (anyBytes && !bytesToOwed)
            broke("owed-off-only") << "the polling tick sent bytes although no off was owed to " << nameOf(lamp)
                                    << "; ";
        if (lamp && owedBefore == lampSerial && mayBeOwedBefore.size() == 1 && !disturbed) {
            const SimulatedBus::DeviceFaults& faults = device(*lamp).faults;
            const auto& received = device(*lamp).received;
            // A lamp whose protocol the program knows shows the off; a text
            // lamp taken for a binary one (silent at its probe) gets it at least.
            const bool knownProtocol = device(*lamp).setup.kind == Kind::BinaryLamp || m_mustShine.count(*lamp);
            const auto& shown = device(*lamp).shown;
            const bool offArrived = std::any_of(received.begin() + receivedBefore[*lamp], received.end(),
                                                [](const SimulatedBus::Reception& r) { return IsOff(r.bytes); });
            const bool gotOff = offArrived && (!knownProtocol || (shown && shown->code == kColourOff));
            if (!faults.openFails && !faults.readFails && !faults.writeFails && !gotOff)
                broke("owed-off-repeated") << "the off owed to " << NameOf(*lamp)
                                          << " did not reach it at the polling tick; ";
        }
    }
    if (offSent && !offDelivered && action.act != Act::Poll) {
        std::set<std::string> to;
        if (!m_lastAny.empty())
            to.insert(m_lastAny);
        if (!m_lastColour.empty())
            to.insert(m_lastColour);
        if (to.empty() && lamp && !discoveryDisturbed)
            to.insert(lampSerial);
        if (to.empty()) {
            // Meant for no lamp the model can name: the program may owe it to
            // the lamp it found last, or to one a later pass of the action found.
            if (!m_lastFound.empty())
                m_mayBeOwed.insert(m_lastFound);
            if (lamp)
                m_mayBeOwed.insert(lampSerial);
        } else {
            m_mayBeOwed.insert(to.begin(), to.end());
            if (to.size() == 1)
                m_owed = *to.begin();
        }
        if (m_mayBeOwed.size() != 1)
            m_owed.reset();
    }
    if (started) {
        m_mayBeOwed.clear();
        m_owed.reset();
        m_heardProbe.clear();
        m_mustShine.clear();
        m_askDue = true;
        m_mimicMistaken = false;
        for (int slot : {int(kText), int(kLate), int(kChatty)}) {
            if (exists(slot) && !device(slot).setup.versionReply.empty())
                m_mustShine.insert(slot);
        }
    }

    // A text lamp shows every colour sent in an undisturbed action: the
    // tick's, and the off of a choice, Pause, Stop or the polling tick.
    if (runsPass && lamp && !disturbed && !sends.empty() &&
        device(*lamp).setup.kind == Kind::TextLamp && m_mustShine.count(*lamp)) {
        const SimulatedBus::DeviceFaults& faults = device(*lamp).faults;
        const auto& shown = device(*lamp).shown;
        const int code = sends.back();
        if (!faults.openFails && !faults.readFails && !faults.writeFails &&
            (!shown || shown->code != (code >= 1 && code <= 12 ? code : kColourOff)))
            broke("lamp-shows-colour") << "text lamp " << NameOf(*lamp) << " does not show colour " << code
                                    << " sent to it; ";
    }

    if (qEnvironmentVariableIsSet("QUORVEL_LAMP_MODEL_TRACE")) {
        std::ostringstream trace;
        trace << FormatAction(action) << ": lamp " << nameOf(lamp) << ", sends";
        for (int code : sends)
            trace << " " << code;
        for (const Exchange& exchange : exchanges) {
            trace << "\n    " << exchange.serial << (exchange.delivered() ? " delivered" : " not delivered") << " [";
            const QByteArray written(reinterpret_cast<const char*>(exchange.written.data()),
                                     static_cast<int>(exchange.written.size()));
            trace << written.toHex(' ').toUpper().toStdString() << "]";
        }
        trace << "\n    may be owed:";
        for (const std::string& serial : m_mayBeOwed)
            trace << " " << serial;
        trace << (m_owed ? ", owed to " + *m_owed : std::string()) << "; must shine:";
        for (int slot : m_mustShine)
            trace << " " << NameOf(slot);
        qInfo("%s", trace.str().c_str());
    }

    // The connection display.
    if (runsPass && !discoveryDisturbed) {
        const int item = form.ComboBox1->currentIndex();
        if ((item != 0) != (lamp.has_value() && !lampHeld))
            broke("display") << "the display shows item " << item << " while the lamp is " << nameOf(lamp) << "; ";
        else if (lamp && cable && item != kProtocolBinary + 1)
            broke("display") << "the display shows item " << item << " for a cable; ";
    }
    // The command-line tool says what the window shows.  It opens the lamp,
    // so it runs only when no injected one-off fault waits for a call.
    const bool oneOffPending = m_countFailPending || m_callFault ||
        std::any_of(receivedBefore.begin(), receivedBefore.end(), [&](const auto& entry) {
            return device(entry.first).faults.nextWriteDelivers_bytes.has_value() ||
                   device(entry.first).faults.failingCloses > 0 || bus.isOpen(m_ids[entry.first]);
        });
    // What a failed close left open at the action's start may have let go
    // since its pass: the tool's own pass would see another bus.
    if (runsPass && !discoveryDisturbed && !oneOffPending && !anyOpenBefore &&
        !(lamp && device(*lamp).faults.openFails)) {
        std::ostringstream out, err;
        const int exit = RunLampTool({"liste"}, out, err);
        const int item = form.ComboBox1->currentIndex();
        if ((exit == kToolSuccess) != (item != 0))
            broke("tool-verdict") << "quorvel-lamp liste ends with " << exit << " while the display shows item "
                                  << item << "; ";
        if (bus.openHandleCount() != 0)
            broke("left-open") << "quorvel-lamp left a device open; ";
    }
    return broken.str();
}

}  // namespace

std::string FormatAction(const Action& action)
{
    const ActText& form = TextOf(action.act);
    std::string text = form.name;
    if (form.arg == ArgText::Call)
        return text + " " + kFailingCalls[Wrap(action.arg, int(kFailingCalls.size()))] + " " +
               std::to_string(action.slot);
    if (form.hasSlot)
        text += std::string(" ") + NameOf(Wrap(action.slot, kSlotCount));
    switch (form.arg) {
    case ArgText::Noise:
        if (Wrap(action.slot, kSlotCount) == kNoisy)
            text += std::string(" ") + kNoises[Wrap(action.arg, kNoiseCount)].name;
        break;
    case ArgText::Slot: text += std::string(" ") + NameOf(Wrap(action.arg, kSlotCount)); break;
    case ArgText::Number: text += " " + std::to_string(action.arg); break;
    case ArgText::OneToEight: text += " " + std::to_string(1 + Wrap(action.arg, 8)); break;
    case ArgText::OneToThree: text += " " + std::to_string(1 + Wrap(action.arg, 3)); break;
    case ArgText::None: case ArgText::Call: break;
    }
    return text;
}

std::string FormatSequence(const std::vector<Action>& actions)
{
    std::string text;
    for (const Action& action : actions)
        text += (text.empty() ? "" : "; ") + FormatAction(action);
    return text;
}

void showValue(const Action& action, std::ostream& os)
{
    os << FormatAction(action);
}

std::vector<Action> ParseSequence(const std::string& text)
{
    std::vector<Action> actions;
    std::istringstream steps(text);
    std::string stepText;
    while (std::getline(steps, stepText, ';')) {
        std::istringstream words(stepText);
        std::string verb;
        if (!(words >> verb))
            continue;
        const int act = IndexOfName(kActTexts, verb);
        if (act < 0)
            throw std::invalid_argument("unknown step: " + stepText);
        Action action;
        action.act = static_cast<Act>(act);
        const ActText& form = TextOf(action.act);
        auto slotWord = [&](int& into) {
            std::string word;
            words >> word;
            into = IndexOfName(kSlotTexts, word);
            if (into < 0)
                throw std::invalid_argument("unknown device in: " + stepText);
        };
        if (form.arg == ArgText::Call) {
            std::string function;
            words >> function >> action.slot;
            const auto at = std::find(kFailingCalls.begin(), kFailingCalls.end(), function);
            if (at == kFailingCalls.end())
                throw std::invalid_argument("unknown call in: " + stepText);
            action.arg = static_cast<int>(at - kFailingCalls.begin());
        } else {
            if (form.hasSlot)
                slotWord(action.slot);
            switch (form.arg) {
            case ArgText::Noise: {
                // Optional: only the noisy lamp has one.
                std::string noise;
                if (words >> noise) {
                    action.arg = IndexOfName(kNoises, noise);
                    if (action.arg < 0)
                        throw std::invalid_argument("unknown noise in: " + stepText);
                }
                break;
            }
            case ArgText::Slot: slotWord(action.arg); break;
            case ArgText::Number: words >> action.arg; break;
            case ArgText::OneToEight: case ArgText::OneToThree:
                words >> action.arg;
                action.arg -= 1;
                break;
            case ArgText::None: case ArgText::Call: break;
            }
        }
        actions.push_back(action);
    }
    return actions;
}

std::string RunSequence(const std::vector<Action>& actions)
{
    Run run;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::string broken = run.step(actions[i]);
        if (!broken.empty()) {
            const std::vector<Action> upTo(actions.begin(), actions.begin() + static_cast<long>(i) + 1);
            return "step " + std::to_string(i + 1) + " (" + FormatAction(actions[i]) + "): " + broken +
                   "\n  sequence: " + FormatSequence(upTo);
        }
    }
    return {};
}
