#include "lamp/LampExchange.h"

#include "lamp/D2XXUnit.h"
#include "lamp/LampColours.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t kBinaryBaud_bd = 9600;
constexpr uint32_t kTextBaud_bd = 115200;
constexpr uint32_t kTextReadTimeout_ms = 100;
constexpr uint32_t kTextWriteTimeout_ms = 100;
constexpr uint32_t kReplyWait_ms = 200;
constexpr int32_t kReplyRead_bytes = 20;

constexpr std::array<std::array<uint8_t, 3>, 13> RgbByCode()
{
    std::array<std::array<uint8_t, 3>, 13> rgb{};  // entry 0: no code 0
    for (const LampColour& colour : kLampColours)
        rgb[static_cast<std::size_t>(colour.code)] = {colour.red, colour.green, colour.blue};
    return rgb;
}

}  // namespace

const std::array<std::array<uint8_t, 3>, 13> ColourRGB = RgbByCode();

namespace {

std::function<void(uint32_t)>& SleepOverride()
{
    static std::function<void(uint32_t)> sleep;
    return sleep;
}

/// Both protocols frame their bytes alike: 8 data bits, 2 stop bits, no parity.
FT_STATUS SetLampFraming()
{
    D2XXUnit::CurrentWordLength = FT_BITS_8;
    D2XXUnit::CurrentStopBits = FT_STOP_BITS_2;
    D2XXUnit::CurrentParity = FT_PARITY_NONE;
    return D2XXUnit::SetFTDeviceDataCharacteristics();
}

}  // namespace

void Sleep(uint32_t duration_ms)
{
    if (SleepOverride())
        SleepOverride()(duration_ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
}

void SetSleepFunction(std::function<void(uint32_t)> sleep)
{
    SleepOverride() = std::move(sleep);
}

std::string ColourCommandText(int32_t code)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    const auto& rgb = ColourRGB[(code >= 1 && code <= 12) ? code : kColourOff];
    std::string command("C");
    for (uint8_t component : rgb) {
        command += kHexDigits[component >> 4];
        command += kHexDigits[component & 0x0F];
    }
    return command;
}

namespace {

/// Reads and drops what waits in the receive queue of the open device.
/// @param withoutCount where the queue cannot tell its size, read what waits
///        anyway (the read returns after its time-out)
/// @return whether bytes that waited may be left
bool LeavesStaleBytes(bool withoutCount)
{
    // A tty that cannot tell its queue is read as before outside a probe:
    // waiting on it with a read would cost every colour the read time-out.
    if (D2XXUnit::GetFTDeviceQueueStatus() != FT_OK) {
        if (!withoutCount)
            return false;
        D2XXUnit::ReadFTDevice(static_cast<int32_t>(D2XXUnit::kTransferBuffer_bytes));
        return D2XXUnit::LastTransferStatus != FT_OK;
    }
    const uint32_t waiting = D2XXUnit::QueueBytes;
    if (waiting == 0)
        return false;
    // More than the buffer holds is no lamp's talk.
    if (waiting > D2XXUnit::kTransferBuffer_bytes)
        return true;
    const int32_t wanted = static_cast<int32_t>(waiting);
    return D2XXUnit::ReadFTDevice(wanted) != wanted || D2XXUnit::LastTransferStatus != FT_OK;
}

CloseOutcome CloseExchange()
{
    CloseOutcome outcome;
    outcome.handle = D2XXUnit::DeviceHandle;
    outcome.status = D2XXUnit::CloseFTDevice();
    return outcome;
}

/// Writes the first @p count bytes of the transmit buffer.
WriteOutcome WriteOut(int32_t count)
{
    WriteOutcome outcome;
    outcome.attempted = true;
    outcome.requested = count;
    outcome.written = D2XXUnit::WriteFTDevice(count);
    outcome.status = D2XXUnit::LastTransferStatus;
    return outcome;
}

}  // namespace

namespace {

/// Opens the lamp @p serial and sets its line for one protocol; the time-outs
/// only where the exchange reads.
/// @return whether the lamp opened
bool OpenLamp(const std::string& serial, uint32_t baud_bd, bool readsReply, ExchangeResult& result)
{
    if (D2XXUnit::Open_USB_Device_By_Serial_Number(serial) != FT_OK)
        return false;
    result.opened = true;
    // Only the open decides whether the exchange takes place; the other
    // statuses tell whether what came back (or did not) is an answer.
    D2XXUnit::CurrentBaudRate = baud_bd;
    const bool baudSet = D2XXUnit::SetFTDeviceBaudRate() == FT_OK;
    // The time-outs govern reading only: they decide no delivery.
    if (readsReply)
        D2XXUnit::SetFTDeviceTimeouts(kTextReadTimeout_ms, kTextWriteTimeout_ms);
    const bool framingSet = SetLampFraming() == FT_OK;
    result.lineSet = baudSet && framingSet;
    return true;
}

}  // namespace

TextExchangeResult TextExchange(const std::string& serial, const std::string& command, bool endFragmentFirst,
                                bool probe)
{
    TextExchangeResult result;
    if (!OpenLamp(serial, kTextBaud_bd, true, result))
        return result;
    result.staleLeft = LeavesStaleBytes(probe);

    const std::size_t prefix = endFragmentFirst ? 2 : 0;
    const auto length = static_cast<int32_t>(
        std::min(command.size(), static_cast<std::size_t>(D2XXUnit::kTransferBuffer_bytes) - 2 - prefix));
    unsigned char* out = D2XXUnit::OutBuffer;
    if (endFragmentFirst) {
        *out++ = 0x0D;
        *out++ = 0x0A;
    }
    std::copy_n(command.data(), length, out);
    out[length] = 0x0D;
    out[length + 1] = 0x0A;
    result.write = WriteOut(static_cast<int32_t>(prefix) + length + 2);

    Sleep(kReplyWait_ms);
    D2XXUnit::GetFTDeviceQueueStatus();
    result.received = std::clamp(D2XXUnit::ReadFTDevice(kReplyRead_bytes), 0, kReplyRead_bytes);
    result.readOk = D2XXUnit::LastTransferStatus == FT_OK;
    for (int32_t i = 0; i < result.received; ++i) {
        const unsigned char byte = D2XXUnit::InBuffer[i];
        if (byte != 0x0D && byte != 0x0A)
            result.reply += static_cast<char>(byte);
    }
    result.close = CloseExchange();
    return result;
}

bool Delivered(const ExchangeResult& result)
{
    return result.opened && result.lineSet && result.write.whole();
}

BinaryExchangeResult BinaryExchange(const std::string& serial, int32_t code)
{
    BinaryExchangeResult result;
    if (!OpenLamp(serial, kBinaryBaud_bd, false, result))
        return result;
    D2XXUnit::OutBuffer[0] = 0xFF;
    D2XXUnit::OutBuffer[1] = static_cast<unsigned char>((code + 64) & 0xFF);
    result.write = WriteOut(2);
    result.close = CloseExchange();
    return result;
}

bool IsVersionReply(const std::string& reply)
{
    return std::any_of(reply.begin(), reply.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E;
    });
}

LampProtocol ProtocolFromProbe(const TextExchangeResult& probe)
{
    if (!probe.opened || probe.staleLeft)
        return LampProtocol::Unknown;
    if (IsVersionReply(probe.reply))
        return LampProtocol::Text;
    return Delivered(probe) && probe.readOk ? LampProtocol::Binary : LampProtocol::Unknown;
}
