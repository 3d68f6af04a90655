#pragma once
/// @file
/// The calling contract of the FTDI D2XX library `ftd2xx` as Quorvel uses it:
/// the types, flag and status values and the nine function signatures.  Every
/// device library behind the USB call layer (the vendor library bound at run
/// time, the Linux kernel serial driver and the simulated bus) fulfils it.
///
/// Only function pointer types are declared here, never the functions
/// themselves, so that nothing in the program can call a device library except
/// through a table of them (DeviceFunctions.h), the one chosen in
/// DeviceLibrary.h.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
/// Calling convention of the vendor library's functions (only 32-bit Windows
/// distinguishes it; elsewhere it is empty).
#  define QUORVEL_FT_CALL __stdcall
#else
#  define QUORVEL_FT_CALL
#endif

/// Status code returned by every library function; 0 is success.
using FT_STATUS = uint32_t;
/// Opaque handle of an open device, written by FT_OpenEx.
using FT_HANDLE = void*;

/// @name Status values
/// @{
constexpr FT_STATUS FT_OK = 0;                      ///< success
constexpr FT_STATUS FT_INVALID_HANDLE = 1;          ///< the handle denotes no open device
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;        ///< no device with that index or serial number
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;       ///< opening the device failed
constexpr FT_STATUS FT_IO_ERROR = 4;                ///< input/output error
constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;  ///< resources exhausted
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;       ///< invalid parameter
/// @}

/// @name Flags of FT_ListDevices and FT_OpenEx
/// @{
constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;  ///< FT_ListDevices: store the device count
constexpr uint32_t FT_LIST_BY_INDEX = 0x40000000u;     ///< FT_ListDevices: first argument is an index
constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1u;      ///< serial number (list and open)
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2u;        ///< description (list and open)
/// @}

/// @name Line setting codes of FT_SetDataCharacteristics
/// @{
constexpr uint8_t FT_BITS_8 = 8;         ///< eight data bits
constexpr uint8_t FT_STOP_BITS_2 = 2;    ///< two stop bits
constexpr uint8_t FT_PARITY_NONE = 0;    ///< no parity
/// @}

/// Most bytes that a library writes into the text buffer of a by-index
/// FT_ListDevices call: a description (the vendor library's limit) or a serial
/// number.  When the text fills all of them, no terminating zero is written.
constexpr std::size_t kListText_bytes = 64;

/// @name Function types
/// The nine library functions, in the signatures every device library exports.
/// @{

/// Count (`arg1` = address of a uint32_t, `arg2` = null, FT_LIST_NUMBER_ONLY) or
/// one device's serial number or description (`arg1` = the index itself,
/// `arg2` = text buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER or
/// FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION).
using FT_ListDevices_Fn = FT_STATUS(QUORVEL_FT_CALL*)(void* arg1, void* arg2, uint32_t flags);
/// Opens the device named by `arg` (zero-terminated text, FT_OPEN_BY_SERIAL_NUMBER) and writes its handle.
using FT_OpenEx_Fn = FT_STATUS(QUORVEL_FT_CALL*)(void* arg, uint32_t flags, FT_HANDLE* handle);
/// Releases the device so that it can be opened again.
using FT_Close_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle);
/// Sets the line's baud rate.
using FT_SetBaudRate_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle, uint32_t baud_bd);
/// Sets data bits, stop bits and parity (codes FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE).
using FT_SetDataCharacteristics_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle, uint8_t wordLength,
                                                                 uint8_t stopBits, uint8_t parity);
/// Sets the read and write time-outs in milliseconds.
using FT_SetTimeouts_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
/// Stores the number of received bytes waiting.
using FT_GetQueueStatus_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle, uint32_t* queued);
/// Sends the first `count` bytes of `buffer`; stores how many went out.
using FT_Write_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle, void* buffer, uint32_t count,
                                                uint32_t* written);
/// Stores up to `count` received bytes from the start of `buffer` and their number;
/// returns once `count` bytes have arrived or the read time-out has passed.
using FT_Read_Fn = FT_STATUS(QUORVEL_FT_CALL*)(FT_HANDLE handle, void* buffer, uint32_t count,
                                               uint32_t* read);
/// @}
