/*
 * Simulates the vendor's serial bus in memory: attached devices, open handles, a virtual
 * millisecond clock and an optional record of every call. Each of the nine bus functions builds a
 * Call, lets injectFault strike first, checks the handle and arguments through admit, and ends in
 * finish, which records the call and runs pending detach countdowns. Bytes a program writes go to
 * deliver, where text and binary lamps parse them and report colours through show. Replies are
 * queued by answer with an arrival time on the virtual clock, and read advances that clock.
 * asDeviceLibrary hands out a function table that reaches this bus through one global pointer.
 */
#include "lamp/simulated/SimulatedBus.h"

#include "lamp/LampColours.h"
#include "lamp/PortNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Handles are tokens, never addresses; the base keeps them apart from the
// kernel driver's and from small integers a caller might pass by mistake.
constexpr uintptr_t kHandleBase = 0x51B00000;
// A text lamp drops a line that grows past this without an LF: it is garbage.
constexpr std::size_t kLongestLine_bytes = 64;
// A lamp accepts bytes only while the handle's line equals lampLine of its baud rate: 8 data bits,
// 2 stop bits, no parity.
constexpr uint32_t kTextLampBaud_bd = 115200;
constexpr uint32_t kBinaryLampBaud_bd = 9600;
// After this byte the next byte, minus kBinaryCodeOffset, is a colour code; e.g. FF 41 selects
// code 1 (65 - 64).
constexpr uint8_t kBinaryCommandStart = 0xFF;
constexpr int kBinaryCodeOffset = 64;

// Set by asDeviceLibrary, and cleared only by the destructor of the bus it points at, so every
// table handed out follows the latest bus.
SimulatedBus* routedBus = nullptr;

// Two uppercase hex digits of the low byte only; e.g. 0x1EC gives "EC". The buffer of 3 holds both
// digits and the terminator.
std::string Hex2(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// Only '0'-'9' and 'A'-'F' count, so a lowercase command such as "C00ec00" is not a colour. On
// false, value is left untouched.
bool UpperHexDigit(char c, uint8_t& value)
{
    if (c >= '0' && c <= '9')
        value = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
        value = static_cast<uint8_t>(c - 'A' + 10);
    else
        return false;
    return true;
}

// Control bytes, bytes from 0x7F up, the quote and the backslash become \xHH, so a call's text
// stays on one printable line; e.g. A"B becomes "A\x22B".
std::string QuotedText(const std::string& text)
{
    std::string quoted = "\"";
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            quoted += "\\x" + Hex2(c);
        else
            quoted += static_cast<char>(c);
    }
    return quoted + "\"";
}

// The table's functions reach the bus that handed out the table last; once
// that bus is gone, a call finds no device (or no handle).
template <auto Function, FT_STATUS kWithoutBus, typename... Args>
FT_STATUS QUORVEL_FT_CALL Routed(Args... args)
{
    // kWithoutBus is chosen per function: no device for listing and opening, an invalid handle for
    // every call that takes one.
    return routedBus ? (routedBus->*Function)(args...) : kWithoutBus;
}

}  // namespace

// ---------------------------------------------------------------- colours

const std::array<SimulatedBus::Colour, 12>& SimulatedBus::colours()
{
    // A view of the program's one colour table, so that the bus names a colour as the programs do.
    static const std::array<Colour, 12> table = [] {
        // Built once, on first use, from the first 12 entries of kLampColours. The returned
        // pointers stay valid for the rest of the program.
        std::array<Colour, 12> view{};
        for (std::size_t i = 0; i < view.size(); ++i)
            view[i] = {kLampColours[i].code, kLampColours[i].name, kLampColours[i].red, kLampColours[i].green,
                       kLampColours[i].blue};
        return view;
    }();
    return table;
}

// Linear search that returns the first entry with this code, or null when none has it.
const SimulatedBus::Colour* SimulatedBus::colourForCode(int code)
{
    for (const Colour& colour : colours())
        if (colour.code == code)
            return &colour;
    return nullptr;
}

// Matches only an exact RGB triple, so a colour one step off any table entry gives null.
const SimulatedBus::Colour* SimulatedBus::colourForRgb(uint8_t red, uint8_t green, uint8_t blue)
{
    for (const Colour& colour : colours())
        if (colour.red == red && colour.green == green && colour.blue == blue)
            return &colour;
    return nullptr;
}

bool SimulatedBus::Shown::operator==(const Shown& other) const
{
    return red == other.red && green == other.green && blue == other.blue && code == other.code;
}

