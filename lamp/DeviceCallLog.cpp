/*
 * Wraps a device library in a logging table of nine forwarding functions. Because the table holds
 * plain function pointers, the wrapped library, the observer and the handle names live in one
 * process-wide Log reached through TheLog(). LoggingDeviceLibrary() fills that Log before it hands
 * out the table. Each wrapper calls the inner function first, then formats its arguments and
 * results as ASCII text and passes them to Report(). Report() notifies the observer and returns
 * the inner status unchanged.
 */
#include "lamp/DeviceCallLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// State that every wrapper shares: the table that answers the calls, the receiver of the reports,
// and the name given to each handle opened since the last LoggingDeviceLibrary().
struct Log {
    DeviceLibrary inner;
    DeviceCallObserver observer;
    std::map<FT_HANDLE, std::string> handleNames;
};

Log& TheLog()
{
    // A function-local static is constructed on first use, so any wrapper or installer that
    // reaches it finds it already initialised.
    static Log log;
    return log;
}

std::string Number(uint64_t value)
{
    return std::to_string(value);
}

std::string HexNumber(uint32_t value)
{
    char text[16];
    // The value is printed as eight uppercase hex digits, so FT_LIST_NUMBER_ONLY appears as
    // 0x80000000. The 16-byte array holds those 10 characters and the terminating zero.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string HexBytes(const void* data, uint32_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text("[");
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        // The high nibble is written before the low nibble, so byte 0x0D appears as 0D.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text + "]";
}

// A zero-terminated library text of at most kListText_bytes, quoted and in ASCII.
std::string QuotedText(const void* data, std::size_t limit = kListText_bytes)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text("\"");
    // The loop stops at the first zero or after limit bytes, so a text that fills the buffer with
    // no terminator is still read only within the limit.
    for (std::size_t i = 0; i < limit && bytes[i] != 0; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == '\\' || byte == '"') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string HandleName(FT_HANDLE handle)
{
    if (!handle)
        return "NULL";
    const auto it = TheLog().handleNames.find(handle);
    // A handle that FT_OpenEx never handed out since the table was installed is shown as h?.
    return it == TheLog().handleNames.end() ? "h?" : it->second;
}

FT_STATUS Report(const char* function, std::string arguments, FT_STATUS status, std::string result = {})
{
    if (TheLog().observer)
        TheLog().observer({function, std::move(arguments), status, status == FT_OK ? std::move(result) : ""});
    return status;
}

FT_STATUS QUORVEL_FT_CALL LogListDevices(void* arg1, void* arg2, uint32_t flags)
{
    const FT_STATUS status = TheLog().inner.FT_ListDevices(arg1, arg2, flags);
    // A count request is recognised only when the flags are exactly FT_LIST_NUMBER_ONLY. Any other
    // flags are formatted as a by-index request.
    if (flags == FT_LIST_NUMBER_ONLY) {
        return Report("FT_ListDevices", std::string(arg1 ? "&n" : "NULL") + ", NULL, " + HexNumber(flags), status,
                      arg1 ? Number(*static_cast<uint32_t*>(arg1)) : "");
    }
    // The index travels in the pointer argument.
    const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg1));
    return Report("FT_ListDevices", Number(static_cast<uint32_t>(index)) + (arg2 ? ", buf, " : ", NULL, ") +
                                        HexNumber(flags),
                  status, arg2 && (flags & FT_LIST_BY_INDEX) ? QuotedText(arg2) : "");
}

FT_STATUS QUORVEL_FT_CALL LogOpenEx(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    const FT_STATUS status = TheLog().inner.FT_OpenEx(arg, flags, handle);
    std::string result;
    if (status == FT_OK && handle) {
        auto& names = TheLog().handleNames;
        // Names follow the number of handles recorded so far, so the first new handle is h1 and
        // the next is h2.
        const std::string name = "h" + Number(names.size() + 1);
        names[*handle] = name;
        result = name;
    }
    // The serial number is quoted for up to 256 bytes, and the flags are printed in decimal,
    // unlike the hex flags of FT_ListDevices.
    return Report("FT_OpenEx", (arg ? QuotedText(arg, 256) : std::string("NULL")) + ", " + Number(flags), status,
                  result);
}

FT_STATUS QUORVEL_FT_CALL LogClose(FT_HANDLE handle)
{
    return Report("FT_Close", HandleName(handle), TheLog().inner.FT_Close(handle));
}

FT_STATUS QUORVEL_FT_CALL LogSetBaudRate(FT_HANDLE handle, uint32_t baud_bd)
{
    return Report("FT_SetBaudRate", HandleName(handle) + ", " + Number(baud_bd),
                  TheLog().inner.FT_SetBaudRate(handle, baud_bd));
}

FT_STATUS QUORVEL_FT_CALL LogSetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                                     uint8_t parity)
{
    return Report("FT_SetDataCharacteristics",
                  HandleName(handle) + ", " + Number(wordLength) + ", " + Number(stopBits) + ", " + Number(parity),
                  TheLog().inner.FT_SetDataCharacteristics(handle, wordLength, stopBits, parity));
}

FT_STATUS QUORVEL_FT_CALL LogSetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms)
{
    return Report("FT_SetTimeouts", HandleName(handle) + ", " + Number(read_ms) + ", " + Number(write_ms),
                  TheLog().inner.FT_SetTimeouts(handle, read_ms, write_ms));
}

FT_STATUS QUORVEL_FT_CALL LogGetQueueStatus(FT_HANDLE handle, uint32_t* queued)
{
    const FT_STATUS status = TheLog().inner.FT_GetQueueStatus(handle, queued);
    return Report("FT_GetQueueStatus", HandleName(handle), status, queued ? Number(*queued) : "");
}

FT_STATUS QUORVEL_FT_CALL LogWrite(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written)
{
    const FT_STATUS status = TheLog().inner.FT_Write(handle, buffer, count, written);
    return Report("FT_Write",
                  HandleName(handle) + ", " + (buffer ? HexBytes(buffer, count) : std::string("NULL")) + ", " +
                      Number(count),
                  status, written ? Number(*written) : "");
}

FT_STATUS QUORVEL_FT_CALL LogRead(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    const FT_STATUS status = TheLog().inner.FT_Read(handle, buffer, count, read);
    std::string result;
    if (buffer && read)
        result = HexBytes(buffer, std::min(*read, count));
    return Report("FT_Read", HandleName(handle) + ", " + Number(count), status, result);
}

}  // namespace

DeviceLibrary LoggingDeviceLibrary(const DeviceLibrary& inner, DeviceCallObserver observer)
{
    Log& log = TheLog();
    log.inner = inner;
    log.observer = std::move(observer);
    log.handleNames.clear();
    // The table keeps the inner library's name, so checks on ActiveDeviceLibrary().name classify
    // the wrapped library rather than the logger.
    return DeviceLibrary{inner.name,    LogListDevices,  LogOpenEx,         LogClose, LogSetBaudRate,
                         LogSetDataCharacteristics,      LogSetTimeouts,    LogGetQueueStatus,
                         LogWrite,      LogRead};
}

std::string DeviceStatusName(FT_STATUS status)
{
    static const char* const kNames[] = {"FT_OK",          "FT_INVALID_HANDLE",         "FT_DEVICE_NOT_FOUND",
                                         "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR", "FT_INSUFFICIENT_RESOURCES",
                                         "FT_INVALID_PARAMETER"};
    // Statuses 0 to 6 index the name table directly, in the contract's order. Any other value,
    // such as 17, gives "Status 17".
    if (status < sizeof kNames / sizeof kNames[0])
        return kNames[status];
    return "Status " + Number(status);
}
