// Lamp discovery: finds the lamp among the attached FTDI devices by its
// description and shows the connection in ComboBox1.

#include "app/Unit1.h"
#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/LampLink.h"

bool LampFound = false;
std::string LampSerial;
int32_t LampProtocol = 0;

void ResetLampState()
{
    LampFound = false;
    LampSerial.clear();
    LampProtocol = 0;
    SetSleepFunction(nullptr);
    D2XXUnit::ResetD2XXUnitState();
    UseDeviceLibrary(NoDeviceLibrary());
}

bool IsLampDescription(const std::string& description)
{
    if (description == "Pavo-Trine")
        return true;
    return description.size() == 22 && description[0] == 'Z' && description[1] == 'R' && description[12] == 'V';
}

bool IsLampCableDescription(const std::string& description)
{
    return description == "TTL232R";
}

namespace {

/// One pass over the devices: the last device whose description passes the test
/// and whose serial number can be read becomes the lamp.  A device whose
/// description or serial number cannot be read is passed over: an older text
/// left in DeviceString must not make it the lamp, nor its description the serial.
bool SearchPass(uint32_t deviceCount, bool (*matches)(const std::string&))
{
    bool found = false;
    for (uint32_t i = 0; i < deviceCount; ++i) {
        const auto index = static_cast<int32_t>(i);
        if (D2XXUnit::GetFTDeviceDescription(index) != FT_OK || !matches(D2XXUnit::DeviceString))
            continue;
        if (D2XXUnit::GetFTDeviceSerialNo(index) != FT_OK)
            continue;
        found = true;
        LampSerial = D2XXUnit::DeviceString;
    }
    return found;
}

}  // namespace

void TForm1::DetectLamp()
{
    // A count that could not be obtained lists nothing: what the library left
    // in DeviceCount is no number of devices.
    const uint32_t deviceCount = D2XXUnit::GetFTDeviceCount() == FT_OK ? D2XXUnit::DeviceCount : 0;
    LampFound = false;
    try {
        LampFound = SearchPass(deviceCount, IsLampDescription);
        if (!LampFound && SearchPass(deviceCount, IsLampCableDescription)) {
            LampFound = true;
            LampProtocol = 1;
        }
    } catch (...) {
        // A failure inside the passes ends them; what they found stands.
    }
    if (LampFound) {
        ComboBox1->setCurrentIndex(LampProtocol + 1);
    } else {
        ComboBox1->setCurrentIndex(0);
        LampProtocol = 0;
    }
}

void TForm1::Timer2Timer(QObject*)
{
    if (!Timer1->Enabled())
        DetectLamp();
}