bool SimulatedBus::LineSettings::operator==(const LineSettings& other) const
{
    return baud_bd == other.baud_bd && wordLength == other.wordLength && stopBits == other.stopBits &&
           parity == other.parity;
}

// Writes are compared against these settings; a handle whose baud, word length, stop bits or
// parity differs in any way reaches no lamp.
SimulatedBus::LineSettings SimulatedBus::lampLine(uint32_t baud_bd)
{
    return LineSettings{baud_bd, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE};
}

// E.g. "Lampe SIM0001: grün #00EC00". A code missing from the table is named "unbekannt". The
// block is a 24-bit ANSI background escape around six spaces, followed by a reset.
std::string SimulatedBus::colourLine(const std::string& serial, const Shown& colour, bool ansiBlock)
{
    const Colour* known = colourForCode(colour.code);
    std::string line = "Lampe " + serial + ": " + (known ? known->name : "unbekannt") + " #" + Hex2(colour.red) +
                       Hex2(colour.green) + Hex2(colour.blue);
    if (ansiBlock) {
        line += "  \x1b[48;2;" + std::to_string(colour.red) + ";" + std::to_string(colour.green) + ";" +
                std::to_string(colour.blue) + "m      \x1b[0m";
    }
    return line;
}

// Renders a recorded call on one line for comparison. A by-index listing shows its index, and any
// other listing shows "&n" or NULL. The 16-byte buffer fits "0x", eight digits and the terminator.
std::string SimulatedBus::Call::text() const
{
    const auto hex8 = [](uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", value);
        return std::string(text);
    };
    if (function == "FT_ListDevices") {
        const std::string first =
            (flags & FT_LIST_BY_INDEX) ? std::to_string(index) : std::string(arg1 ? "&n" : "NULL");
        return function + "(" + first + ", " + (arg2 ? "buf" : "NULL") + ", " + hex8(flags) + ")";
    }
    if (function == "FT_OpenEx")
        return function + "(" + QuotedText(openText) + ", " + std::to_string(flags) + ")";
    if (function == "FT_SetBaudRate")
        return function + "(" + handleName + ", " + std::to_string(baud_bd) + ")";
    if (function == "FT_SetDataCharacteristics")
        return function + "(" + handleName + ", " + std::to_string(wordLength) + ", " + std::to_string(stopBits) +
               ", " + std::to_string(parity) + ")";
    if (function == "FT_SetTimeouts")
        return function + "(" + handleName + ", " + std::to_string(readTimeout_ms) + ", " +
               std::to_string(writeTimeout_ms) + ")";
    if (function == "FT_Write") {
        std::string bytes;
        for (const uint8_t byte : data)
            bytes += (bytes.empty() ? "" : " ") + Hex2(byte);
        return function + "(" + handleName + ", [" + bytes + "], " + std::to_string(requested) + ")";
    }
    if (function == "FT_Read")
        return function + "(" + handleName + ", " + std::to_string(requested) + ")";
    return function + "(" + handleName + ")";
}

// ---------------------------------------------------------------- life cycle

SimulatedBus::SimulatedBus() = default;

// From now on, tables handed out by this bus answer with their kWithoutBus status rather than
// reach freed memory.
SimulatedBus::~SimulatedBus()
{
    if (routedBus == this)
        routedBus = nullptr;
}

// Clears devices, handles, faults, records and the virtual clock, and restarts numbering, so ids
// and handle tokens begin again from 1. Records are kept again and the colour listener is dropped.
void SimulatedBus::reset()
{
    devices_.clear();
    order_.clear();
    nextId_ = 1;
    handles_.clear();
    nextHandle_ = 1;
    faults_.clear();
    calls_.clear();
    now_ms_ = 0;
    colourListener_ = nullptr;
    keepRecords_ = true;
    countdownsPending_ = false;
}

// Every table shares routedBus, so calling this on a second bus also redirects tables handed out
// earlier by the first.
DeviceLibrary SimulatedBus::asDeviceLibrary()
{
    routedBus = this;
    return DeviceLibrary{"simulated",
                         Routed<&SimulatedBus::listDevices, FT_DEVICE_NOT_FOUND>,
                         Routed<&SimulatedBus::openEx, FT_DEVICE_NOT_FOUND>,
                         Routed<&SimulatedBus::close, FT_INVALID_HANDLE>,
                         Routed<&SimulatedBus::setBaudRate, FT_INVALID_HANDLE>,
                         Routed<&SimulatedBus::setDataCharacteristics, FT_INVALID_HANDLE>,
                         Routed<&SimulatedBus::setTimeouts, FT_INVALID_HANDLE>,
                         Routed<&SimulatedBus::getQueueStatus, FT_INVALID_HANDLE>,
                         Routed<&SimulatedBus::write, FT_INVALID_HANDLE>,
                         Routed<&SimulatedBus::read, FT_INVALID_HANDLE>};
}

