// Fuzzes the lamp link: the window's discovery passes and colour sends over a
// device library whose every answer comes from the input: statuses, device
// counts, descriptions and serial numbers of 0 to 80 bytes (64 and more fill
// the buffer without a terminating zero), reply bytes, byte counts, and a list
// that changes between any two calls.  Every pass is checked against a small
// model of the discovery rules run over the same answers, and every send
// against the rules of the protocols: only the lamp of the pass is opened, never
// by an empty serial number, nothing stays open, a probe sets the protocol
// exactly as far as it was heard (bytes back: text; silence on a line that was
// set, written whole and read: binary; otherwise unknown), and only well-formed
// commands go out.

#include "FuzzWindow.h"
#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/LampLink.h"
#include "lamp/WindowLinkHost.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// The lamp link's state, to read.
const LampLinkState& Link()
{
    return TheLampLink().state();
}

/// The input, read a byte at a time; zeros once it is used up.
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool empty() const { return at >= size; }
    std::string bytes(size_t count)
    {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += static_cast<char>(byte());
        return text;
    }
};

Input input;

/// One answer of a listing call, as the discovery sees it.
struct Listing {
    enum Kind { Count, Description, Serial } kind;
    int32_t index = 0;
    FT_STATUS status = FT_OK;
    uint32_t count = 0;
    std::string text;  ///< what the call layer makes of the buffer: at most 49 bytes
    bool cut = false;  ///< the library's text was longer than 49 bytes
};

std::vector<Listing> listings;

/// One call on an open device, as the library answered it.
struct DeviceCall {
    std::string function;
    FT_STATUS status = FT_OK;
    uint32_t count = 0;  ///< FT_Write, FT_Read: the count the library reported; FT_GetQueueStatus: bytes waiting
    std::string bytes;   ///< FT_Write: the bytes; FT_Read: the bytes it stored
};
std::vector<DeviceCall> deviceCalls;
/// What the library has stored in the receive buffer's first 20 bytes so far.
std::string receiveBuffer(20, '\0');
std::vector<std::string> writes;  ///< every FT_Write's bytes
std::vector<std::string> openedSerials;
int openHandles = 0;
bool calledAfterFailedOpen = false;
bool deviceOpen = false;

FT_STATUS Status()
{
    const uint8_t b = input.byte();
    return b < 224 ? FT_OK : static_cast<FT_STATUS>(1 + b % 7);
}

std::string Text()
{
    static const char* const kTexts[] = {
        "Pavo-Trine", "TTL232R", "ZR0123456789V123456789", "FT232R USB UART", "", "L1", "L2", "pavo-trine",
    };
    const uint8_t b = input.byte();
    if (b < 128)
        return kTexts[b % 8];
    if (b < 160)
        return std::string(49 + b % 4, 'S');  // 49 to 52 bytes
    return input.bytes(input.byte() % 81);
}

FT_STATUS ListDevices(void* arg1, void* arg2, uint32_t flags)
{
    Listing listing{};
    listing.status = Status();
    if (flags == FT_LIST_NUMBER_ONLY) {
        listing.kind = Listing::Count;
        const uint8_t b = input.byte();
        listing.count = b < 200 ? b % 5 : (b < 230 ? 4294967295u - b % 3 : 127u + b % 5);
        *static_cast<uint32_t*>(arg1) = listing.count;
        listings.push_back(listing);
        return listing.status;
    }
    Check(arg2 != nullptr);
    listing.kind = (flags & FT_OPEN_BY_DESCRIPTION) ? Listing::Description : Listing::Serial;
    listing.index = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg1));
    Check(listing.index >= 0 && listing.index < int32_t(kMaxExaminedDevices));
    const std::string text = Text();
    // A listing writes at most 64 bytes, with no terminator when it fills them;
    // a failing one may leave text behind too.
    const size_t length = std::min(text.size(), kListText_bytes);
    std::memcpy(arg2, text.data(), length);
    if (length < kListText_bytes)
        static_cast<char*>(arg2)[length] = '\0';
    const size_t shown = std::min(std::strlen(text.c_str()), kListText_bytes);
    listing.text = text.substr(0, std::min(shown, D2XXUnit::kDeviceStringMax_chars));
    listing.cut = shown > D2XXUnit::kDeviceStringMax_chars;
    listings.push_back(listing);
    return listing.status;
}

