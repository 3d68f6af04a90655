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
    std::optional<int> slot;  ///< the device the model takes the exchange to have reached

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

/// The model's own state: what the program owes the lamps and what it may
/// take for granted.  A copy from before each action lets rules compare.
struct Model {
    std::optional<int> lastPassLamp;  ///< the lamp the last pass found (none: no lamp)
    bool passSeen = false;            ///< whether a pass has run at all
    std::set<int> heardProbe;         ///< lamps whose probe was heard since Start or their finding
    std::set<int> mustShine;          ///< text lamps that must show every undisturbed tick

    std::string lastAny;                ///< serial of the device that last received a colour, off included
    std::string lastColour;             ///< likewise, off not counted
    std::string lastFound;              ///< serial of the lamp the last pass that found one found
    std::set<std::string> mayBeOwed;    ///< serials an off may be owed to
    std::optional<std::string> owed;    ///< the serial an off is owed to, when the rules leave no doubt
    bool askDue = false;                ///< a Start came, and no exchange has written to a lamp since
    bool mimicMistaken = false;         ///< the mimic replaced the text lamp unseen; Start ends it
    std::set<int> refused;              ///< slots held open by a failed close whose open was refused since
};

/// The injected faults the model keeps track of.
struct InjectedFaults {
    bool countFailPending = false;
    struct PendingCall {
        std::string function;
        uint32_t listFlags = 0;  ///< FT_ListDevices: which listing
        int skipLeft = 0;
    };
    std::optional<PendingCall> call;
    std::set<int> closeFaulted;  ///< slots whose closes were made to fail
};

/// Bytes that reached a device during an action.
struct Reception {
    int slot = 0;
    Bytes bytes;
};

/// The command-line tool's own pass after an action.
struct ToolRun {
    int exit = 0;
    int item = 0;                 ///< the item the window's display shows after it
    std::size_t openHandles = 0;  ///< devices left open after it
};

/// The facts of one user action, gathered once; what the rules read besides
/// the model.
struct StepFacts {
    Act act = Act::Poll;
    bool runsPass = false;  ///< the action runs passes over the bus

    // Before the action: what a pass over the bus as it is finds.
    std::optional<int> lamp;  ///< the lamp of the pass
    bool cable = false;       ///< found by the cable rule
    std::string lampSerial;   ///< empty without a lamp
    bool lampHeld = false;    ///< a failed close holds the lamp, and the program knows it
    std::map<int, std::size_t> receivedBefore;  ///< by slot, each device there: its receptions so far
    std::map<int, bool> shortWriteBefore;       ///< by slot: a short write waited
    std::map<int, bool> openBefore;             ///< by slot: a failed close left it open
    std::map<int, int> failingClosesBefore;     ///< by slot: closes still to fail
    bool anyOpenBefore = false;
    std::size_t callsBefore = 0;
    std::size_t sendsBefore = 0;

    // What the action did.
    bool started = false;             ///< a Start that the clock took
    bool disturbed = false;           ///< an injected fault struck
    bool discoveryDisturbed = false;  ///< one struck the passes' listing: they may have found another lamp
    std::vector<Exchange> exchanges;
    std::vector<Reception> receptions;  ///< by slot, then in order
    std::vector<int> sends;             ///< the colour codes the program sent
    bool offSent = false;
    bool offDelivered = false;  ///< an exchange delivered an off
    int displayItem = 0;        ///< the connection display's item after the action
    std::optional<ToolRun> tool;  ///< when the tool ran after the action
};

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

    /// Plays one step; returns the rules it broke, if any.
    std::string step(const Action& action);

    // What the rules read besides the step's facts and the model.
    const SimulatedBus& bus() const { return m_program.bus; }
    bool exists(int slot) const { return m_ids[slot] != 0; }
    DeviceId idOf(int slot) const { return m_ids[slot]; }
    const SimulatedBus::Device& device(int slot) const { return m_program.bus.device(m_ids[slot]); }
    std::string nameOf(std::optional<int> slot) const { return slot ? NameOf(*slot) : "none"; }
    /// Whether a pass that failed to read something could take @p slot for
    /// the lamp: it meets a rule and nothing rules out that it shares its
    /// serial number.
    bool couldBeLamp(int slot) const;

