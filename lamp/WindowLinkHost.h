#pragma once

// The main window at the lamp link's points of contact, and the texts it shows
// for a lamp that is held back.  The link itself knows no window: LampLink.h,
// LampFinder.h, LampExchange.h.

#include "lamp/LampExchange.h"
#include "lamp/LampFinder.h"
#include "lamp/LampLink.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class TForm1;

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
