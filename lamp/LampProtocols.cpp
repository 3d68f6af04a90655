// Lamp colour protocols: one colour code becomes bytes on the lamp's line, in
// the binary protocol (9600 baud) or the text protocol (115200 baud).

#include "app/Unit1.h"
#include "lamp/LampLink.h"

std::function<void(int32_t)> LampCallObserver;

QByteArray ColourCommand(int32_t code)
{
    return QByteArray::fromStdString(ColourCommandText(code));
}

void TForm1::SetLampColour(int32_t code)
{
    if (LampCallObserver)
        LampCallObserver(code);

    DetectLamp();
    if (LampProtocol == kProtocolUnknown) {
        bool answered = false;
        const QByteArray reply = LampTransaction("VER", &answered);
        // A probe that could not open the lamp or whose calls failed tells
        // nothing about the lamp; guessing would fix the wrong protocol until
        // the lamp is unplugged.  The next send probes again.
        if (!answered)
            return;
        LampProtocol = reply.isEmpty() ? kProtocolBinary : kProtocolText;
    }

    if (LampProtocol == kProtocolBinary)
        BinaryExchange(LampSerial, code);
    else
        LampTransaction(ColourCommand(code));
}

void TForm1::LampOff()
{
    SetLampColour(kColourOff);
}

QByteArray TForm1::LampTransaction(const QByteArray& command, bool* answered)
{
    Timer2->SetEnabled(false);
    const TextExchangeResult result = TextExchange(LampSerial, command.toStdString());
    Timer2->SetEnabled(true);
    if (answered)
        *answered = result.complete;
    return QByteArray::fromStdString(result.reply);
}