// ---------------------------------------------------------------- devices

SimulatedBus::DeviceId SimulatedBus::attach(const DeviceSetup& setup)
{
    // Ids only grow and are never reused. order_ gives the index FT_ListDevices uses, and nothing
    // rejects a duplicate serial; openEx then takes the first in that order.
    const DeviceId id = nextId_++;
    DeviceState& device = devices_[id];
    device.view.id = id;
    device.view.setup = setup;
    device.view.attached = true;
    order_.push_back(id);
    return id;
}

namespace {

SimulatedBus::DeviceSetup NamedSetup(SimulatedBus::Kind kind, const std::string& description, const std::string& serial)
{
    SimulatedBus::DeviceSetup setup;
    setup.kind = kind;
    setup.description = description;
    setup.serial = serial;
    return setup;
}

}  // namespace

SimulatedBus::DeviceId SimulatedBus::attachTextLamp(const std::string& description, const std::string& serial)
{
    return attach(NamedSetup(Kind::TextLamp, description, serial));
}

SimulatedBus::DeviceId SimulatedBus::attachBinaryLamp(const std::string& description, const std::string& serial)
{
    return attach(NamedSetup(Kind::BinaryLamp, description, serial));
}

SimulatedBus::DeviceId SimulatedBus::attachOther(const std::string& description, const std::string& serial)
{
    return attach(NamedSetup(Kind::Other, description, serial));
}

std::vector<SimulatedBus::DeviceId> SimulatedBus::attachChip(const DeviceSetup& chip, int ports)
{
    // Throws for a port count outside 1 to kMaxNamedPorts. Each port becomes its own device that
    // copies the chip's setup, with its description and serial made by PortDescription and
    // PortSerial.
    if (ports < 1 || ports > kMaxNamedPorts)
        throw std::invalid_argument("SimulatedBus::attachChip: a chip has 1 to 26 ports");
    std::vector<DeviceId> ids;
    for (int port = 0; port < ports; ++port) {
        DeviceSetup setup = chip;
        const char letter = PortLetter(port, ports);
        setup.description = PortDescription(chip.description, letter);
        setup.serial = PortSerial(chip.serial, letter);
        ids.push_back(attach(setup));
    }
    return ids;
}

