#pragma once

// Lamp discovery and colour protocols of the main window: the pieces that are
// not methods of TForm1.  The window-free parts live in LampFinder.h,
// LampExchange.h and LampLinkState.h.

#include "lamp/LampExchange.h"
#include "lamp/LampFinder.h"
#include "lamp/LampLinkState.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class TForm1;

/// ColourCommandText() as the window's 8-bit text.
QByteArray ColourCommand(int32_t code);

/// The window at the link's points of contact: the connection display
/// ComboBox1 and the polling timer Timer2.
class WindowLinkHost : public LampLinkHost {
public:
    explicit WindowLinkHost(TForm1& form) : m_form(form) {}
    void ShowConnection(int32_t item, LampHold hold) override;
    void TextExchangeBegins() override;
    void TextExchangeEnded() override;

private:
    TForm1& m_form;
};

/// Why the connection display shows no lamp although one is attached; empty
/// when nothing holds it back.
QString LampHoldText(LampHold hold);