private:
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

    /// The lamp that a pass over the bus as it is finds, and by which rule.
    std::optional<int> lampOfPass(bool* cable) const;
    /// Whether @p act is a user action that runs a pass; none for a device event.
    std::optional<bool> passRuns(Act act);
    std::string deviceEvent(const Action& action);
    void applyDeviceEvent(const Action& action);
    void plug(int slot, int arg);

    // A user action's steps, in the order step() takes them.
    StepFacts factsBefore(Act act, bool runsPass) const;
    void perform(const Action& action);
    void factsAfter(StepFacts& facts);
    void noteInjectedFaults(StepFacts& facts);
    void learnFromPasses(const StepFacts& facts);
    void learnFromExchanges(const StepFacts& facts);
    void learnRefusedOpens(const StepFacts& facts);
    void oweOff(const StepFacts& facts);
    void startTreatment(const StepFacts& facts);
    void trace(const Action& action, const StepFacts& facts) const;
    void runTool(StepFacts& facts);

    FreshProgram m_program;
    DeviceId m_ids[kSlotCount];
    InjectedFaults m_faults;
    Model m_model;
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
        if (!m_faults.countFailPending)
            bus.failCount(FT_IO_ERROR, std::nullopt, 1);
        m_faults.countFailPending = true;
        return;
    case Act::FailCall:
        if (!m_faults.call) {
            const std::string& name = kFailingCalls[Wrap(action.arg, int(kFailingCalls.size()))];
            SimulatedBus::FaultRule rule;
            rule.function = name.substr(0, name.find(':'));
            if (name.find(':') != std::string::npos)
                rule.listFlags = FT_LIST_BY_INDEX |
                                 (name.substr(name.find(':') + 1) == "serial" ? FT_OPEN_BY_SERIAL_NUMBER
                                                                             : FT_OPEN_BY_DESCRIPTION);
            rule.skip = action.slot;
            bus.addFault(rule);
            m_faults.call = InjectedFaults::PendingCall{rule.function, rule.listFlags, action.slot};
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
        m_faults.closeFaulted.insert(slot);
        break;
    case Act::Stray: bus.waitingAtNextOpen(m_ids[slot], "A"); break;
    default: break;
    }
}

std::string Run::deviceEvent(const Action& action)
{
    applyDeviceEvent(action);
    // The program is not called, so nothing may be open that its own failed
    // close does not explain.  Reported as left-open, but not one of the
    // rules that QUORVEL_LAMP_MODEL_SKIP leaves out.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (exists(slot) && bus().isOpen(m_ids[slot]) && !m_faults.closeFaulted.count(slot))
            return "[left-open] " + nameOf(slot) + " is open between actions";
    }
    return {};
}

std::optional<bool> Run::passRuns(Act act)
{
    TForm1& form = m_program.form();
    switch (act) {
    case Act::ChooseGroup: case Act::ChooseComplaint: case Act::Pause: case Act::Stop:
        return true;
    case Act::Start:
        return false;
    case Act::Tick:
        return EngineOf(form.Timer1).isActive();
    case Act::Poll:
        // The polling timer stands still while the treatment clock runs.
        return EngineOf(form.Timer2).isActive() && !form.Timer1->Enabled();
    default:
        return std::nullopt;
    }
}

