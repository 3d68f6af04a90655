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
    WindowLinkHost host(*this);
    SendColour(code, host);
}

void TForm1::LampOff()
{
    SetLampColour(kColourOff);
}

QByteArray TForm1::LampTransaction(const QByteArray& command, TextExchangeResult* result)
{
    WindowLinkHost host(*this);
    const TextExchangeResult exchange = LinkTransaction(command.toStdString(), host);
    if (result)
        *result = exchange;
    return QByteArray::fromStdString(exchange.reply);
}
