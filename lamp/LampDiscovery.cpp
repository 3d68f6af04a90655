// Lamp discovery: finds the lamp among the attached FTDI devices by its
// description and shows the connection in ComboBox1.

#include "app/Unit1.h"
#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/LampLink.h"

bool LampFound = false;
std::string LampSerial;
int32_t LampProtocol = 0;
bool LampOffPending = false;

void ResetLampState()
{
    LampFound = false;
    LampSerial.clear();
    LampProtocol = 0;
    LampOffPending = false;
    SetSleepFunction(nullptr);
    D2XXUnit::ResetD2XXUnitState();
    UseDeviceLibrary(NoDeviceLibrary());
}

void TForm1::DetectLamp()
{
    const LampSearch search = SearchForLamp();
    LampFound = search.found;
    if (LampFound) {
        // Another lamp than the one probed before may speak the other protocol.
        if (search.serial != LampSerial)
            LampProtocol = kProtocolUnknown;
        LampSerial = search.serial;
        if (search.rule == LampRule::Cable)
            LampProtocol = kProtocolBinary;
        ComboBox1->setCurrentIndex(LampProtocol + 1);
    } else {
        ComboBox1->setCurrentIndex(0);
        LampProtocol = kProtocolUnknown;
    }
}

void TForm1::Timer2Timer(QObject*)
{
    if (Timer1->Enabled())
        return;
    // LampOff runs the pass first, and sends only to a lamp it finds.
    if (LampOffPending)
        LampOff();
    else
        DetectLamp();
}