StepFacts Run::factsBefore(Act act, bool runsPass) const
{
    StepFacts facts;
    facts.act = act;
    facts.runsPass = runsPass;
    facts.lamp = lampOfPass(&facts.cable);
    facts.lampSerial = facts.lamp ? device(*facts.lamp).setup.serial : std::string();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (exists(slot)) {
            facts.receivedBefore[slot] = device(slot).received.size();
            facts.shortWriteBefore[slot] = device(slot).faults.nextWriteDelivers_bytes.has_value();
            facts.openBefore[slot] = bus().isOpen(m_ids[slot]);
            facts.failingClosesBefore[slot] = device(slot).faults.failingCloses;
        }
    }
    facts.anyOpenBefore = std::any_of(facts.openBefore.begin(), facts.openBefore.end(),
                                      [](const auto& entry) { return entry.second; });
    // Whether the lamp may stay held: a failed close left it open and an open of
    // it was refused since (factsAfter() settles it by the pass's close).
    // The program knows a device by its serial number only: a clone that took
    // the held lamp's place looks held too.
    for (const auto& [slot, open] : facts.openBefore) {
        if (facts.lamp && open && m_model.refused.count(slot) && device(slot).setup.serial == facts.lampSerial)
            facts.lampHeld = true;
    }
    facts.callsBefore = bus().calls().size();
    facts.sendsBefore = m_program.lampCalls.size();
    return facts;
}

void Run::perform(const Action& action)
{
    TForm1& form = m_program.form();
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
}

void Run::factsAfter(StepFacts& facts)
{
    TForm1& form = m_program.form();
    // A Start that the clock takes (a complaint chosen), also while it runs.
    facts.started = facts.act == Act::Start && form.Timer1->Enabled();
    // The lamp stays held when closing it again, first thing in the action,
    // reports a failure: the program can only go by what the library says,
    // even where it let go of the device all the same.
    const auto& calls = bus().calls();
    bool closeFailed = false;
    for (std::size_t i = facts.callsBefore; i < calls.size() && calls[i].function == "FT_Close"; ++i)
        closeFailed = closeFailed || (calls[i].status != FT_OK && calls[i].status != FT_INVALID_HANDLE);
    facts.lampHeld = facts.lampHeld && closeFailed;
    facts.exchanges = ExchangesOf(bus().calls(), facts.callsBefore);
    for (Exchange& exchange : facts.exchanges)
        exchange.slot = slotOfSerial(exchange.serial, facts.lamp);
    for (const auto& [slot, before] : facts.receivedBefore) {
        const auto& received = device(slot).received;
        for (std::size_t i = before; i < received.size(); ++i)
            facts.receptions.push_back(Reception{slot, received[i].bytes});
    }
    facts.sends.assign(m_program.lampCalls.begin() + static_cast<long>(facts.sendsBefore), m_program.lampCalls.end());
    facts.offSent = std::find(facts.sends.begin(), facts.sends.end(), kColourOff) != facts.sends.end();
    facts.offDelivered = std::any_of(facts.exchanges.begin(), facts.exchanges.end(), [](const Exchange& exchange) {
        return exchange.delivered() && IsOff(exchange.written);
    });
    facts.displayItem = form.ComboBox1->currentIndex();
}

void Run::noteInjectedFaults(StepFacts& facts)
{
    const bool countFails = m_faults.countFailPending && facts.runsPass;
    if (countFails)
        m_faults.countFailPending = false;
    facts.disturbed = countFails;
    facts.discoveryDisturbed = countFails;
    const auto& calls = bus().calls();
    if (m_faults.call) {
        int matching = 0;
        for (std::size_t i = facts.callsBefore; i < calls.size(); ++i) {
            matching += calls[i].function == m_faults.call->function &&
                        (m_faults.call->listFlags == 0 || calls[i].flags == m_faults.call->listFlags);
        }
        if (matching > m_faults.call->skipLeft) {
            facts.disturbed = true;
            facts.discoveryDisturbed = facts.discoveryDisturbed || m_faults.call->listFlags != 0;
            m_faults.call.reset();
        } else {
            m_faults.call->skipLeft -= matching;
        }
    }
    for (const auto& [slot, had] : facts.shortWriteBefore) {
        if (had && !device(slot).faults.nextWriteDelivers_bytes)
            facts.disturbed = true;
        if (facts.openBefore.at(slot) || facts.failingClosesBefore.at(slot) != device(slot).faults.failingCloses)
            facts.disturbed = true;
    }
}

