#include "lamp/LampFinder.h"

#include "lamp/D2XXUnit.h"

#include <algorithm>

LampRule LampRuleOf(const std::string& description)
{
    if (description == "Pavo-Trine")
        return LampRule::Name;
    if (description.size() == 22 && description[0] == 'Z' && description[1] == 'R' && description[12] == 'V')
        return LampRule::Name;
    if (description == "TTL232R")
        return LampRule::Cable;
    return LampRule::None;
}

namespace {

/// The finding of @p index, created on first use; null when none are kept.
DeviceFinding* FindingOf(std::vector<DeviceFinding>* findings, int32_t index)
{
    if (!findings)
        return nullptr;
    if (findings->size() <= static_cast<std::size_t>(index))
        findings->resize(static_cast<std::size_t>(index) + 1);
    DeviceFinding& finding = (*findings)[static_cast<std::size_t>(index)];
    finding.index = index;
    return &finding;
}

void Judge(DeviceFinding* finding, DeviceVerdict verdict)
{
    if (finding)
        finding->verdict = verdict;
}

/// One pass over the indices below @p count for devices that meet @p wanted.
/// Shortens @p count when the library knows an index no more: the list ended
/// (a device was unplugged, or the count was wrong).
void SearchPass(LampRule wanted, uint32_t& count, LampSearch& search, std::vector<DeviceFinding>* findings)
{
    for (uint32_t i = 0; i < count; ++i) {
        const auto index = static_cast<int32_t>(i);
        DeviceFinding* finding = FindingOf(findings, index);
        const FT_STATUS descriptionStatus = D2XXUnit::GetFTDeviceDescription(index);
        if (finding) {
            finding->descriptionStatus = descriptionStatus;
            finding->description = descriptionStatus == FT_OK ? D2XXUnit::DeviceString : std::string();
            finding->rule = descriptionStatus == FT_OK ? LampRuleOf(D2XXUnit::DeviceString) : LampRule::None;
        }
        if (descriptionStatus == FT_DEVICE_NOT_FOUND) {
            count = i;
            if (findings)
                findings->resize(i);
            break;
        }
        if (descriptionStatus != FT_OK) {
            Judge(finding, DeviceVerdict::DescriptionUnreadable);
            continue;
        }
        const LampRule rule = LampRuleOf(D2XXUnit::DeviceString);
        if (rule != wanted) {
            if (rule == LampRule::None)
                Judge(finding, DeviceVerdict::NotALamp);
            continue;
        }
        const std::string description = D2XXUnit::DeviceString;

        const FT_STATUS serialStatus = D2XXUnit::GetFTDeviceSerialNo(index);
        if (finding) {
            finding->serialRead = true;
            finding->serialStatus = serialStatus;
            finding->serial = serialStatus == FT_OK ? D2XXUnit::DeviceString : std::string();
            finding->serialCut = serialStatus == FT_OK && D2XXUnit::DeviceStringCut;
        }
        if (serialStatus != FT_OK) {
            Judge(finding, DeviceVerdict::SerialUnreadable);
            continue;
        }
        // The open hands over at most 49 characters and never matches an empty
        // serial number: such a lamp could be shown but never reached.
        if (D2XXUnit::DeviceString.empty() || D2XXUnit::DeviceStringCut) {
            Judge(finding, DeviceVerdict::SerialUnusable);
            continue;
        }
        const std::string serial = D2XXUnit::DeviceString;

        // Description and serial number are read by index in two calls; the list
        // may have shifted in between.  The same description read again after
        // the serial number means the serial number belongs to it.
        if (D2XXUnit::GetFTDeviceDescription(index) != FT_OK || D2XXUnit::DeviceString != description) {
            Judge(finding, DeviceVerdict::ListChanged);
            continue;
        }

        if (search.found && findings && search.rule == wanted)
            (*findings)[static_cast<std::size_t>(search.index)].verdict = DeviceVerdict::LaterMatchWins;
        search.found = true;
        search.rule = wanted;
        search.index = index;
        search.serial = serial;
        Judge(finding, DeviceVerdict::Lamp);
    }
}

/// Every other device below @p count whose serial number is the lamp's, or
/// whose serial number cannot be told apart from it.
void FindSharedSerial(uint32_t count, LampSearch& search, std::vector<DeviceFinding>* findings)
{
    for (uint32_t i = 0; i < count; ++i) {
        const auto index = static_cast<int32_t>(i);
        if (index == search.index)
            continue;
        DeviceFinding* finding = findings ? &(*findings)[i] : nullptr;
        FT_STATUS status = FT_OK;
        bool cut = false;
        std::string serial;
        if (finding && finding->serialRead) {
            status = finding->serialStatus;
            cut = finding->serialCut;
            serial = finding->serial;
        } else {
            status = D2XXUnit::GetFTDeviceSerialNo(index);
            cut = status == FT_OK && D2XXUnit::DeviceStringCut;
            serial = status == FT_OK ? D2XXUnit::DeviceString : std::string();
            if (finding) {
                finding->serialRead = true;
                finding->serialStatus = status;
                finding->serial = serial;
                finding->serialCut = cut;
            }
        }
        // A serial number cut to 49 characters is longer than the lamp's and so
        // differs from it; one that cannot be read may be the same.
        if (status != FT_OK)
            search.serialUnknown.push_back(index);
        else if (!cut && serial == search.serial)
            search.sharingSerial.push_back(index);
    }
    if (search.held()) {
        Judge(findings ? &(*findings)[static_cast<std::size_t>(search.index)] : nullptr,
              search.sharingSerial.empty() ? DeviceVerdict::SharingNotRuledOut : DeviceVerdict::SerialShared);
    }
}

}  // namespace

LampSearch SearchForLamp(std::vector<DeviceFinding>* findings)
{
    LampSearch search;
    if (findings)
        findings->clear();
    search.countStatus = D2XXUnit::GetFTDeviceCount();
    // A count that could not be obtained lists nothing: what the library left
    // in DeviceCount is no number of devices.
    if (search.countStatus == FT_OK)
        search.reportedCount = D2XXUnit::DeviceCount;
    uint32_t count = search.countStatus == FT_OK ? std::min(D2XXUnit::DeviceCount, kMaxExaminedDevices) : 0;
    try {
        SearchPass(LampRule::Name, count, search, findings);
        if (!search.found) {
            SearchPass(LampRule::Cable, count, search, findings);
        } else if (findings) {
            for (DeviceFinding& finding : *findings) {
                if (finding.rule == LampRule::Cable)
                    finding.verdict = DeviceVerdict::CableNotNeeded;
            }
        }
        if (search.found) {
            // Taken only once every other device is known not to carry its
            // serial number: a failure before that leaves no lamp.
            search.found = false;
            FindSharedSerial(count, search, findings);
            search.found = !search.held();
        }
    } catch (...) {
        // A failure inside the passes ends them; what they found stands.
    }
    search.examinedCount = count;
    return search;
}

void ReadUnreadSerials(std::vector<DeviceFinding>& findings)
{
    for (DeviceFinding& finding : findings) {
        if (finding.serialRead)
            continue;
        finding.serialRead = true;
        finding.serialStatus = D2XXUnit::GetFTDeviceSerialNo(finding.index);
        finding.serial = finding.serialStatus == FT_OK ? D2XXUnit::DeviceString : std::string();
        finding.serialCut = finding.serialStatus == FT_OK && D2XXUnit::DeviceStringCut;
    }
}