void SimulatedBus::detach(DeviceId id)
{
    // state throws out_of_range for an unknown id. A pending countdown is cancelled even when the
    // device is already detached. Undelivered bytes and half-parsed commands are dropped, and
    // later list indices shift down by one. Handles stay in handles_ but become vanished, so calls
    // on them give FT_IO_ERROR.
    DeviceState& device = state(id);
    device.detachCountdown = -1;
    if (!device.view.attached)
        return;
    device.view.attached = false;
    device.inbound.clear();
    device.pendingLine.clear();
    device.expectCode = false;
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

void SimulatedBus::reattach(DeviceId id)
{
    // Bumping the generation keeps handles from before the detach vanished even now that the
    // device is back. The device rejoins at the end of order_, so its list index may change.
    DeviceState& device = state(id);
    if (device.view.attached)
        return;
    device.view.attached = true;
    ++device.generation;
    order_.push_back(id);
}

void SimulatedBus::detachAfterCalls(DeviceId id, int calls)
{
    // The countdown drops once per finished call of any function on any device. E.g. calls = 2
    // detaches the device just after the second call from now has finished, and that call itself
    // completes normally.
    if (calls <= 0)
        detach(id);
    else {
        state(id).detachCountdown = calls;
        countdownsPending_ = true;
    }
}

const SimulatedBus::Device& SimulatedBus::device(DeviceId id) const
{
    return state(id).view;
}

SimulatedBus::DeviceFaults& SimulatedBus::faults(DeviceId id)
{
    return state(id).view.faults;
}

void SimulatedBus::setVersionReply(DeviceId id, const std::string& reply)
{
    state(id).view.setup.versionReply = reply;
}

std::vector<SimulatedBus::DeviceId> SimulatedBus::attachedDevices() const
{
    return order_;
}

bool SimulatedBus::isOpen(DeviceId id) const
{
    // Counts vanished handles too, unlike the check in openEx that refuses a second open.
    return std::any_of(handles_.begin(), handles_.end(),
                       [id](const auto& entry) { return entry.second.device == id; });
}

std::size_t SimulatedBus::openHandleCount() const
{
    return handles_.size();
}

// The bytes arrive at the current virtual time, so the next read sees them. A detached device
// sends nothing.
void SimulatedBus::deviceSends(DeviceId id, const std::string& bytes)
{
    DeviceState& device = state(id);
    if (device.view.attached)
        answer(device, bytes, now_ms_);
}

// Kept even while detached, and delivered at the next successful open, after that open's flush, so
// the flush cannot discard them.
void SimulatedBus::waitingAtNextOpen(DeviceId id, const std::string& bytes)
{
    state(id).waitingInChip += bytes;
}

SimulatedBus::DeviceState& SimulatedBus::state(DeviceId id)
{
    // Reuses the const lookup, so both versions throw the same way for an unknown id.
    return const_cast<DeviceState&>(std::as_const(*this).state(id));
}

const SimulatedBus::DeviceState& SimulatedBus::state(DeviceId id) const
{
    const auto it = devices_.find(id);
    if (it == devices_.end())
        throw std::out_of_range("no simulated device " + std::to_string(id));
    return it->second;
}

// ---------------------------------------------------------------- faults

void SimulatedBus::addFault(const FaultRule& rule)
{
    // Rules are checked in the order they were added; on each call the first matching rule with
    // strikes left decides the status.
    faults_.push_back(rule);
}

// times > 0 strikes that many times, a negative value never counts down and strikes on every
// matching call, and 0 never strikes and is removed at the next call.
void SimulatedBus::failNext(const std::string& function, FT_STATUS status, int times)
{
    FaultRule rule;
    rule.function = function;
    rule.times = times;
    rule.status = status;
    addFault(rule);
}

// An empty function name matches every call. E.g. callsFromNow = 2 lets the next two calls pass
// and strikes the third.
void SimulatedBus::failCallAt(std::size_t callsFromNow, FT_STATUS status)
{
    FaultRule rule;
    rule.skip = static_cast<int>(callsFromNow);
    rule.status = status;
    addFault(rule);
}

// Matches only FT_ListDevices with flags exactly FT_LIST_NUMBER_ONLY; a set leavesCount is written
// to the caller's count even though the status is an error.
void SimulatedBus::failCount(FT_STATUS status, std::optional<uint32_t> leavesCount, int times)
{
    FaultRule rule;
    rule.function = "FT_ListDevices";
    rule.listFlags = FT_LIST_NUMBER_ONLY;
    rule.times = times;
    rule.status = status;
    rule.reportedCount = leavesCount;
    addFault(rule);
}

// Per-device faults are reset as well as the rules.
void SimulatedBus::clearFaults()
{
    faults_.clear();
    for (auto& entry : devices_)
        entry.second.view.faults = DeviceFaults{};
}

// Returns a copy of the rule that struck, taken before its times were decremented, with
// call.status already set; the caller still has to call finish. E.g. rule A (FT_Write, times 1)
// and rule B (FT_Write, skip 1): the first write is struck by A while B's skip drops to 0, and the
// second write is struck by B.
std::optional<SimulatedBus::FaultRule> SimulatedBus::injectFault(Call& call, uint32_t* count)
{
    std::optional<FaultRule> struck;
    for (FaultRule& rule : faults_) {
        if (!rule.function.empty() && rule.function != call.function)
            continue;
        if (rule.listFlags != 0 && rule.listFlags != call.flags)
            continue;
        // Every matching rule counts the call against its skip, also when an
        // earlier rule has already struck.
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times == 0 || struck)
            continue;
        struck = rule;
        if (rule.times > 0)
            --rule.times;
    }
    // Spent rules are removed only after the scan, so every matching rule saw this call first.
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(), [](const FaultRule& rule) { return rule.times == 0; }),
                  faults_.end());
    if (struck) {
        call.status = struck->status;
        // The count is written only when the caller passed one in, so a rule's reportedCount is
        // ignored for functions that have no count.
        if (count && struck->reportedCount) {
            *count = *struck->reportedCount;
            call.transferred = *struck->reportedCount;
        }
    }
    return struck;
}

// ---------------------------------------------------------------- call record

std::vector<std::string> SimulatedBus::callNames() const
{
    // Empty while records are off, because finish then stores nothing.
    std::vector<std::string> names;
    for (const Call& call : calls_)
        names.push_back(call.function);
    return names;
}

std::vector<std::string> SimulatedBus::callTexts() const
{
    std::vector<std::string> texts;
    for (const Call& call : calls_)
        texts.push_back(call.text());
    return texts;
}