void Run::learnFromPasses(const StepFacts& facts)
{
    if (!facts.runsPass)
        return;
    const std::optional<int> lamp = facts.lamp;
    if (facts.discoveryDisturbed) {
        // Passes that may have found no lamp or another one than the model.
        m_model.heardProbe.clear();
        m_model.mustShine.clear();
        m_model.owed.reset();
        m_model.mimicMistaken = m_model.mimicMistaken || (lamp && device(*lamp).setup.kind == Kind::BinaryLamp);
        m_model.lastPassLamp = lamp;
        m_model.passSeen = true;
    } else {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (lamp != slot)
                m_model.heardProbe.erase(slot);
        }
        // A lamp swapped for another with the same serial number between
        // two passes looks to the program like the lamp it had.
        const bool sameSerialAsBefore = lamp && m_model.passSeen && m_model.lastPassLamp &&
                                        m_model.lastPassLamp != lamp &&
                                        device(*m_model.lastPassLamp).setup.serial == facts.lampSerial;
        if (sameSerialAsBefore && device(*lamp).setup.kind == Kind::BinaryLamp)
            m_model.mimicMistaken = true;
        if (lamp && (!m_model.passSeen || m_model.lastPassLamp != lamp) &&
            device(*lamp).setup.kind == Kind::TextLamp) {
            if (!device(*lamp).setup.versionReply.empty() && !sameSerialAsBefore)
                m_model.mustShine.insert(*lamp);
            else
                m_model.mustShine.erase(*lamp);
        }
        m_model.lastPassLamp = lamp;
        m_model.passSeen = true;
    }
    // The owed off stays owed while other lamps come and go.
    if (lamp && !facts.discoveryDisturbed)
        m_model.lastFound = facts.lampSerial;
}

void Run::learnFromExchanges(const StepFacts& facts)
{
    for (const Exchange& exchange : facts.exchanges) {
        if (!exchange.slot)
            continue;
        if (m_model.askDue && !exchange.written.empty())
            m_model.askDue = false;
        if (IsProbe(exchange.written) && exchange.heard())
            m_model.heardProbe.insert(*exchange.slot);
        if (exchange.delivered() && exchange.colour()) {
            m_model.lastAny = exchange.serial;
            if (!IsOff(exchange.written))
                m_model.lastColour = exchange.serial;
            else {
                m_model.mayBeOwed.erase(exchange.serial);
                if (m_model.owed == exchange.serial)
                    m_model.owed.reset();
            }
        }
    }
}

void Run::learnRefusedOpens(const StepFacts& facts)
{
    // Opens refused while a failed close held the device.
    for (const Exchange& exchange : facts.exchanges) {
        if (!exchange.slot)
            continue;
        if (exchange.opened)
            m_model.refused.erase(*exchange.slot);
        else if (bus().isOpen(m_ids[*exchange.slot]))
            m_model.refused.insert(*exchange.slot);
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (exists(slot) && !bus().isOpen(m_ids[slot]))
            m_model.refused.erase(slot);
    }
}

void Run::oweOff(const StepFacts& facts)
{
    // The polling tick's own off is the owed one sent again: it owes nothing new.
    if (!facts.offSent || facts.offDelivered || facts.act == Act::Poll)
        return;
    std::set<std::string> to;
    if (!m_model.lastAny.empty())
        to.insert(m_model.lastAny);
    if (!m_model.lastColour.empty())
        to.insert(m_model.lastColour);
    if (to.empty() && facts.lamp && !facts.discoveryDisturbed)
        to.insert(facts.lampSerial);
    if (to.empty()) {
        // Meant for no lamp the model can name: the program may owe it to
        // the lamp it found last, or to one a later pass of the action found.
        if (!m_model.lastFound.empty())
            m_model.mayBeOwed.insert(m_model.lastFound);
        if (facts.lamp)
            m_model.mayBeOwed.insert(facts.lampSerial);
    } else {
        m_model.mayBeOwed.insert(to.begin(), to.end());
        if (to.size() == 1)
            m_model.owed = *to.begin();
    }
    if (m_model.mayBeOwed.size() != 1)
        m_model.owed.reset();
}

