// Lamp link of the main window.  Until the colour protocols exist, a colour
// send only reports itself to the observer.

#include "app/Unit1.h"
#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"

bool LampFound = false;
std::string LampSerial;
int32_t LampProtocol = 0;
std::function<void(int32_t)> LampCallObserver;

void ResetLampState()
{
    LampFound = false;
    LampSerial.clear();
    LampProtocol = 0;
    D2XXUnit::ResetD2XXUnitState();
    UseDeviceLibrary(NoDeviceLibrary());
}

void TForm1::DetectLamp()
{
}

void TForm1::Timer2Timer(QObject*)
{
    if (!Timer1->Enabled())
        DetectLamp();
}

void TForm1::SetLampColour(int32_t code)
{
    if (LampCallObserver)
        LampCallObserver(code);
}

void TForm1::LampOff()
{
    SetLampColour(11);
}

QByteArray TForm1::LampTransaction(const QByteArray&)
{
    return QByteArray();
}
