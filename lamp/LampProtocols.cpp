// Lamp colour protocols: one colour code becomes bytes on the lamp's line, in
// the binary protocol (9600 baud) or the text protocol (115200 baud).

#include "app/Unit1.h"
#include "lamp/D2XXUnit.h"
#include "lamp/LampLink.h"

#include <algorithm>
#include <chrono>
#include <thread>

std::function<void(int32_t)> LampCallObserver;

const std::array<std::array<uint8_t, 3>, 13> ColourRGB = {{
    {0x00, 0x00, 0x00},  // no code 0
    {0xFF, 0x00, 0x00},  // 1 red
    {0x00, 0xEC, 0x00},  // 2 green
    {0x00, 0x00, 0xFF},  // 3 blue
    {0xFF, 0xFF, 0xFF},  // 4 white
    {0xFF, 0x58, 0x00},  // 5 orange
    {0x00, 0xFF, 0xEC},  // 6 turquoise
    {0x7C, 0x00, 0x9E},  // 7 violet
    {0xFF, 0xAF, 0x00},  // 8 yellow
    {0xFF, 0x5A, 0x8C},  // 9 pink
    {0xFF, 0x00, 0x86},  // 10 magenta
    {0x00, 0x00, 0x00},  // 11 off
    {0x28, 0x0B, 0x35},  // 12 indigo
}};

namespace {

constexpr int32_t kColourOff = 11;
constexpr uint32_t kBinaryBaud_bd = 9600;
constexpr uint32_t kTextBaud_bd = 115200;
constexpr uint32_t kTextReadTimeout_ms = 100;
constexpr uint32_t kTextWriteTimeout_ms = 100;
constexpr uint32_t kReplyWait_ms = 200;
constexpr int32_t kReplyRead_bytes = 20;

std::function<void(uint32_t)>& SleepOverride()
{
    static std::function<void(uint32_t)> sleep;
    return sleep;
}

/// Both protocols frame their bytes alike: 8 data bits, 2 stop bits, no parity.
void SetLampFraming()
{
    D2XXUnit::CurrentWordLength = FT_BITS_8;
    D2XXUnit::CurrentStopBits = FT_STOP_BITS_2;
    D2XXUnit::CurrentParity = FT_PARITY_NONE;
    D2XXUnit::SetFTDeviceDataCharacteristics();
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

QByteArray ColourCommand(int32_t code)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    const auto& rgb = ColourRGB[(code >= 1 && code <= 12) ? code : kColourOff];
    QByteArray command("C");
    for (uint8_t component : rgb) {
        command.append(kHexDigits[component >> 4]);
        command.append(kHexDigits[component & 0x0F]);
    }
    return command;
}

void TForm1::SetLampColour(int32_t code)
{
    if (LampCallObserver)
        LampCallObserver(code);

    DetectLamp();
    if (LampProtocol == 0)
        LampProtocol = LampTransaction("VER").isEmpty() ? 1 : 2;

    if (LampProtocol == 1) {
        if (D2XXUnit::Open_USB_Device_By_Serial_Number(LampSerial) != FT_OK)
            return;
        D2XXUnit::CurrentBaudRate = kBinaryBaud_bd;
        D2XXUnit::SetFTDeviceBaudRate();
        SetLampFraming();
        D2XXUnit::OutBuffer[0] = 0xFF;
        D2XXUnit::OutBuffer[1] = static_cast<unsigned char>((code + 64) & 0xFF);
        D2XXUnit::WriteFTDevice(2);
        D2XXUnit::CloseFTDevice();
    } else {
        LampTransaction(ColourCommand(code));
    }
}

void TForm1::LampOff()
{
    SetLampColour(kColourOff);
}

QByteArray TForm1::LampTransaction(const QByteArray& command)
{
    QByteArray reply;
    Timer2->SetEnabled(false);
    if (D2XXUnit::Open_USB_Device_By_Serial_Number(LampSerial) == FT_OK) {
        D2XXUnit::CurrentBaudRate = kTextBaud_bd;
        D2XXUnit::SetFTDeviceBaudRate();
        D2XXUnit::SetFTDeviceTimeouts(kTextReadTimeout_ms, kTextWriteTimeout_ms);
        SetLampFraming();

        const auto length = static_cast<int32_t>(
            std::min<qsizetype>(command.size(), static_cast<qsizetype>(D2XXUnit::kTransferBuffer_bytes) - 2));
        std::copy_n(command.constData(), length, D2XXUnit::OutBuffer);
        D2XXUnit::OutBuffer[length] = 0x0D;
        D2XXUnit::OutBuffer[length + 1] = 0x0A;
        D2XXUnit::WriteFTDevice(length + 2);

        Sleep(kReplyWait_ms);
        D2XXUnit::GetFTDeviceQueueStatus();
        const int32_t count = std::clamp(D2XXUnit::ReadFTDevice(kReplyRead_bytes), 0, kReplyRead_bytes);
        for (int32_t i = 0; i < count; ++i) {
            const unsigned char byte = D2XXUnit::InBuffer[i];
            if (byte != 0x0D && byte != 0x0A)
                reply.append(static_cast<char>(byte));
        }
        D2XXUnit::CloseFTDevice();
    }
    Timer2->SetEnabled(true);
    return reply;
}