void Run::startTreatment(const StepFacts& facts)
{
    if (!facts.started)
        return;
    m_model.mayBeOwed.clear();
    m_model.owed.reset();
    m_model.heardProbe.clear();
    m_model.mustShine.clear();
    m_model.askDue = true;
    m_model.mimicMistaken = false;
    for (int slot : {int(kText), int(kLate), int(kChatty)}) {
        if (exists(slot) && !device(slot).setup.versionReply.empty())
            m_model.mustShine.insert(slot);
    }
}

void Run::trace(const Action& action, const StepFacts& facts) const
{
    if (!qEnvironmentVariableIsSet("QUORVEL_LAMP_MODEL_TRACE"))
        return;
    std::ostringstream trace;
    trace << FormatAction(action) << ": lamp " << nameOf(facts.lamp) << ", sends";
    for (int code : facts.sends)
        trace << " " << code;
    for (const Exchange& exchange : facts.exchanges) {
        trace << "\n    " << exchange.serial << (exchange.delivered() ? " delivered" : " not delivered") << " [";
        const QByteArray written(reinterpret_cast<const char*>(exchange.written.data()),
                                 static_cast<int>(exchange.written.size()));
        trace << written.toHex(' ').toUpper().toStdString() << "]";
    }
    trace << "\n    may be owed:";
    for (const std::string& serial : m_model.mayBeOwed)
        trace << " " << serial;
    trace << (m_model.owed ? ", owed to " + *m_model.owed : std::string()) << "; must shine:";
    for (int slot : m_model.mustShine)
        trace << " " << NameOf(slot);
    qInfo("%s", trace.str().c_str());
}

void Run::runTool(StepFacts& facts)
{
    // The tool opens the lamp, so it runs only when no injected one-off fault
    // waits for a call.
    const bool oneOffPending = m_faults.countFailPending || m_faults.call ||
        std::any_of(facts.receivedBefore.begin(), facts.receivedBefore.end(), [&](const auto& entry) {
            return device(entry.first).faults.nextWriteDelivers_bytes.has_value() ||
                   device(entry.first).faults.failingCloses > 0 || bus().isOpen(m_ids[entry.first]);
        });
    // What a failed close left open at the action's start may have let go
    // since its pass: the tool's own pass would see another bus.
    if (facts.runsPass && !facts.discoveryDisturbed && !oneOffPending && !facts.anyOpenBefore &&
        !(facts.lamp && device(*facts.lamp).faults.openFails)) {
        std::ostringstream out, err;
        ToolRun tool;
        tool.exit = RunLampTool({"liste"}, out, err);
        tool.item = m_program.form().ComboBox1->currentIndex();
        tool.openHandles = bus().openHandleCount();
        facts.tool = tool;
    }
}

/// When a rule is checked: which of the model's updates it must see.
enum class Stage {
    AfterPasses,     ///< the model knows what the action's passes found, not yet what its exchanges did
    AfterExchanges,  ///< and what its exchanges did: heard probes, colours and offs delivered, refused opens
    AfterTool,       ///< the command-line tool ran its own pass (it adds calls and bytes of its own)
};

/// What a rule's check reads.
struct RuleInput {
    const Run& run;              ///< the bus and its devices as the action left them
    const StepFacts& facts;
    const Model& before;         ///< the model before the action
    const Model& model;          ///< the model as the rule's stage leaves it
    const Reception* reception;  ///< for a rule of each reception: the one checked; else null
};

using Messages = std::vector<std::string>;

/// A rule of the lamp link: a promise of the user guide (LampLinkModel.h)
/// that every step keeps.
struct Rule {
    const char* name;    ///< as LampLinkModel.h and QUORVEL_LAMP_MODEL_SKIP name it
    const char* guide;   ///< the guide's section and the words it comes from
    Stage stage;
    bool eachReception;  ///< checked for each reception of the action in turn, else once for the action
    /// What broke, a message each time; none when the rule held.
    Messages (*check)(const RuleInput& in);
};

