#pragma once
/// @file
/// A simulated USB bus of FTDI devices behind the device library contract, for
/// tests and for trying the program without a lamp (it is also built as the
/// drop-in library `libftd2xx.so`, see SimFtd2xxExports.cpp).
///
/// Typical use in a test:
/// @code
///   SimulatedBus bus;
///   UseDeviceLibrary(bus.asDeviceLibrary());          // D2XXUnit now talks to the bus
///   const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
///   ... run the code under test ...
///   QCOMPARE(bus.callNames(), (std::vector<std::string>{"FT_OpenEx", "FT_SetBaudRate", ...}));
///   QCOMPARE(bus.device(lamp).shown->code, 5);
///   QCOMPARE(bus.openHandleCount(), std::size_t(0));
/// @endcode
///
/// Devices are listed in the order they were attached (a re-attached device goes
/// to the end).  Everything happens at once on a virtual clock: a read that needs
/// bytes which have not yet arrived advances the clock by its read time-out (or
/// until they arrive), never sleeping; advanceClock() stands in for the caller's
/// own waits.
///
/// Lamps:
/// - a text lamp takes lines at 115200 baud, 8 data bits, 2 stop bits, no parity
///   only.  "VER" CR LF is answered with versionReply; "C" + six upper-case hex
///   digits + CR LF shows that colour and is answered with colourReply.  Anything
///   else, and every byte written at other line settings (garbage to the lamp),
///   gets no answer.
/// - a binary lamp takes 0xFF followed by code + 64 at 9600 baud 8N2 only and
///   shows codes 1 to 12; it never answers.
/// - any other device takes every byte and does nothing.
/// Every accepted colour command is appended to the lamp's history (also when
/// the colour does not change) and reported to the colour listener.
///
/// Opening resets the line to 9600 baud, 8 data bits, 1 stop bit (code 0), no
/// parity and both time-outs to kOpenDefaultTimeout_ms, and (unless flushedAtOpen is off) drops bytes that had
/// arrived before; then the device's sentOnOpen bytes arrive.  An empty serial
/// number never matches a device.  Descriptions and serial numbers of
/// kListText_bytes or more fill the caller's buffer without a terminating zero,
/// as the vendor library can.
///
/// Not thread-safe; one bus is driven from one thread.

