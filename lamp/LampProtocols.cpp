// The window's colour sends: SetLampColour() and LampOff() hand a colour to the
// lamp link (LampLink.h), which runs the pass, the probe and the exchange in
// the lamp's protocol.

#include "app/Unit1.h"
#include "lamp/WindowLinkHost.h"

// Sees every code the window sends, whether a lamp takes it or not.
std::function<void(int32_t)> LampCallObserver;

void TForm1::SetLampColour(int32_t code)
{
    if (LampCallObserver)
        LampCallObserver(code);
    WindowLinkHost host(*this);
    SendColour(code, host);
}

void TForm1::LampOff()
{
    SetLampColour(kColourOff);
}
