/*
 * Holds the USB call layer's module state and wraps each library function in one call through the
 * table that ActiveDeviceLibrary() returns. The listing calls share DeviceStringBuffer: the
 * library writes a text there, and only on success is it copied into DeviceString, cut to 49
 * characters, with DeviceStringCut set. Opening reuses the same buffer to carry the serial number
 * and writes DeviceHandle, which the configuration, queue, write and read calls then pass.
 * Transfers clamp their count to the buffer size and record the library's status in
 * LastTransferStatus.
 */
#include "lamp/D2XXUnit.h"

#include "lamp/DeviceLibrary.h"

#include <algorithm>
#include <cstring>

namespace D2XXUnit {

FT_HANDLE DeviceHandle = nullptr;
uint32_t CurrentBaudRate = 0;
uint8_t CurrentWordLength = 0;
uint8_t CurrentStopBits = 0;
uint8_t CurrentParity = 0;
uint32_t QueueBytes = 0;
unsigned char InBuffer[kTransferBuffer_bytes] = {};
unsigned char OutBuffer[kTransferBuffer_bytes] = {};
uint32_t DeviceCount = 0;
char DeviceStringBuffer[kDeviceStringBuffer_bytes] = {};
std::string DeviceString;
bool DeviceStringCut = false;
FT_STATUS LastTransferStatus = FT_OK;

static_assert(kDeviceStringBuffer_bytes > kListText_bytes, "a full-length description must fit");
static_assert(kDeviceStringBuffer_bytes > kDeviceStringMax_chars, "room for the 49 characters and the cut");

namespace {

// The index travels in the pointer-sized first argument of FT_ListDevices.
void* IndexArgument(int32_t index)
{
    // The index is sign-extended through intptr_t, so a negative index reaches the library as a
    // pointer-sized negative value.
    return reinterpret_cast<void*>(static_cast<intptr_t>(index));
}

void TakeDeviceString()
{
    const char* const end = DeviceStringBuffer + kListText_bytes;
    // The search for the terminator covers only the first kListText_bytes, the most a library
    // writes. A text of 50 or more bytes, or 64 bytes with no zero, sets the cut flag.
    DeviceStringCut = std::find(static_cast<const char*>(DeviceStringBuffer), end, '\0') - DeviceStringBuffer >
                      static_cast<std::ptrdiff_t>(kDeviceStringMax_chars);
    // Placing a zero at index 49 cuts a longer text to 49 characters. A shorter text already ends
    // earlier, so strlen stops at its own zero.
    DeviceStringBuffer[kDeviceStringMax_chars] = '\0';
    DeviceString.assign(DeviceStringBuffer, std::strlen(DeviceStringBuffer));
}

/// One text of the device at @p index (serial number or description, by @p what);
/// DeviceString takes it only when the library reports success.
FT_STATUS ListTextByIndex(int32_t index, uint32_t what)
{
    const FT_STATUS status =
        ActiveDeviceLibrary().FT_ListDevices(IndexArgument(index), DeviceStringBuffer, FT_LIST_BY_INDEX | what);
    if (status == FT_OK)
        TakeDeviceString();
    return status;
}

uint32_t TransferCount(int32_t n)
{
    // Negative counts become 0 and counts above 32768 become 32768; for example, n = 40000 sends
    // or reads 32768 bytes.
    return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(kTransferBuffer_bytes)));
}

}  // namespace

void ResetD2XXUnitState()
{
    DeviceHandle = nullptr;
    CurrentBaudRate = 0;
    CurrentWordLength = 0;
    CurrentStopBits = 0;
    CurrentParity = 0;
    QueueBytes = 0;
    std::memset(InBuffer, 0, sizeof InBuffer);
    std::memset(OutBuffer, 0, sizeof OutBuffer);
    DeviceCount = 0;
    std::memset(DeviceStringBuffer, 0, sizeof DeviceStringBuffer);
    DeviceString.clear();
    DeviceStringCut = false;
    LastTransferStatus = FT_OK;
}

uint32_t GetFTDeviceCount()
{
    return ActiveDeviceLibrary().FT_ListDevices(&DeviceCount, nullptr, FT_LIST_NUMBER_ONLY);
}

uint32_t GetFTDeviceSerialNo(int32_t index)
{
    return ListTextByIndex(index, FT_OPEN_BY_SERIAL_NUMBER);
}

uint32_t GetFTDeviceDescription(int32_t index)
{
    return ListTextByIndex(index, FT_OPEN_BY_DESCRIPTION);
}

uint32_t Open_USB_Device_By_Serial_Number(const std::string& serial)
{
    // Clearing first leaves the buffer holding an empty text when the serial number is empty.
    DeviceStringBuffer[0] = '\0';
    // A serial number longer than 49 bytes is cut to the same length that DeviceString keeps.
    const std::size_t length = std::min(serial.size(), kDeviceStringMax_chars);
    if (length > 0) {
        std::memcpy(DeviceStringBuffer, serial.data(), length);
        DeviceStringBuffer[length] = '\0';
    }
    // An empty serial number names no device.  It is what the program holds
    // before it has found a lamp, and a library may well match it to some board
    // that has no serial number at all.
    if (length == 0)
        return FT_DEVICE_NOT_FOUND;
    return ActiveDeviceLibrary().FT_OpenEx(DeviceStringBuffer, FT_OPEN_BY_SERIAL_NUMBER, &DeviceHandle);
}

uint32_t CloseFTDevice()
{
    return ActiveDeviceLibrary().FT_Close(DeviceHandle);
}

uint32_t SetFTDeviceBaudRate()
{
    return ActiveDeviceLibrary().FT_SetBaudRate(DeviceHandle, CurrentBaudRate);
}

uint32_t SetFTDeviceDataCharacteristics()
{
    return ActiveDeviceLibrary().FT_SetDataCharacteristics(DeviceHandle, CurrentWordLength, CurrentStopBits,
                                                           CurrentParity);
}

uint32_t SetFTDeviceTimeouts(uint32_t read_ms, uint32_t write_ms)
{
    return ActiveDeviceLibrary().FT_SetTimeouts(DeviceHandle, read_ms, write_ms);
}

uint32_t GetFTDeviceQueueStatus()
{
    return ActiveDeviceLibrary().FT_GetQueueStatus(DeviceHandle, &QueueBytes);
}

int32_t WriteFTDevice(int32_t n)
{
    uint32_t written = 0;
    const FT_STATUS status = ActiveDeviceLibrary().FT_Write(DeviceHandle, OutBuffer, TransferCount(n), &written);
    LastTransferStatus = status;
    // On failure, the count the library stored is ignored. LastTransferStatus lets callers tell
    // this 0 from a successful transfer of no bytes.
    return status == FT_OK ? static_cast<int32_t>(written) : 0;
}

int32_t ReadFTDevice(int32_t n)
{
    uint32_t read = 0;
    const FT_STATUS status = ActiveDeviceLibrary().FT_Read(DeviceHandle, InBuffer, TransferCount(n), &read);
    LastTransferStatus = status;
    // As with writing, a failed read returns 0 whatever count the library stored, and
    // LastTransferStatus keeps the reason.
    return status == FT_OK ? static_cast<int32_t>(read) : 0;
}

}  // namespace D2XXUnit