FT_STATUS OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    Check(flags == FT_OPEN_BY_SERIAL_NUMBER && !deviceOpen);
    openedSerials.emplace_back(static_cast<const char*>(arg));
    const FT_STATUS status = Status();
    deviceCalls.push_back({"FT_OpenEx", status, 0, {}});
    if (status == FT_OK) {
        *handle = reinterpret_cast<FT_HANDLE>(uintptr_t(0x1000));
        deviceOpen = true;
        ++openHandles;
    }
    return status;
}

FT_STATUS OnDevice(FT_HANDLE handle, const char* function)
{
    if (!deviceOpen)
        calledAfterFailedOpen = true;
    Check(handle == reinterpret_cast<FT_HANDLE>(uintptr_t(0x1000)));
    const FT_STATUS status = Status();
    deviceCalls.push_back({function, status, 0, {}});
    return status;
}

FT_STATUS Close(FT_HANDLE handle)
{
    // The link closes again a handle whose close reported a failure; this
    // library had let go of it then, so it no longer knows the handle.
    if (!deviceOpen) {
        Check(handle == reinterpret_cast<FT_HANDLE>(uintptr_t(0x1000)));
        return FT_INVALID_HANDLE;
    }
    const FT_STATUS status = OnDevice(handle, "FT_Close");
    // Like close(2), a close that reports an error still lets go of the device.
    deviceOpen = false;
    --openHandles;
    return status;
}

FT_STATUS SetBaudRate(FT_HANDLE handle, uint32_t baud_bd)
{
    Check(baud_bd == 9600 || baud_bd == 115200);
    return OnDevice(handle, "FT_SetBaudRate");
}

FT_STATUS SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    Check(wordLength == 8 && stopBits == 2 && parity == 0);
    return OnDevice(handle, "FT_SetDataCharacteristics");
}

FT_STATUS SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms)
{
    Check(read_ms == 100 && write_ms == 100);
    return OnDevice(handle, "FT_SetTimeouts");
}

FT_STATUS GetQueueStatus(FT_HANDLE handle, uint32_t* queued)
{
    *queued = input.byte();
    const FT_STATUS status = OnDevice(handle, "FT_GetQueueStatus");
    deviceCalls.back().count = *queued;
    return status;
}

FT_STATUS Write(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written)
{
    Check(count <= 11);  // a colour line, CR LF ahead of it where a fragment waits
    writes.emplace_back(static_cast<const char*>(buffer), count);
    const FT_STATUS status = OnDevice(handle, "FT_Write");
    *written = input.byte() < 240 ? count : input.byte();
    deviceCalls.back().count = *written;
    deviceCalls.back().bytes = writes.back();
    return status;
}

FT_STATUS Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    // The reply (20 bytes), or before the command what waits: as many bytes as
    // the queue said, or where it could not say, as many as the buffer holds.
    Check(count >= 1 && count <= 32768);
    const FT_STATUS status = OnDevice(handle, "FT_Read");
    const std::string reply = input.bytes(input.byte() % 24);
    const size_t length = std::min<size_t>(reply.size(), count);
    std::memcpy(buffer, reply.data(), length);
    receiveBuffer.replace(0, length, reply, 0, length);
    // A library may misreport the count; the program must not trust it.
    *read = input.byte() < 240 ? static_cast<uint32_t>(length) : input.byte();
    deviceCalls.back().count = *read;
    deviceCalls.back().bytes = receiveBuffer;
    return status;
}

/// What a pass over these listings must find, by the discovery rules.
struct Expected {
    bool found = false;
    LampRule rule = LampRule::None;
    std::string serial;
    int32_t index = -1;
};