#include "lamp/D2XXContract.h"
#include "lamp/DeviceFunctions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SimulatedBus {
public:
    /// What a device does with the bytes it receives.
    enum class Kind { TextLamp, BinaryLamp, Other };

    /// Names a device for the life of the bus (across detach and re-attach).
    using DeviceId = int;

    /// For FaultRule::times: every matching call fails.
    static constexpr int kAlways = -1;

    /// One lamp colour of the colour table.
    struct Colour {
        int code;          ///< 1 to 12
        const char* name;  ///< German colour word, UTF-8 ("grün")
        uint8_t red, green, blue;
    };

    /// The twelve lamp colours, codes 1 to 12 in order.
    static const std::array<Colour, 12>& colours();
    /// The colour with that code, or null.
    static const Colour* colourForCode(int code);
    /// The first colour with exactly these components, or null.
    static const Colour* colourForRgb(uint8_t red, uint8_t green, uint8_t blue);

    /// What a lamp shows.
    struct Shown {
        uint8_t red = 0, green = 0, blue = 0;
        int code = 0;  ///< colour table code; 0 when a text lamp was sent components outside the table
        bool operator==(const Shown& other) const;
    };

    /// Line settings of an open device.
    struct LineSettings {
        uint32_t baud_bd = 9600;
        uint8_t wordLength = FT_BITS_8;
        uint8_t stopBits = 0;  ///< 0 is the code for one stop bit
        uint8_t parity = FT_PARITY_NONE;
        bool operator==(const LineSettings& other) const;
        bool operator!=(const LineSettings& other) const { return !(*this == other); }
    };
    /// @p baud_bd with 8 data bits, 2 stop bits, no parity: what both lamps need.
    static LineSettings lampLine(uint32_t baud_bd);

    /// The bytes of one successful FT_Write and the line settings in force.
    struct Reception {
        std::vector<uint8_t> bytes;
        LineSettings line;
    };

    /// How to build a device.
    struct DeviceSetup {
        Kind kind = Kind::Other;
        std::string description;
        std::string serial;
        std::string versionReply = "V1.0\r\n";  ///< text lamp: answer to "VER" (empty: silent)
        std::string colourReply = "OK\r\n";     ///< text lamp: answer to a colour line (empty: silent)
        uint32_t replyDelay_ms = 0;             ///< text lamp: answers arrive this long after the line
        std::string sentOnOpen{};               ///< bytes the device sends every time it is opened
                                                ///< (start-up noise), arriving right after the open
        bool flushedAtOpen = true;              ///< the open drops what had arrived before, as a driver's
                                                ///< flush does; false: it stays queued (a driver that keeps it)
    };

    /// Faults of one device; they hold until switched off.
    struct DeviceFaults {
        bool openFails = false;             ///< FT_OpenEx reports FT_DEVICE_NOT_OPENED
        bool writeFails = false;            ///< FT_Write reports FT_IO_ERROR, nothing arrives
        bool readFails = false;             ///< FT_Read reports FT_IO_ERROR, nothing is read
        bool descriptionReadFails = false;  ///< description by index reports FT_IO_ERROR
        bool serialReadFails = false;       ///< serial number by index reports FT_IO_ERROR
        /// The next FT_Write to the device that would succeed delivers only its
        /// first n bytes and reports n written with FT_OK; then this goes off by
        /// itself.  A text lamp keeps the cut line's start (as it keeps any
        /// unfinished line, across closes) until a line feed ends it.
        std::optional<uint32_t> nextWriteDelivers_bytes;
        /// The next n FT_Close calls on the device report FT_IO_ERROR and leave
        /// it open, as a driver that could not let go of it: until a close
        /// succeeds, every open of the device is refused.
        int failingCloses = 0;
    };

    /// A device as tests see it.
    struct Device {
        DeviceId id = 0;
        DeviceSetup setup;
        bool attached = false;
        DeviceFaults faults;
        std::optional<Shown> shown;       ///< lamps: the colour shown now, none before the first command
        std::vector<Shown> history;       ///< lamps: every accepted colour command, in order
        std::vector<Reception> received;  ///< every write that reached the device
    };

    /// A fault on calls, matched by function name (and listing flags).
    struct FaultRule {
        std::string function;                  ///< "FT_Write"; empty matches every function
        uint32_t listFlags = 0;                ///< FT_ListDevices: only calls with these flags (0: any)
        int skip = 0;                          ///< matching calls that pass before the first failure
        int times = 1;                         ///< matching calls that then fail; kAlways for all
        FT_STATUS status = FT_IO_ERROR;        ///< what the failing call returns
        std::optional<uint32_t> reportedCount; ///< count stored anyway by a failing count listing,
                                               ///< FT_Write, FT_Read or FT_GetQueueStatus
        std::optional<std::string> leavesText; ///< text (zero-terminated) written anyway into the
                                               ///< buffer by a failing listing by index
    };

    /// One library call, recorded when it returns.
    struct Call {
        std::string function;            ///< "FT_ListDevices", "FT_OpenEx", ...
        void* arg1 = nullptr;            ///< FT_ListDevices, FT_OpenEx: first argument as passed
        void* arg2 = nullptr;            ///< FT_ListDevices: second argument as passed
        uint32_t flags = 0;              ///< FT_ListDevices, FT_OpenEx
        int32_t index = -1;              ///< FT_ListDevices by index: the index (low 32 bits of arg1)
        std::string openText;            ///< FT_OpenEx: the zero-terminated text passed
        FT_HANDLE handle = nullptr;      ///< the handle passed; FT_OpenEx: the handle written, if any
        std::string handleName;          ///< "h1" for the first handle since reset, "NULL", "h?"
        uint32_t baud_bd = 0;            ///< FT_SetBaudRate
        uint8_t wordLength = 0;          ///< FT_SetDataCharacteristics
        uint8_t stopBits = 0;            ///< FT_SetDataCharacteristics
        uint8_t parity = 0;              ///< FT_SetDataCharacteristics
        uint32_t readTimeout_ms = 0;     ///< FT_SetTimeouts
        uint32_t writeTimeout_ms = 0;    ///< FT_SetTimeouts
        const void* buffer = nullptr;    ///< FT_Write, FT_Read: the buffer passed
        uint32_t requested = 0;          ///< FT_Write, FT_Read: byte count asked for
        std::vector<uint8_t> data;       ///< FT_Write: bytes handed over; FT_Read: bytes delivered;
                                         ///< listing by index: bytes written into the buffer
        uint32_t transferred = 0;        ///< count stored: devices, bytes written/read, bytes queued
        FT_STATUS status = FT_OK;        ///< what the call returned

        /// The call as text, e.g. `FT_ListDevices(&n, NULL, 0x80000000)`,
        /// `FT_ListDevices(1, buf, 0x40000002)`, `FT_OpenEx("SIM0001", 1)`,
        /// `FT_SetDataCharacteristics(h1, 8, 2, 0)`, `FT_Write(h1, [FF 45], 2)`,
        /// `FT_Read(h1, 20)`.  The status is not part of it.
        std::string text() const;
    };

    /// Called for every colour command a lamp accepts.
    using ColourListener = std::function<void(const Device& lamp, const Shown& colour)>;

    SimulatedBus();
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    /// Back to a fresh bus: no devices, faults, calls, handles or listener; clock at 0.
    void reset();

    /// The table of this bus's nine functions (named "simulated"); from now on
    /// the table's functions address this bus.  Install it with UseDeviceLibrary().
    DeviceLibrary asDeviceLibrary();

    /// @name Devices
    /// @{
    DeviceId attach(const DeviceSetup& setup);
    DeviceId attachTextLamp(const std::string& description, const std::string& serial);
    DeviceId attachBinaryLamp(const std::string& description, const std::string& serial);
    DeviceId attachOther(const std::string& description, const std::string& serial);
    /// Plugs in a chip with @p ports ports (1 to kMaxNamedPorts), each a device
    /// of its own built from @p chip, named as the vendor library names the
    /// ports of a chip with several (PortNames.h): "Dual RS232 A" with serial
    /// number "FT4ABC12A", "Dual RS232 B" with "FT4ABC12B", ...; a chip with one
    /// port keeps @p chip's names.  @return the ports' ids, in port order
    std::vector<DeviceId> attachChip(const DeviceSetup& chip, int ports);
    /// Unplugs the device: it leaves the list, and open handles on it report
    /// FT_IO_ERROR on everything but FT_Close.
    void detach(DeviceId id);
    /// Plugs a detached device back in, at the end of the list; handles from
    /// before stay dead.
    void reattach(DeviceId id);
    /// Unplugs the device once @p calls more library calls have returned (0: now).
    void detachAfterCalls(DeviceId id, int calls);
    /// The device; throws std::out_of_range for an unknown id.
    const Device& device(DeviceId id) const;
    /// The device's faults, to switch them on and off.
    DeviceFaults& faults(DeviceId id);
    /// A text lamp's answer to "VER" from now on (empty: silent), as when a lamp
    /// whose USB chip was already powered is switched on or has finished starting.
    void setVersionReply(DeviceId id, const std::string& reply);
    /// Attached devices in index order.
    std::vector<DeviceId> attachedDevices() const;
    /// Whether a handle on the device is not yet closed (a stale one from before
    /// an unplug included; it no longer keeps the device from being opened).
    bool isOpen(DeviceId id) const;
    /// Number of handles not yet closed, stale ones of unplugged devices included.
    std::size_t openHandleCount() const;
    /// Bytes the device sends on its own; they arrive now.
    void deviceSends(DeviceId id, const std::string& bytes);
    /// Bytes the device sent while no one had it open that still wait in its
    /// chip: they arrive right after the next open, which does not flush them.
    void waitingAtNextOpen(DeviceId id, const std::string& bytes);
    /// @}

    /// @name Faults on calls
    /// @{
    void addFault(const FaultRule& rule);
    /// The next @p times calls of @p function fail with @p status.
    void failNext(const std::string& function, FT_STATUS status = FT_IO_ERROR, int times = 1);
    /// The call @p callsFromNow calls ahead (0: the next one), whatever its function, fails.
    void failCallAt(std::size_t callsFromNow, FT_STATUS status = FT_IO_ERROR);
    /// Count listings fail with @p status, storing @p leavesCount if given.
    void failCount(FT_STATUS status = FT_IO_ERROR, std::optional<uint32_t> leavesCount = std::nullopt,
                   int times = kAlways);
    /// Removes every fault rule and switches every device fault off.
    void clearFaults();
    /// @}

    /// @name Call record
    /// @{
    /// Whether the bus keeps its records: the call record, every lamp's history
    /// and every device's receptions (on by default, and after reset()).  Off,
    /// they stay empty and a long run uses no more memory than a short one; what
    /// a lamp shows and the colour listener work as before.
    void setKeepRecords(bool keep);
    bool keepsRecords() const { return keepRecords_; }
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<std::string> callNames() const;
    std::vector<std::string> callTexts() const;
    void clearCalls() { calls_.clear(); }
    /// @}

    /// @name Virtual clock
    /// @{
    uint64_t now_ms() const { return now_ms_; }
    void advanceClock(uint64_t ms) { now_ms_ += ms; }
    /// @}

    void setColourListener(ColourListener listener) { colourListener_ = std::move(listener); }

    /// A line for the console: `Lampe SIM0001: grün #00EC00`, with a block in
    /// the colour (ANSI 24-bit background) after it when @p ansiBlock is set.
    static std::string colourLine(const std::string& serial, const Shown& colour, bool ansiBlock);

    /// @name The nine library functions of this bus
    /// @{
    FT_STATUS listDevices(void* arg1, void* arg2, uint32_t flags);
    FT_STATUS openEx(void* arg, uint32_t flags, FT_HANDLE* handle);
    FT_STATUS close(FT_HANDLE handle);
    FT_STATUS setBaudRate(FT_HANDLE handle, uint32_t baud_bd);
    FT_STATUS setDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
    FT_STATUS setTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
    FT_STATUS getQueueStatus(FT_HANDLE handle, uint32_t* queued);
    FT_STATUS write(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* written);
    FT_STATUS read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read);
    /// @}