// Turning records off also frees what had been recorded, so a long demo holds no history. Turning
// them back on starts from empty.
void SimulatedBus::setKeepRecords(bool keep)
{
    keepRecords_ = keep;
    if (keep)
        return;
    calls_.clear();
    calls_.shrink_to_fit();
    for (auto& entry : devices_) {
        Device& view = entry.second.view;
        view.history.clear();
        view.history.shrink_to_fit();
        view.received.clear();
        view.received.shrink_to_fit();
    }
}

FT_STATUS SimulatedBus::finish(Call& call, FT_STATUS status)
{
    call.status = status;
    return finish(call);
}

// Stores the call first, then counts down, so the call that ends a countdown is recorded before
// the device disappears.
FT_STATUS SimulatedBus::finish(Call& call)
{
    if (keepRecords_)
        calls_.push_back(call);
    // Only a bus with an unplug waiting looks at its devices, so that a call
    // costs the same however many devices are attached.
    if (countdownsPending_) {
        countdownsPending_ = false;
        for (auto& entry : devices_) {
            DeviceState& device = entry.second;
            // detach changes order_ and not devices_, so this loop over devices_ stays valid.
            // countdownsPending_ is rebuilt from the devices still counting.
            if (device.detachCountdown > 0 && --device.detachCountdown == 0)
                detach(entry.first);
            countdownsPending_ = countdownsPending_ || device.detachCountdown > 0;
        }
    }
    return call.status;
}

// ---------------------------------------------------------------- handles

SimulatedBus::OpenHandle* SimulatedBus::findHandle(FT_HANDLE handle)
{
    const auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return it == handles_.end() ? nullptr : &it->second;
}

// A handle is stale when its device is detached or has been reattached since the open, which shows
// as a different generation.
bool SimulatedBus::vanished(const OpenHandle& open) const
{
    const DeviceState& device = state(open.device);
    return !device.view.attached || device.generation != open.generation;
}

SimulatedBus::Call SimulatedBus::handleCall(const char* function, FT_HANDLE handle) const
{
    Call call;
    call.function = function;
    call.handle = handle;
    call.handleName = handleName(handle);
    return call;
}

// The order of checks sets the status: an injected fault first, even on a bad handle, then an
// unknown handle, then invalid arguments, then a vanished device. On null the status is already in
// call.
SimulatedBus::OpenHandle* SimulatedBus::admit(Call& call, uint32_t* count, bool argumentsValid)
{
    if (injectFault(call, count))
        return nullptr;
    OpenHandle* open = findHandle(call.handle);
    if (!open)
        call.status = FT_INVALID_HANDLE;
    else if (!argumentsValid)
        call.status = FT_INVALID_PARAMETER;
    else if (vanished(*open))
        call.status = FT_IO_ERROR;
    else
        return open;
    return nullptr;
}

// Tokens below nextHandle_ are shown as h1, h2 and so on (base + 3 gives "h3"), including handles
// that have been closed. Anything else prints as "h?".
std::string SimulatedBus::handleName(FT_HANDLE handle) const
{
    if (!handle)
        return "NULL";
    const uintptr_t token = reinterpret_cast<uintptr_t>(handle);
    if (token > kHandleBase && token < kHandleBase + nextHandle_)
        return "h" + std::to_string(token - kHandleBase);
    return "h?";
}

// ---------------------------------------------------------------- the nine functions