Expected ModelPass(const std::vector<Listing>& calls)
{
    Expected expected;
    size_t at = 0;
    auto next = [&](Listing::Kind kind, int32_t index) -> const Listing& {
        Check(at < calls.size() && calls[at].kind == kind && calls[at].index == index);
        return calls[at++];
    };
    const Listing& count = next(Listing::Count, 0);
    uint32_t devices = count.status == FT_OK ? std::min(count.count, 127u) : 0;
    for (const LampRule rule : {LampRule::Name, LampRule::Cable}) {
        for (uint32_t i = 0; i < devices; ++i) {
            const Listing& description = next(Listing::Description, int32_t(i));
            if (description.status == FT_DEVICE_NOT_FOUND) {
                devices = i;
                break;
            }
            if (description.status != FT_OK || LampRuleOf(description.text) != rule)
                continue;
            const Listing& serial = next(Listing::Serial, int32_t(i));
            if (serial.status != FT_OK || serial.text.empty() || serial.cut)
                continue;
            const Listing& again = next(Listing::Description, int32_t(i));
            if (again.status != FT_OK || again.text != description.text)
                continue;
            expected = {true, rule, serial.text, int32_t(i)};
        }
        if (expected.found)
            break;
    }
    // A lamp whose serial number another device carries, or may carry since
    // it cannot be read, is no lamp.
    if (expected.found) {
        bool shared = false;
        for (uint32_t i = 0; i < devices; ++i) {
            if (int32_t(i) == expected.index)
                continue;
            const Listing& serial = next(Listing::Serial, int32_t(i));
            shared = shared || serial.status != FT_OK || (!serial.cut && serial.text == expected.serial);
        }
        expected.found = !shared;
    }
    Check(at == calls.size());
    return expected;
}

/// @p bytes without the CR LF that ends a fragment ahead of a line.
std::string WithoutFragmentEnd(const std::string& bytes)
{
    return bytes.size() > 2 && bytes.compare(0, 2, "\r\n") == 0 ? bytes.substr(2) : bytes;
}