/// A message put together as a stream would.
template <typename... Parts>
std::string Text(const Parts&... parts)
{
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

/// The rules of the lamp link.  A new rule is a new entry: its name (also
/// named in LampLinkModel.h with the guide's promise), the guide's words, the
/// stage whose model it reads, whether it looks at each reception, and a check
/// that reads only its RuleInput.  Within a stage the messages come in the
/// table's order.  A name may have more than one entry (left-open: the
/// action's and the tool's).
const Rule kRules[] = {
    // After the action's passes.
    {"left-open", "9: exklusiv und nur für jeden einzelnen Befehl", Stage::AfterPasses, false,
     [](const RuleInput& in) {
         // Unless its close failed in this action.
         Messages broken;
         for (const auto& [slot, failing] : in.facts.failingClosesBefore) {
             if (in.run.bus().isOpen(in.run.idOf(slot)) && failing == 0 &&
                 !(in.facts.openBefore.at(slot) && !in.facts.runsPass))
                 broken.push_back(Text(NameOf(slot), " was left open; "));
         }
         return broken;
     }},
    {"closed-again", "9: exklusiv und nur für jeden einzelnen Befehl", Stage::AfterPasses, false,
     [](const RuleInput& in) {
         if (!in.facts.anyOpenBefore || !in.facts.runsPass)
             return Messages{};
         const auto& calls = in.run.bus().calls();
         const bool closedFirst =
             calls.size() > in.facts.callsBefore && calls[in.facts.callsBefore].function == "FT_Close";
         if (closedFirst)
             return Messages{};
         return Messages{"what a failed close left open was not closed again first; "};
     }},
    // Each reception in turn, after the passes: a probe of this action is not yet heard.
    {"no-pass-bytes", "4: könnte so das falsche Gerät ansprechen", Stage::AfterPasses, true,
     [](const RuleInput& in) {
         if (in.facts.runsPass)
             return Messages{};
         return Messages{Text("bytes reached ", NameOf(in.reception->slot), " in an action that runs no pass; ")};
     }},
    {"stray-bytes", "4: die Lampe über ihre Seriennummer", Stage::AfterPasses, true,
     [](const RuleInput& in) {
         const int slot = in.reception->slot;
         // Passes disturbed in their listing may take any device for the lamp that could be one.
         if (!in.facts.runsPass || !(in.facts.discoveryDisturbed ? !in.run.couldBeLamp(slot) : in.facts.lamp != slot))
             return Messages{};
         return Messages{Text("bytes reached ", NameOf(slot), ", not the lamp of the pass (",
                              in.run.nameOf(in.facts.lamp), "); ")};
     }},
    {"binary-got-text", "10: richtet sich nach der Antwort", Stage::AfterPasses, true,
     [](const RuleInput& in) {
         const int slot = in.reception->slot;
         if (in.run.device(slot).setup.kind != Kind::BinaryLamp || !HasTextColour(in.reception->bytes) ||
             (slot == kMimic && in.model.mimicMistaken))
             return Messages{};
         return Messages{Text("binary lamp ", NameOf(slot), " received a text colour command; ")};
     }},
    {"cable-probed", "5: daran wird eine Lampe mit dem Zwei-Byte-Befehl angenommen", Stage::AfterPasses, true,
     [](const RuleInput& in) {
         const int slot = in.reception->slot;
         if (!IsProbe(in.reception->bytes) || !(in.facts.lamp == slot && in.facts.cable))
             return Messages{};
         return Messages{Text("the cable ", NameOf(slot), " was asked \"VER\"; ")};
     }},
    {"probe-again", "10: Bei jedem Start fragt Quorvel die Lampe noch einmal", Stage::AfterPasses, true,
     [](const RuleInput& in) {
         const int slot = in.reception->slot;
         if (!IsProbe(in.reception->bytes) || !in.model.heardProbe.count(slot))
             return Messages{};
         return Messages{Text(NameOf(slot), " was asked \"VER\" again although its last probe was heard; ")};
     }},
    // After the exchanges.
    {"start-asks", "10: Bei jedem Start fragt Quorvel die Lampe noch einmal", Stage::AfterExchanges, false,
     [](const RuleInput& in) {
         // Due as the model was before the action: its first exchange that writes to a lamp ends it.
         if (!in.before.askDue)
             return Messages{};
         for (const Exchange& exchange : in.facts.exchanges) {
             if (!exchange.slot || exchange.written.empty())
                 continue;
             const bool toCable = exchange.slot == in.facts.lamp && in.facts.cable;
             if (!toCable && !in.facts.discoveryDisturbed && !IsProbe(exchange.written))
                 return Messages{Text(NameOf(*exchange.slot), " was not asked \"VER\" first after Start; ")};
             return Messages{};
         }
         return Messages{};
     }},
    {"owed-off-only", "10: wiederholt Quorvel ihn alle zwei Sekunden", Stage::AfterExchanges, false,
     [](const RuleInput& in) {
         if (in.facts.act != Act::Poll || !in.facts.runsPass)
             return Messages{};
         const bool bytesToOwed =
             std::all_of(in.facts.receptions.begin(), in.facts.receptions.end(), [&](const Reception& reception) {
                 return in.before.mayBeOwed.count(in.run.device(reception.slot).setup.serial) != 0;
             });
         if (in.facts.receptions.empty() || bytesToOwed)
             return Messages{};
         return Messages{
             Text("the polling tick sent bytes although no off was owed to ", in.run.nameOf(in.facts.lamp), "; ")};
     }},
    {"owed-off-repeated", "10: wiederholt Quorvel ihn alle zwei Sekunden, bis er ankommt", Stage::AfterExchanges, false,
     [](const RuleInput& in) {
         const StepFacts& facts = in.facts;
         if (facts.act != Act::Poll || !facts.runsPass || !facts.lamp || in.before.owed != facts.lampSerial ||
             in.before.mayBeOwed.size() != 1 || facts.disturbed)
             return Messages{};
         const SimulatedBus::Device& lamp = in.run.device(*facts.lamp);
         // A lamp whose protocol the program knows shows the off; a text
         // lamp taken for a binary one (silent at its probe) gets it at least.
         const bool knownProtocol = lamp.setup.kind == Kind::BinaryLamp || in.model.mustShine.count(*facts.lamp);
         const bool offArrived =
             std::any_of(facts.receptions.begin(), facts.receptions.end(), [&](const Reception& reception) {
                 return reception.slot == *facts.lamp && IsOff(reception.bytes);
             });
         const bool gotOff = offArrived && (!knownProtocol || (lamp.shown && lamp.shown->code == kColourOff));
         if (lamp.faults.openFails || lamp.faults.readFails || lamp.faults.writeFails || gotOff)
             return Messages{};
         return Messages{Text("the off owed to ", NameOf(*facts.lamp), " did not reach it at the polling tick; ")};
     }},
    {"lamp-shows-colour", "3: die Lampe wechselt zu jeder vollen Minute die Farbe", Stage::AfterExchanges, false,
     [](const RuleInput& in) {
         // The tick's colour, and the off of a choice, Pause, Stop or the polling tick.  (A Start runs no
         // pass, so the must-shine lamps it names count from the next action on.)
         const StepFacts& facts = in.facts;
         if (!facts.runsPass || !facts.lamp || facts.disturbed || facts.sends.empty() ||
             in.run.device(*facts.lamp).setup.kind != Kind::TextLamp || !in.model.mustShine.count(*facts.lamp))
             return Messages{};
         const SimulatedBus::Device& lamp = in.run.device(*facts.lamp);
         const int code = facts.sends.back();
         if (lamp.faults.openFails || lamp.faults.readFails || lamp.faults.writeFails ||
             (lamp.shown && lamp.shown->code == (code >= 1 && code <= 12 ? code : kColourOff)))
             return Messages{};
         return Messages{Text("text lamp ", NameOf(*facts.lamp), " does not show colour ", code, " sent to it; ")};
     }},
    {"display", "4: USB: Quorvel hat die Lampe gefunden, und Sie dürfen sie öffnen", Stage::AfterExchanges, false,
     [](const RuleInput& in) {
         const StepFacts& facts = in.facts;
         if (!facts.runsPass || facts.discoveryDisturbed)
             return Messages{};
         const int item = facts.displayItem;
         if ((item != 0) != (facts.lamp.has_value() && !facts.lampHeld))
             return Messages{
                 Text("the display shows item ", item, " while the lamp is ", in.run.nameOf(facts.lamp), "; ")};
         if (facts.lamp && facts.cable && item != int(LampProtocol::Binary) + 1)
             return Messages{Text("the display shows item ", item, " for a cable; ")};
         return Messages{};
     }},
    // After the tool's own pass.
    {"tool-verdict", "4: quorvel-lamp liste nennt den Grund", Stage::AfterTool, false,
     [](const RuleInput& in) {
         const std::optional<ToolRun>& tool = in.facts.tool;
         if (!tool || (tool->exit == kToolSuccess) == (tool->item != 0))
             return Messages{};
         return Messages{Text("quorvel-lamp liste ends with ", tool->exit, " while the display shows item ", tool->item,
                              "; ")};
     }},
    {"left-open", "9: exklusiv und nur für jeden einzelnen Befehl", Stage::AfterTool, false,
     [](const RuleInput& in) {
         if (!in.facts.tool || in.facts.tool->openHandles == 0)
             return Messages{};
         return Messages{"quorvel-lamp left a device open; "};
     }},
};

/// The messages of the rules of @p stage that broke: first the rules of the
/// action, then those of each reception in turn, each in the table's order.
std::string CheckStage(Stage stage, const Run& run, const StepFacts& facts, const Model& before, const Model& model)
{
    std::string broken;
    auto checkRules = [&](const Reception* reception) {
        for (const Rule& rule : kRules) {
            if (rule.stage != stage || rule.eachReception != (reception != nullptr))
                continue;
            // QUORVEL_LAMP_MODEL_SKIP (names, comma-separated) leaves rules
            // out, to look for other faults while one is known.
            if (SkippedRules().count(rule.name))
                continue;
            for (const std::string& message : rule.check(RuleInput{run, facts, before, model, reception}))
                broken += "[" + std::string(rule.name) + "] " + message;
        }
    };
    checkRules(nullptr);
    for (const Reception& reception : facts.receptions)
        checkRules(&reception);
    return broken;
}

std::string Run::step(const Action& action)
{
    const std::optional<bool> runsPass = passRuns(action.act);
    if (!runsPass)
        return deviceEvent(action);

    // The facts, once: the bus before the action, the action, what it did
    // and which injected faults struck.
    const Model before = m_model;
    StepFacts facts = factsBefore(action.act, *runsPass);
    perform(action);
    factsAfter(facts);
    noteInjectedFaults(facts);

    // The model learns in this order, and each stage's rules are checked
    // where the model is as they expect it.
    // 1. What the passes found: which heard probes still count, which text
    //    lamps must shine, whether the mimic passes for the text lamp.  The
    //    rules of each reception read these, and probe-again must not yet
    //    count this action's own probes as heard.
    learnFromPasses(facts);
    std::string broken = CheckStage(Stage::AfterPasses, *this, facts, before, m_model);
    // 2. What the exchanges did: probes heard, colours and offs delivered,
    //    opens refused by a failed close.  The owed-off rules compare with
    //    the model from before the action.
    learnFromExchanges(facts);
    learnRefusedOpens(facts);
    broken += CheckStage(Stage::AfterExchanges, *this, facts, before, m_model);
    // 3. What the action leaves owed, and a Start's fresh beginning: they
    //    count from the next action on, so no rule of this one reads them.
    oweOff(facts);
    startTreatment(facts);
    trace(action, facts);
    // 4. Last, as the tool's own pass adds calls and bytes that the rules
    //    above must not see.
    runTool(facts);
    broken += CheckStage(Stage::AfterTool, *this, facts, before, m_model);
    return broken;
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
