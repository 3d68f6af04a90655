/// @file
/// The simulated bus as a drop-in vendor library: built as `libftd2xx.so` in
/// `<build>/sim-ftd2xx/`, it exports the nine contract functions with C linkage.
/// The unchanged program uses it only when the loader is told to look there:
///
///     LD_LIBRARY_PATH=build/sim-ftd2xx ./build/quorvel
///
/// Its devices come from the environment variable QUORVEL_SIM_DEVICES, read at
/// the first call: entries `kind:description:serial` separated by `;`, kind one
/// of `text`, `binary`, `other`; the serial number is what follows the last `:`,
/// so descriptions may contain colons.  Unset: one text lamp "Pavo-Trine" with
/// serial number SIM0001.  Set but empty: no devices.  Malformed entries are
/// reported on stderr and skipped.
///
/// The bus keeps no record of calls, colours or receptions here: a demo may run
/// for days, and nothing reads them.
///
/// Every colour command a simulated lamp accepts prints one line on stdout,
/// flushed at once, e.g. `Lampe SIM0001: grün #00EC00`, followed by a block in
/// that colour when stdout is a terminal.  A line per command rather than per
/// change, so that the once-a-second repetition of a treatment stays visible.

#include "lamp/simulated/SimulatedBus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <type_traits>

#if defined(_WIN32)
#  include <io.h>
#  define QUORVEL_SIM_EXPORT extern "C" __declspec(dllexport)
#  define QUORVEL_ISATTY _isatty
#  define QUORVEL_FILENO _fileno
#else
#  include <unistd.h>
#  define QUORVEL_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#  define QUORVEL_ISATTY isatty
#  define QUORVEL_FILENO fileno
#endif

namespace {

constexpr const char* kDevicesVariable = "QUORVEL_SIM_DEVICES";
constexpr const char* kDefaultDevices = "text:Pavo-Trine:SIM0001";

void AttachFromText(SimulatedBus& bus, const std::string& text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        const std::size_t firstColon = entry.find(':');
        const std::size_t lastColon = entry.rfind(':');
        if (firstColon == std::string::npos || firstColon == lastColon) {
            std::fprintf(stderr, "%s: ignoring \"%s\" (expected kind:description:serial)\n", kDevicesVariable,
                         entry.c_str());
            continue;
        }
        const std::string kind = entry.substr(0, firstColon);
        const std::string description = entry.substr(firstColon + 1, lastColon - firstColon - 1);
        const std::string serial = entry.substr(lastColon + 1);
        if (kind == "text")
            bus.attachTextLamp(description, serial);
        else if (kind == "binary")
            bus.attachBinaryLamp(description, serial);
        else if (kind == "other")
            bus.attachOther(description, serial);
        else
            std::fprintf(stderr, "%s: ignoring \"%s\" (kind must be text, binary or other)\n", kDevicesVariable,
                         entry.c_str());
    }
}

struct DropIn {
    std::mutex mutex;
    SimulatedBus bus;

    DropIn()
    {
        bus.setKeepRecords(false);
        const char* devices = std::getenv(kDevicesVariable);
        AttachFromText(bus, devices ? devices : kDefaultDevices);
        const bool terminal = QUORVEL_ISATTY(QUORVEL_FILENO(stdout)) != 0;
        bus.setColourListener([terminal](const SimulatedBus::Device& lamp, const SimulatedBus::Shown& colour) {
            const std::string line = SimulatedBus::colourLine(lamp.setup.serial, colour, terminal);
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        });
    }
};

DropIn& Instance()
{
    static DropIn dropIn;
    return dropIn;
}

// The bus is not thread-safe, and a program may call its library from any thread.
template <typename Function, typename... Args>
FT_STATUS CallBus(Function function, Args... args)
{
    DropIn& dropIn = Instance();
    std::lock_guard<std::mutex> lock(dropIn.mutex);
    return (dropIn.bus.*function)(args...);
}

}  // namespace

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_ListDevices(void* arg1, void* arg2, uint32_t flags)
{
    return CallBus(&SimulatedBus::listDevices, arg1, arg2, flags);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle)
{
    return CallBus(&SimulatedBus::openEx, arg, flags, handle);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_Close(FT_HANDLE handle)
{
    return CallBus(&SimulatedBus::close, handle);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud_bd)
{
    return CallBus(&SimulatedBus::setBaudRate, handle, baud_bd);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength,
                                                                       uint8_t stopBits, uint8_t parity)
{
    return CallBus(&SimulatedBus::setDataCharacteristics, handle, wordLength, stopBits, parity);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms)
{
    return CallBus(&SimulatedBus::setTimeouts, handle, read_ms, write_ms);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_GetQueueStatus(FT_HANDLE handle, uint32_t* queued)
{
    return CallBus(&SimulatedBus::getQueueStatus, handle, queued);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_Write(FT_HANDLE handle, void* buffer, uint32_t count,
                                                      uint32_t* written)
{
    return CallBus(&SimulatedBus::write, handle, buffer, count, written);
}

QUORVEL_SIM_EXPORT FT_STATUS QUORVEL_FT_CALL FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    return CallBus(&SimulatedBus::read, handle, buffer, count, read);
}

// The exports must keep the contract's signatures exactly.
static_assert(std::is_same_v<decltype(&FT_ListDevices), FT_ListDevices_Fn>);
static_assert(std::is_same_v<decltype(&FT_OpenEx), FT_OpenEx_Fn>);
static_assert(std::is_same_v<decltype(&FT_Close), FT_Close_Fn>);
static_assert(std::is_same_v<decltype(&FT_SetBaudRate), FT_SetBaudRate_Fn>);
static_assert(std::is_same_v<decltype(&FT_SetDataCharacteristics), FT_SetDataCharacteristics_Fn>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), FT_SetTimeouts_Fn>);
static_assert(std::is_same_v<decltype(&FT_GetQueueStatus), FT_GetQueueStatus_Fn>);
static_assert(std::is_same_v<decltype(&FT_Write), FT_Write_Fn>);
static_assert(std::is_same_v<decltype(&FT_Read), FT_Read_Fn>);