private:
    struct Arrival {
        uint64_t at_ms;
        uint8_t byte;
    };
    struct DeviceState {
        Device view;
        std::string pendingLine;
        bool expectCode = false;
        std::deque<Arrival> inbound;
        std::string waitingInChip;
        int detachCountdown = -1;
        int generation = 0;
    };
    struct OpenHandle {
        DeviceId device;
        int generation;
        LineSettings line;
        uint32_t readTimeout_ms = kOpenDefaultTimeout_ms;
        uint32_t writeTimeout_ms = kOpenDefaultTimeout_ms;
    };

    DeviceState& state(DeviceId id);
    const DeviceState& state(DeviceId id) const;
    /// Applies the fault rules to @p call (matched by its function and flags).
    /// When one strikes, sets the call's status to the rule's and, where the
    /// call has a count at @p count and the rule reports one, stores and records it.
    /// @return the rule that struck, or none
    std::optional<FaultRule> injectFault(Call& call, uint32_t* count);
    /// The record of a call of @p function on @p handle, before its own arguments.
    Call handleCall(const char* function, FT_HANDLE handle) const;
    /// The checks every call on a handle makes first, in this order: an injected
    /// fault (storing its count at @p count, see injectFault()), an unknown handle
    /// (FT_INVALID_HANDLE), @p argumentsValid false (FT_INVALID_PARAMETER) and a
    /// device that has gone (FT_IO_ERROR).
    /// @return the open handle when the call may go on; null when @p call holds
    ///         its final status
    OpenHandle* admit(Call& call, uint32_t* count = nullptr, bool argumentsValid = true);
    OpenHandle* findHandle(FT_HANDLE handle);
    bool vanished(const OpenHandle& open) const;
    std::string handleName(FT_HANDLE handle) const;
    /// Records @p call and returns its status.
    FT_STATUS finish(Call& call);
    /// Records @p call with @p status and returns it.
    FT_STATUS finish(Call& call, FT_STATUS status);
    void deliver(DeviceState& device, const std::vector<uint8_t>& bytes, const LineSettings& line);
    void textLampLine(DeviceState& device, const std::string& line);
    void show(DeviceState& device, const Shown& colour);
    void answer(DeviceState& device, const std::string& bytes, uint64_t at_ms);
    std::size_t arrivedCount(const DeviceState& device) const;

    std::map<DeviceId, DeviceState> devices_;
    std::vector<DeviceId> order_;
    DeviceId nextId_ = 1;
    std::map<uintptr_t, OpenHandle> handles_;
    uintptr_t nextHandle_ = 1;
    std::vector<FaultRule> faults_;
    std::vector<Call> calls_;
    uint64_t now_ms_ = 0;
    ColourListener colourListener_;
    bool keepRecords_ = true;
    bool countdownsPending_ = false;  ///< some device waits to be unplugged after more calls
};
