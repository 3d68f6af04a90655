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
    // A send opens only the device this pass took as the lamp: without one,
    // the serial number held from before may now name an unrelated device.
    bool delivered = false;
    if (LampFound) {
        if (LampProtocol == kProtocolUnknown) {
            TextExchangeResult probe;
            LampTransaction("VER", &probe);
            // A probe that could not be heard properly tells nothing about the
            // lamp; guessing would fix the wrong protocol.  The next send
            // probes again.
            LampProtocol = ProtocolFromProbe(probe);
        }
        if (LampProtocol == kProtocolBinary) {
            delivered = BinaryExchange(LampSerial, code).delivered;
        } else if (LampProtocol == kProtocolText) {
            TextExchangeResult sent;
            LampTransaction(ColourCommand(code), &sent);
            delivered = TextDelivered(sent);
        }
    }
    // An off that did not arrive is sent again from the polling tick, or the
    // lamp would go on shining its last colour while no treatment runs.  Before
    // any lamp was ever found there is nothing to switch off.
    if (code == kColourOff)
        LampOffPending = !delivered && !LampSerial.empty();
}

void TForm1::LampOff()
{
    SetLampColour(kColourOff);
}

QByteArray TForm1::LampTransaction(const QByteArray& command, TextExchangeResult* result)
{
    Timer2->SetEnabled(false);
    const TextExchangeResult exchange = TextExchange(LampSerial, command.toStdString());
    Timer2->SetEnabled(true);
    if (result)
        *result = exchange;
    return QByteArray::fromStdString(exchange.reply);
}