FT_STATUS SimulatedBus::listDevices(void* arg1, void* arg2, uint32_t flags)
{
    Call call;
    call.function = "FT_ListDevices";
    call.arg1 = arg1;
    call.arg2 = arg2;
    call.flags = flags;
    const bool byIndex = (flags & FT_LIST_BY_INDEX) != 0;
    if (byIndex)
        call.index = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg1)));

    // Only a count-only listing passes a count to the fault rules, so failCount's reportedCount
    // reaches the caller only there.
    uint32_t* count = flags == FT_LIST_NUMBER_ONLY ? static_cast<uint32_t*>(arg1) : nullptr;
    if (const auto fault = injectFault(call, count)) {
        // A fault can still leave text in the buffer: it is cut to one byte short of
        // kListText_bytes and always ends in a terminator.
        if (byIndex && arg2 && fault->leavesText) {
            const std::string& text = *fault->leavesText;
            const std::size_t length = std::min(text.size(), kListText_bytes - 1);
            std::memcpy(arg2, text.data(), length);
            static_cast<char*>(arg2)[length] = '\0';
            call.data.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
            call.data.push_back(0);
        }
        return finish(call);
    }

    if (flags == FT_LIST_NUMBER_ONLY) {
        if (!count)
            return finish(call, FT_INVALID_PARAMETER);
        call.transferred = static_cast<uint32_t>(order_.size());
        *count = call.transferred;
        return finish(call, FT_OK);
    }

    // Only these two exact flag combinations list anything; any extra bit gives
    // FT_INVALID_PARAMETER.
    const bool bySerial = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    const bool byDescription = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    if ((!bySerial && !byDescription) || !arg2)
        return finish(call, FT_INVALID_PARAMETER);
    const uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg1));
    if (index >= order_.size())
        return finish(call, FT_DEVICE_NOT_FOUND);
    const Device& device = state(order_[index]).view;
    if ((bySerial && device.faults.serialReadFails) || (byDescription && device.faults.descriptionReadFails))
        return finish(call, FT_IO_ERROR);
    const std::string& text = bySerial ? device.setup.serial : device.setup.description;
    // A text of kListText_bytes or more fills the buffer with no terminating zero; a shorter one
    // is followed by a zero, which the record also keeps.
    const std::size_t length = std::min(text.size(), kListText_bytes);
    auto* out = static_cast<uint8_t*>(arg2);
    std::memcpy(out, text.data(), length);
    call.data.assign(out, out + length);
    if (length < kListText_bytes) {
        out[length] = 0;
        call.data.push_back(0);
    }
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::openEx(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    Call call;
    call.function = "FT_OpenEx";
    call.arg1 = arg;
    call.flags = flags;
    if (arg)
        call.openText = static_cast<const char*>(arg);
    call.handleName = "NULL";

    if (injectFault(call, nullptr))
        return finish(call);
    // An open needs a text, a place for the handle, and exactly one of the two open modes.
    if (!arg || !handle || (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION))
        return finish(call, FT_INVALID_PARAMETER);
    // An empty serial number is what the program holds before it has found a
    // lamp; it must never open some device that has none.
    const std::string& wanted = call.openText;
    // Takes the first match in attach order; an empty wanted text never matches, whatever the
    // devices hold.
    const auto match = std::find_if(order_.begin(), order_.end(), [&](DeviceId id) {
        const DeviceSetup& setup = state(id).view.setup;
        return !wanted.empty() && (flags == FT_OPEN_BY_SERIAL_NUMBER ? setup.serial : setup.description) == wanted;
    });
    if (match == order_.end())
        return finish(call, FT_DEVICE_NOT_FOUND);
    DeviceState& device = state(*match);
    // Stale handles do not block an open, so a reattached device can be opened again while the old
    // handle is still in handles_.
    const bool alreadyOpen = std::any_of(handles_.begin(), handles_.end(), [&](const auto& entry) {
        return entry.second.device == *match && !vanished(entry.second);
    });
    if (device.view.faults.openFails || alreadyOpen)
        return finish(call, FT_DEVICE_NOT_OPENED);

    // Opening a port discards what had arrived before, as a driver's flush does.
    const auto firstPending = std::find_if(device.inbound.begin(), device.inbound.end(),
                                           [this](const Arrival& arrival) { return arrival.at_ms > now_ms_; });
    if (device.view.setup.flushedAtOpen)
        device.inbound.erase(device.inbound.begin(), firstPending);

    // Tokens only grow until reset, so a closed handle's value is never handed out again.
    const uintptr_t token = kHandleBase + nextHandle_++;
    OpenHandle open{*match, device.generation, LineSettings{}};
    handles_.emplace(token, open);
    // Bytes waiting in the chip are queued before sentOnOpen, both at the current time and after
    // the flush, so a read sees them in that order.
    answer(device, device.waitingInChip, now_ms_);
    device.waitingInChip.clear();
    answer(device, device.view.setup.sentOnOpen, now_ms_);
    *handle = reinterpret_cast<FT_HANDLE>(token);
    call.handle = *handle;
    call.handleName = handleName(*handle);
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::close(FT_HANDLE handle)
{
    Call call = handleCall("FT_Close", handle);
    const bool faulted = injectFault(call, nullptr).has_value();
    if (OpenHandle* open = findHandle(handle)) {
        // A failing close returns before the erase, so the handle stays open and a later close can
        // succeed; an injected fault does not stop the erase below.
        int& failing = state(open->device).view.faults.failingCloses;
        if (failing > 0) {
            --failing;
            return finish(call, FT_IO_ERROR);
        }
    }
    // Like close(2), a close that reports an error still lets go of the device.
    const bool known = handles_.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
    // An injected status wins; otherwise an unknown handle gives FT_INVALID_HANDLE.
    return faulted ? finish(call) : finish(call, known ? FT_OK : FT_INVALID_HANDLE);
}

FT_STATUS SimulatedBus::setBaudRate(FT_HANDLE handle, uint32_t baud_bd)
{
    Call call = handleCall("FT_SetBaudRate", handle);
    call.baud_bd = baud_bd;
    OpenHandle* open = admit(call);
    if (!open)
        return finish(call);
    // Zero is checked only after admit, so on a stale handle a zero baud rate reports FT_IO_ERROR
    // first.
    if (baud_bd == 0)
        return finish(call, FT_INVALID_PARAMETER);
    open->line.baud_bd = baud_bd;
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::setDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                               uint8_t parity)
{
    Call call = handleCall("FT_SetDataCharacteristics", handle);
    call.wordLength = wordLength;
    call.stopBits = stopBits;
    call.parity = parity;
    OpenHandle* open = admit(call);
    if (!open)
        return finish(call);
    // The values are stored unchecked; deliver later compares them against the lamp's settings.
    open->line.wordLength = wordLength;
    open->line.stopBits = stopBits;
    open->line.parity = parity;
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::setTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms)
{
    Call call = handleCall("FT_SetTimeouts", handle);
    call.readTimeout_ms = read_ms;
    call.writeTimeout_ms = write_ms;
    OpenHandle* open = admit(call);
    if (!open)
        return finish(call);
    // The read time-out bounds how far read advances the virtual clock.
    open->readTimeout_ms = read_ms;
    open->writeTimeout_ms = write_ms;
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::getQueueStatus(FT_HANDLE handle, uint32_t* queued)
{
    Call call = handleCall("FT_GetQueueStatus", handle);
    // A null queued pointer gives FT_INVALID_PARAMETER. Only bytes whose arrival time has come are
    // counted.
    OpenHandle* open = admit(call, queued, queued != nullptr);
    if (!open)
        return finish(call);
    call.transferred = static_cast<uint32_t>(arrivedCount(state(open->device)));
    *queued = call.transferred;
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::write(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written)
{
    Call call = handleCall("FT_Write", handle);
    call.buffer = buffer;
    call.requested = count;
    // The bytes are copied before admit, so the record shows them even when the write fails.
    if (buffer) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        call.data.assign(bytes, bytes + count);
    }
    // A null buffer is accepted only for a count of 0.
    OpenHandle* open = admit(call, written, written && (buffer || count == 0));
    if (!open)
        return finish(call);
    DeviceState& device = state(open->device);
    if (device.view.faults.writeFails)
        return finish(call, FT_IO_ERROR);
    uint32_t delivered = count;
    // A one-shot short write: e.g. count 10 with a limit of 4 delivers the first 4 bytes, sets
    // *written to 4 and still reports FT_OK.
    if (device.view.faults.nextWriteDelivers_bytes) {
        delivered = std::min(count, *device.view.faults.nextWriteDelivers_bytes);
        device.view.faults.nextWriteDelivers_bytes.reset();
    }
    deliver(device, std::vector<uint8_t>(call.data.begin(), call.data.begin() + delivered), open->line);
    *written = delivered;
    call.transferred = delivered;
    return finish(call, FT_OK);
}

FT_STATUS SimulatedBus::read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    Call call = handleCall("FT_Read", handle);
    call.buffer = buffer;
    call.requested = count;
    OpenHandle* open = admit(call, read, read && (buffer || count == 0));
    if (!open)
        return finish(call);
    DeviceState& device = state(open->device);
    if (device.view.faults.readFails)
        return finish(call, FT_IO_ERROR);

    // E.g. now 100, time-out 50, bytes due at 120, 130 and 200. For count 2 the clock moves to 130
    // and both bytes are returned; for count 3 it moves to 150 and 2 bytes come back. A count of 0
    // never enters here, which keeps count - 1 in range.
    if (arrivedCount(device) < count) {
        // Wait, on the virtual clock, for the count-th byte or the time-out.
        uint64_t until_ms = now_ms_ + open->readTimeout_ms;
        if (device.inbound.size() >= count)
            until_ms = std::min(until_ms, device.inbound[count - 1].at_ms);
        // The clock never goes back, even when the byte found was due before now.
        now_ms_ = std::max(now_ms_, until_ms);
    }
    const std::size_t take = std::min<std::size_t>(arrivedCount(device), count);
    auto* out = static_cast<uint8_t*>(buffer);
    // The bytes already due are the front of the sorted queue, so popping from the front takes
    // exactly them.
    for (std::size_t i = 0; i < take; ++i) {
        out[i] = device.inbound.front().byte;
        call.data.push_back(out[i]);
        device.inbound.pop_front();
    }
    *read = static_cast<uint32_t>(take);
    call.transferred = *read;
    return finish(call, FT_OK);
}

// ---------------------------------------------------------------- device behaviour

std::size_t SimulatedBus::arrivedCount(const DeviceState& device) const
{
    // Scans the whole queue; because it is sorted, the bytes counted are its leading ones.
    return static_cast<std::size_t>(
        std::count_if(device.inbound.begin(), device.inbound.end(),
                      [this](const Arrival& arrival) { return arrival.at_ms <= now_ms_; }));
}

void SimulatedBus::answer(DeviceState& device, const std::string& bytes, uint64_t at_ms)
{
    for (const char c : bytes) {
        const Arrival arrival{at_ms, static_cast<uint8_t>(c)};
        // upper_bound places a byte after every byte due at the same time, so a multi-byte reply
        // keeps its order and comes after earlier replies.
        const auto place = std::upper_bound(device.inbound.begin(), device.inbound.end(), arrival,
                                            [](const Arrival& a, const Arrival& b) { return a.at_ms < b.at_ms; });
        device.inbound.insert(place, arrival);
    }
}

// Runs for every accepted command, even one that repeats the colour already shown.
void SimulatedBus::show(DeviceState& device, const Shown& colour)
{
    device.view.shown = colour;
    if (keepRecords_)
        device.view.history.push_back(colour);
    if (colourListener_)
        colourListener_(device.view, colour);
}

void SimulatedBus::deliver(DeviceState& device, const std::vector<uint8_t>& bytes, const LineSettings& line)
{
    // The reception is recorded even when the line settings make the lamp ignore it.
    if (keepRecords_)
        device.view.received.push_back(Reception{bytes, line});
    switch (device.view.setup.kind) {
    case Kind::TextLamp:
        // Bytes sent with the wrong settings are ignored and also discard the partial line.
        if (line != lampLine(kTextLampBaud_bd)) {
            device.pendingLine.clear();
            return;
        }
        for (const uint8_t byte : bytes) {
            if (byte == '\n') {
                const std::string complete = device.pendingLine;
                device.pendingLine.clear();
                textLampLine(device, complete);
            } else if (device.pendingLine.size() >= kLongestLine_bytes) {
                device.pendingLine.clear();
            } else {
                device.pendingLine += static_cast<char>(byte);
            }
        }
        return;
    case Kind::BinaryLamp:
        if (line != lampLine(kBinaryLampBaud_bd)) {
            device.expectCode = false;
            return;
        }
        for (const uint8_t byte : bytes) {
            // FF FF stays armed, so the byte after the last FF is taken as the code.
            if (byte == kBinaryCommandStart) {
                device.expectCode = true;
                continue;
            }
            if (!device.expectCode)
                continue;
            device.expectCode = false;
            // A code missing from the table is ignored silently, with no colour shown; a byte
            // below 64 gives a negative code.
            if (const Colour* colour = colourForCode(byte - kBinaryCodeOffset))
                show(device, Shown{colour->red, colour->green, colour->blue, colour->code});
        }
        return;
    case Kind::Other:
        return;
    }
}

void SimulatedBus::textLampLine(DeviceState& device, const std::string& line)
{
    // A command has to end in CR LF. The LF has already been removed, so a line without a trailing
    // CR is ignored.
    if (line.empty() || line.back() != '\r')
        return;
    const std::string command = line.substr(0, line.size() - 1);
    // Every reply arrives replyDelay_ms after the command on the virtual clock.
    const uint64_t replyAt_ms = now_ms_ + device.view.setup.replyDelay_ms;
    if (command == "VER") {
        answer(device, device.view.setup.versionReply, replyAt_ms);
        return;
    }
    // Apart from VER, only "C" followed by six uppercase hex digits is a command; anything else
    // gets no reply.
    if (command.size() != 7 || command[0] != 'C')
        return;
    uint8_t component[3];
    for (int i = 0; i < 3; ++i) {
        uint8_t high, low;
        if (!UpperHexDigit(command[1 + 2 * i], high) || !UpperHexDigit(command[2 + 2 * i], low))
            return;
        // E.g. "C00EC00" gives components 0x00, 0xEC and 0x00.
        component[i] = static_cast<uint8_t>(high * 16 + low);
    }
    const Colour* known = colourForRgb(component[0], component[1], component[2]);
    // Any valid RGB is shown, with its table code when the colour matches an entry exactly and
    // code 0 otherwise.
    show(device, Shown{component[0], component[1], component[2], known ? known->code : 0});
    answer(device, device.view.setup.colourReply, replyAt_ms);
}