bool IsColourLine(const std::string& written)
{
    const std::string bytes = WithoutFragmentEnd(written);
    if (bytes.size() != 9 || bytes[0] != 'C' || bytes.compare(7, 2, "\r\n") != 0)
        return false;
    return std::all_of(bytes.begin() + 1, bytes.begin() + 7,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

/// The protocol that the "VER" exchange starting at deviceCalls[@p at] shows,
/// and sets @p at past it.
LampProtocol ModelProbe(size_t& at)
{
    Check(deviceCalls[at].function == "FT_OpenEx");
    if (deviceCalls[at++].status != FT_OK)
        return LampProtocol::Unknown;
    bool lineSet = true;
    bool wholeWrite = false;
    bool readOk = false;
    bool written = false;
    bool queueToldSize = false;
    uint32_t waiting = 0;
    bool staleLeft = false;
    std::string reply;
    for (; at < deviceCalls.size(); ++at) {
        const DeviceCall& call = deviceCalls[at];
        // Before the command: what waits is read away, and a probe that could
        // not read it all tells nothing.
        if (!written && call.function == "FT_GetQueueStatus") {
            queueToldSize = call.status == FT_OK;
            waiting = call.count;
            continue;
        }
        if (!written && call.function == "FT_Read") {
            staleLeft = call.status != FT_OK || (queueToldSize && call.count != waiting);
            continue;
        }
        // The time-outs govern reading only; they decide no delivery.
        if (call.function == "FT_SetBaudRate" || call.function == "FT_SetDataCharacteristics")
            lineSet = lineSet && call.status == FT_OK;
        if (call.function == "FT_Write") {
            written = true;
            wholeWrite = call.status == FT_OK && call.count == call.bytes.size();
        }
        if (call.function == "FT_Read") {
            readOk = call.status == FT_OK;
            const size_t received = call.status == FT_OK ? std::min<uint32_t>(call.count, 20) : 0;
            for (size_t i = 0; i < received; ++i)
                if (call.bytes[i] != '\r' && call.bytes[i] != '\n')
                    reply += call.bytes[i];
        }
        if (call.function == "FT_Close") {
            ++at;
            break;
        }
    }
    if (staleLeft)
        return LampProtocol::Unknown;
    // Only a printable character makes a version reply.
    if (std::any_of(reply.begin(), reply.end(), [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) <= 0x7E; }))
        return LampProtocol::Text;
    return lineSet && wholeWrite && readOk ? LampProtocol::Binary : LampProtocol::Unknown;
}

TForm1* form = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    form = &StartFuzzWindow((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ResetModuleState();
    DeviceLibrary library;
    library.name = "fuzzed";
    library.FT_ListDevices = ListDevices;
    library.FT_OpenEx = OpenEx;
    library.FT_Close = Close;
    library.FT_SetBaudRate = SetBaudRate;
    library.FT_SetDataCharacteristics = SetDataCharacteristics;
    library.FT_SetTimeouts = SetTimeouts;
    library.FT_GetQueueStatus = GetQueueStatus;
    library.FT_Write = Write;
    library.FT_Read = Read;
    Check(UseDeviceLibrary(library));
    SetSleepFunction([](uint32_t) {});
    input = Input{data, size, 0};
    openHandles = 0;
    deviceOpen = false;
    receiveBuffer.assign(20, '\0');
    calledAfterFailedOpen = false;
    form->Timer2->SetEnabled(true);

    // Serial numbers the discovery has ever taken for the lamp.
    std::vector<std::string> lampSerials{""};
    for (int step = 0; step < 8 && !input.empty(); ++step) {
        const uint8_t op = input.byte();
        const std::string serialBefore = Link().serial;
        const LampProtocol protocolBefore = Link().protocol;
        listings.clear();
        writes.clear();
        openedSerials.clear();
        deviceCalls.clear();
        if (op < 96) {
            form->DetectLamp();
        } else {
            const int32_t code = op % 14;  // 0 to 13: the colours, and codes outside them
            form->SetLampColour(code == 13 ? 99 : code);
        }

        // The pass: the first listings, up to the first open.
        Check(!listings.empty());
        const Expected expected = ModelPass(listings);
        Check(Link().found == expected.found);
        if (expected.found) {
            Check(Link().serial == expected.serial);
            lampSerials.push_back(Link().serial);
        } else {
            Check(Link().serial == serialBefore);
        }
        if (op < 96) {
            Check(openedSerials.empty() && writes.empty());
            if (!expected.found)
                Check(Link().protocol == LampProtocol::Unknown);
            else if (expected.rule == LampRule::Cable)
                Check(Link().protocol == LampProtocol::Binary);
            else if (expected.serial != serialBefore)
                Check(Link().protocol == LampProtocol::Unknown);
            else
                Check(Link().protocol == protocolBefore);
        }

        // Only a serial number the discovery took is ever opened, nothing stays
        // open, and only the open decides whether an exchange goes on.
        for (const std::string& serial : openedSerials)
            Check(Link().found && !serial.empty() && serial == Link().serial &&
                  std::find(lampSerials.begin(), lampSerials.end(), serial) != lampSerials.end());

        // A probe decides the protocol exactly as far as it was heard; after
        // it, the colour goes out in that protocol or not at all.
        size_t at = 0;
        if (!deviceCalls.empty() && !writes.empty() && WithoutFragmentEnd(writes.front()) == "VER\r\n") {
            const LampProtocol probed = ModelProbe(at);
            Check(Link().protocol == probed);
        }
        const bool binarySent = std::any_of(writes.begin(), writes.end(), [](const std::string& bytes) {
            return bytes.size() == 2 && uint8_t(bytes[0]) == 0xFF;
        });
        const bool colourSent = std::any_of(writes.begin(), writes.end(), IsColourLine);
        Check(!binarySent || Link().protocol == LampProtocol::Binary);
        Check(!colourSent || Link().protocol == LampProtocol::Text);
        Check(openHandles == 0 && !deviceOpen && !calledAfterFailedOpen);
        Check(form->Timer2->Enabled());
        const int item = form->ComboBox1->currentIndex();
        Check(Link().found ? (item >= 1 && item <= 3) : item == 0);

        // Only a probe, a colour line or a binary command goes out.
        for (const std::string& bytes : writes) {
            const bool binary = bytes.size() == 2 && uint8_t(bytes[0]) == 0xFF;
            Check(WithoutFragmentEnd(bytes) == "VER\r\n" || IsColourLine(bytes) || binary);
        }
    }
    return 0;
}
