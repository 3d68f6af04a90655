#pragma once
/// @file
/// The USB device call layer: a thin procedural layer over the active device
/// library (DeviceLibrary.h).  It holds one device handle, a transmit and a
/// receive buffer, a text buffer for serial numbers and descriptions, and the
/// line settings to apply.  Each operation makes exactly one library call with
/// this state and hands back the library's status, or a byte count for write and
/// read.  It knows nothing of lamps; it shows no message and raises no error.
///
/// Callers open, configure, transfer and close within one exchange, on the
/// user-interface thread only; the state is unlocked.

#include "lamp/D2XXContract.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace D2XXUnit {

/// Size of InBuffer and OutBuffer.
constexpr std::size_t kTransferBuffer_bytes = 32768;

/// Size of DeviceStringBuffer.  Far more than any library writes into it
/// (kListText_bytes: a description can fill 64 bytes without a terminating zero),
/// so a long description can never run past its end; DeviceString is still cut
/// to kDeviceStringMax_chars.
constexpr std::size_t kDeviceStringBuffer_bytes = 256;

/// Most characters DeviceString and the serial number handed to the open hold.
constexpr std::size_t kDeviceStringMax_chars = 49;

/// @name Module state
/// All zero or empty at program start and after ResetD2XXUnitState().
/// @{

/// Handle of the open device; written by the library on open, passed by every
/// per-device call, left as it is by CloseFTDevice().
extern FT_HANDLE DeviceHandle;
/// Baud rate that SetFTDeviceBaudRate() applies; callers store it first.
extern uint32_t CurrentBaudRate;
/// Data-bit code for SetFTDeviceDataCharacteristics() (FT_BITS_8).
extern uint8_t CurrentWordLength;
/// Stop-bit code for SetFTDeviceDataCharacteristics() (FT_STOP_BITS_2).
extern uint8_t CurrentStopBits;
/// Parity code for SetFTDeviceDataCharacteristics() (FT_PARITY_NONE).
extern uint8_t CurrentParity;
/// Received bytes waiting, as GetFTDeviceQueueStatus() last obtained them.
extern uint32_t QueueBytes;
/// Receive buffer; ReadFTDevice() fills it from position 0.
extern unsigned char InBuffer[kTransferBuffer_bytes];
/// Transmit buffer; callers fill it from position 0, WriteFTDevice() sends its first n bytes.
extern unsigned char OutBuffer[kTransferBuffer_bytes];
/// Number of attached devices, written by the library in GetFTDeviceCount().
extern uint32_t DeviceCount;
/// Zero-terminated 8-bit text exchanged with the library: receives a serial
/// number or description, carries the serial number handed to the open.
extern char DeviceStringBuffer[kDeviceStringBuffer_bytes];
/// The serial number or description read last with success: raw 8-bit bytes,
/// at most kDeviceStringMax_chars of them.
extern std::string DeviceString;
/// Whether the library's text behind DeviceString was longer than
/// kDeviceStringMax_chars, so that DeviceString holds only its beginning.  A
/// serial number that was cut can never open its device.
extern bool DeviceStringCut;
/// The library's status of the last WriteFTDevice() or ReadFTDevice(), whose
/// results are byte counts only: it tells a failed read from a silent line.
extern FT_STATUS LastTransferStatus;
/// @}

/// Makes every piece of module state as it is at program start (zero handle,
/// zero settings and counts, zeroed buffers, empty DeviceString).  For tests.
void ResetD2XXUnitState();

/// FT_ListDevices(&DeviceCount, null, FT_LIST_NUMBER_ONLY).  A failure leaves
/// DeviceCount as the library left it.
/// @return the library's status
uint32_t GetFTDeviceCount();

/// FT_ListDevices(index, DeviceStringBuffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER).
/// On FT_OK DeviceString becomes the buffer's text (at most 49 characters);
/// otherwise it stays as it was.
/// @param index device index counted from 0
/// @return the library's status
uint32_t GetFTDeviceSerialNo(int32_t index);

/// FT_ListDevices(index, DeviceStringBuffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION).
/// On FT_OK DeviceString becomes the buffer's text (at most 49 characters);
/// otherwise it stays as it was.
/// @param index device index counted from 0
/// @return the library's status
uint32_t GetFTDeviceDescription(int32_t index);

/// Copies the first 49 characters of @p serial into DeviceStringBuffer,
/// zero-terminated (an empty serial number becomes a single zero byte), then
/// FT_OpenEx(DeviceStringBuffer, FT_OPEN_BY_SERIAL_NUMBER, &DeviceHandle).  An
/// empty serial number is never handed to the library: FT_DEVICE_NOT_FOUND.
/// @param serial serial number, raw 8-bit bytes
/// @return the library's status; only FT_OK means the device is open
uint32_t Open_USB_Device_By_Serial_Number(const std::string& serial);

/// FT_Close(DeviceHandle).  DeviceHandle keeps its value.
/// @return the library's status
uint32_t CloseFTDevice();

/// FT_SetBaudRate(DeviceHandle, CurrentBaudRate).
/// @return the library's status
uint32_t SetFTDeviceBaudRate();

/// FT_SetDataCharacteristics(DeviceHandle, CurrentWordLength, CurrentStopBits, CurrentParity).
/// @return the library's status
uint32_t SetFTDeviceDataCharacteristics();

/// FT_SetTimeouts(DeviceHandle, read_ms, write_ms).
/// @return the library's status
uint32_t SetFTDeviceTimeouts(uint32_t read_ms, uint32_t write_ms);

/// FT_GetQueueStatus(DeviceHandle, &QueueBytes).
/// @return the library's status
uint32_t GetFTDeviceQueueStatus();

/// FT_Write(DeviceHandle, OutBuffer, n, &count).  @p n is kept within
/// 0..kTransferBuffer_bytes so that the library never reads past OutBuffer.
/// @return the number of bytes written; 0 when the library reports a failure
int32_t WriteFTDevice(int32_t n);

/// FT_Read(DeviceHandle, InBuffer, n, &count).  @p n is kept within
/// 0..kTransferBuffer_bytes so that the library never writes past InBuffer.
/// @return the number of bytes placed in InBuffer from position 0; 0 when the
///         library reports a failure
int32_t ReadFTDevice(int32_t n);

}  // namespace D2XXUnit
