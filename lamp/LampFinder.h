#pragma once
/// @file
/// One lamp discovery pass over the USB call layer (D2XXUnit), free of the
/// window: which attached FTDI device is the lamp, and why each other device
/// is not.  The main window's DetectLamp() and the command-line tool
/// quorvel-lamp both run it.
///
/// The rules: a device whose description is "Pavo-Trine", or 22 characters with
/// "ZR" at characters 1 and 2 and "V" at character 13, is the lamp (pass 1); only
/// when pass 1 finds none, a "TTL232R" cable is (pass 2).  Of several matches of
/// one pass the one with the highest index wins.  A device counts only when its
/// description and its serial number can be read, the serial number can open it
/// (not empty, not cut), and its description reads the same again after the
/// serial number: a list that changed between the reads must not pair one
/// device's description with another's serial number.  The lamp is opened by
/// its serial number, so a lamp whose serial number another attached device
/// also carries (clone chips) is not taken at all: an open could reach either.
/// Nor is a lamp beside a device whose serial number cannot be read (or is too
/// long to compare): that device may carry the lamp's, and nothing rules it out.
///
/// A pass opens no device.  It makes one call for the count, one description
/// read per examined device and pass, a serial-number read and a second
/// description read per match, and, once it has a lamp, a serial-number read of
/// every other device.

#include "lamp/D2XXContract.h"

#include <cstdint>
#include <string>
#include <vector>

/// Most devices a pass examines, whatever count the library reports: a USB bus
/// holds at most 127 devices.
constexpr uint32_t kMaxExaminedDevices = 127;

/// The rule a device's description meets.
enum class LampRule {
    None,   ///< no rule: not a lamp
    Name,   ///< "Pavo-Trine" or the 22-character "ZR...V..." form (pass 1)
    Cable,  ///< "TTL232R", a lamp behind FTDI's cable (pass 2, binary protocol)
};

/// The rule @p description meets, compared byte for byte and with case.
LampRule LampRuleOf(const std::string& description);

/// Why a device is, or is not, the lamp.
enum class DeviceVerdict {
    Lamp,                   ///< the lamp of this pass
    NotALamp,               ///< its description meets no rule
    DescriptionUnreadable,  ///< the description read failed
    SerialUnreadable,       ///< the serial-number read failed
    SerialUnusable,         ///< the serial number is empty or too long to open the device by
    ListChanged,            ///< after its serial number the description read differently or failed
    LaterMatchWins,         ///< a device with a higher index met the same rule
    CableNotNeeded,         ///< a "TTL232R" cable, while pass 1 found a lamp
    SerialShared,           ///< the lamp of this pass, but another device carries its serial number
    SharingNotRuledOut,     ///< the lamp of this pass, but another device's serial number cannot be read
};

/// What a pass learnt about one device.
struct DeviceFinding {
    int32_t index = 0;
    FT_STATUS descriptionStatus = FT_OK;
    std::string description;         ///< as read (empty when the read failed)
    bool serialRead = false;         ///< whether the serial number was asked for
    FT_STATUS serialStatus = FT_OK;  ///< when serialRead
    std::string serial;              ///< as read, at most 49 characters
    bool serialCut = false;          ///< the library's serial number was longer than 49 characters
    LampRule rule = LampRule::None;
    DeviceVerdict verdict = DeviceVerdict::NotALamp;
};

/// The outcome of one pass.
struct LampSearch {
    FT_STATUS countStatus = FT_OK;  ///< status of the count; a failed count examines nothing
    uint32_t reportedCount = 0;     ///< the count as the library reported it (valid on FT_OK)
    uint32_t examinedCount = 0;     ///< indices examined: the count, at most kMaxExaminedDevices,
                                    ///< ended early at the first index the library does not know
    bool found = false;
    LampRule rule = LampRule::None;  ///< the rule by which the lamp was found (or would have been)
    int32_t index = -1;              ///< the lamp's index (or the would-be lamp's, when ambiguous)
    std::string serial;              ///< the lamp's serial number (likewise)
    /// Other devices that carry the would-be lamp's serial number; when any
    /// does, found is false.
    std::vector<int32_t> sharingSerial;
    /// Other devices whose serial number could not be read, so that they may
    /// carry the would-be lamp's; when any is listed, found is false.
    std::vector<int32_t> serialUnknown;

    /// A lamp met a rule but is not taken: an open by its serial number could
    /// reach another device.
    bool held() const { return !sharingSerial.empty() || !serialUnknown.empty(); }
};

/// Runs one pass.  An error raised inside the passes ends them; what they found
/// until then stands.
/// @param findings when not null, receives one entry per examined device, in index order
LampSearch SearchForLamp(std::vector<DeviceFinding>* findings = nullptr);

/// Reads, in index order, the serial number of every device in @p findings
/// whose serial number the pass did not ask for, so that a listing shows them
/// all (a pass reads only those of matches when it finds no lamp).
void ReadUnreadSerials(std::vector<DeviceFinding>& findings);
