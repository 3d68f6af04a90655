// The window's side of lamp discovery: DetectLamp() and the polling tick run the
// link's pass (LampLink.h, LampFinder.h); ComboBox1 shows what it found, and its
// tooltip why a lamp that is there is not used.

#include "app/Unit1.h"
#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/WindowLinkHost.h"


void ResetLampState()
{
    TheLampLink().Reset();
    SetSleepFunction(nullptr);
    D2XXUnit::ResetD2XXUnitState();
    UseDeviceLibrary(NoDeviceLibrary());
}

QString LampHoldText(LampHold hold)
{
    switch (hold) {
    case LampHold::SerialShared:
        return QStringLiteral("Ein weiteres Ger\u00e4t tr\u00e4gt die Seriennummer der Lampe: "
                              "Quorvel sendet ihr nichts, bis eines der beiden ausgesteckt ist.");
    case LampHold::SharingNotRuledOut:
        return QStringLiteral("Von einem weiteren Ger\u00e4t l\u00e4sst sich die Seriennummer nicht lesen; "
                              "es k\u00f6nnte die der Lampe sein: Quorvel sendet ihr nichts, "
                              "bis es ausgesteckt ist.");
    case LampHold::LeftOpen:
        return QStringLiteral("Quorvel konnte die Lampe nach einem Befehl nicht schlie\u00dfen und kann sie "
                              "deshalb nicht wieder \u00f6ffnen; es versucht es weiter. Hilft das nicht, "
                              "stecken Sie die Lampe aus und wieder ein.");
    case LampHold::None:
        break;
    }
    return QString();
}

void WindowLinkHost::ShowConnection(int32_t item, LampHold hold)
{
    m_form.ComboBox1->setCurrentIndex(item);
    const QString why = LampHoldText(hold);
    if (m_form.ComboBox1->toolTip() != why)
        m_form.ComboBox1->setToolTip(why);
}

void WindowLinkHost::TextExchangeBegins()
{
    m_form.Timer2->SetEnabled(false);
}

void WindowLinkHost::TextExchangeEnded()
{
    m_form.Timer2->SetEnabled(true);
}

void TForm1::DetectLamp()
{
    WindowLinkHost host(*this);
    DiscoverLamp(host);
}

void TForm1::Timer2Timer(QObject*)
{
    if (Timer1->Enabled())
        return;
    // An owed off goes to its own lamp only, from the pass this tick runs.
    WindowLinkHost host(*this);
    if (TheLampLink().OffOwed())
        SendOwedOff(host);
    else
        DiscoverLamp(host);
}
