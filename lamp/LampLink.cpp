#include "lamp/LampLink.h"

#include "lamp/D2XXUnit.h"

#include <algorithm>

void LampLink::PassEnded(const LampSearch& search)
{
    if (!search.sharingSerial.empty())
        m_state.hold = LampHold::SerialShared;
    else if (!search.serialUnknown.empty())
        m_state.hold = LampHold::SharingNotRuledOut;
    else
        m_state.hold = LampHold::None;

    if (!search.found) {
        m_state.found = false;
        m_state.protocol = LampProtocol::Unknown;
        m_state.askAgain = false;
        return;
    }
    // Another lamp than the one probed before may speak the other protocol.
    if (search.serial != m_state.serial)
        m_state.protocol = LampProtocol::Unknown;
    m_state.found = true;
    m_state.serial = search.serial;
    if (search.rule == LampRule::Cable) {
        m_state.protocol = LampProtocol::Binary;
        m_state.askAgain = false;
    }
    // The pass began by closing again what a failed close left open; what is
    // still held under the lamp's serial number has kept an open of it out.
    if (m_state.refusedWhileLeftOpen == m_state.serial && LeftOpenOn(m_state.serial))
        m_state.hold = LampHold::LeftOpen;
}

void LampLink::TextLineEnded(const std::string& serial, const TextExchangeResult& exchange)
{
    if (!exchange.opened)
        return;
    if (Delivered(exchange)) {
        m_state.fragments.erase(serial);
        return;
    }
    // Bytes that went out in part, or at the wrong line settings, wait in the
    // lamp for the rest of their line.  A write that sent nothing leaves the
    // line as it was.
    if (exchange.write.mayHaveSentBytes())
        m_state.fragments.insert(serial);
}

void LampLink::ExchangeClosed(const std::string& serial, const CloseOutcome& close)
{
    // The open went through, so nothing left over keeps this device any more.
    for (auto it = m_state.leftOpen.begin(); it != m_state.leftOpen.end();)
        it = it->second == serial ? m_state.leftOpen.erase(it) : std::next(it);
    if (m_state.refusedWhileLeftOpen == serial)
        m_state.refusedWhileLeftOpen.clear();
    if (close.leftOpen())
        m_state.leftOpen[close.handle] = serial;
}

void LampLink::OpenRefused(const std::string& serial)
{
    if (LeftOpenOn(serial))
        m_state.refusedWhileLeftOpen = serial;
}

void LampLink::LeftOpenClosed(const CloseOutcome& close)
{
    if (close.leftOpen())
        return;
    m_state.leftOpen.erase(close.handle);
    if (!LeftOpenOn(m_state.refusedWhileLeftOpen))
        m_state.refusedWhileLeftOpen.clear();
}

bool LampLink::LeftOpenOn(const std::string& serial) const
{
    return std::any_of(m_state.leftOpen.begin(), m_state.leftOpen.end(),
                       [&](const auto& entry) { return entry.second == serial; });
}

void LampLink::ProbeEnded(const TextExchangeResult& probe)
{
    m_state.protocol = ProtocolFromProbe(probe);
    m_state.askAgain = false;
}

void LampLink::ColourEnded(int32_t code, bool delivered)
{
    if (delivered)
        m_state.lastColoured = m_state.serial;
    if (code != kColourOff)
        return;
    if (delivered)
        OffArrived(m_state.serial);
    else
        OweOff();
}

void LampLink::ColourNotSent(int32_t code)
{
    if (code == kColourOff)
        OweOff();
}

void LampLink::TreatmentStarted()
{
    // The treatment's colours supersede an off that has not arrived yet.
    m_state.offOwedTo.clear();
    // The verdict of the last probe may be stale: a text lamp still switched
    // off (or starting) at it stayed silent, noise may have passed for an
    // answer, or the lamp was swapped for one with the same serial number
    // between two passes.  A cable is never asked.
    m_state.askAgain = m_state.protocol != LampProtocol::Unknown;
}

void LampLink::Reset()
{
    m_state = LampLinkState();
}

void LampLink::OweOff()
{
    // The lamp that last received a colour may still show it; before any lamp
    // did, the off was meant for the lamp found last.  Before any lamp was
    // found there is nothing to switch off.
    const std::string& to = m_state.lastColoured.empty() ? m_state.serial : m_state.lastColoured;
    if (to.empty())
        return;
    m_state.offOwedTo.insert(to);
}

void LampLink::OffArrived(const std::string& serial)
{
    m_state.offOwedTo.erase(serial);
}

LampLink& TheLampLink()
{
    static LampLink link;
    return link;
}

void LampLinkHost::ShowConnection(int32_t, LampHold) {}
void LampLinkHost::TextExchangeBegins() {}
void LampLinkHost::TextExchangeEnded() {}

void CloseWhatWasLeftOpen()
{
    LampLink& link = TheLampLink();
    if (link.state().leftOpen.empty())
        return;
    const FT_HANDLE current = D2XXUnit::DeviceHandle;
    std::vector<FT_HANDLE> handles;
    for (const auto& entry : link.state().leftOpen)
        handles.push_back(entry.first);
    for (FT_HANDLE handle : handles) {
        D2XXUnit::DeviceHandle = handle;
        CloseOutcome close;
        close.handle = handle;
        close.status = D2XXUnit::CloseFTDevice();
        link.LeftOpenClosed(close);
    }
    D2XXUnit::DeviceHandle = current;
}

namespace {

TextExchangeResult TextExchangeWithLamp(const std::string& serial, const std::string& command, bool probe)
{
    LampLink& link = TheLampLink();
    CloseWhatWasLeftOpen();
    const TextExchangeResult exchange = TextExchange(serial, command, link.FragmentOnLine(serial), probe);
    if (exchange.opened)
        link.ExchangeClosed(serial, exchange.close);
    else
        link.OpenRefused(serial);
    link.TextLineEnded(serial, exchange);
    return exchange;
}

BinaryExchangeResult BinaryExchangeWithLamp(const std::string& serial, int32_t code)
{
    CloseWhatWasLeftOpen();
    const BinaryExchangeResult exchange = BinaryExchange(serial, code);
    if (exchange.opened)
        TheLampLink().ExchangeClosed(serial, exchange.close);
    else
        TheLampLink().OpenRefused(serial);
    return exchange;
}

}  // namespace

LampSearch DiscoverLamp(LampLinkHost& host, std::vector<DeviceFinding>* findings)
{
    CloseWhatWasLeftOpen();
    LampSearch search = SearchForLamp(findings);
    LampLink& link = TheLampLink();
    link.PassEnded(search);
    host.ShowConnection(link.ConnectionItem(), link.state().hold);
    return search;
}

namespace {

TextExchangeResult LinkExchange(const std::string& command, LampLinkHost& host, bool probe)
{
    const std::string serial = TheLampLink().state().serial;
    host.TextExchangeBegins();
    const TextExchangeResult exchange = TextExchangeWithLamp(serial, command, probe);
    host.TextExchangeEnded();
    return exchange;
}

}  // namespace

TextExchangeResult LampTransaction(const std::string& command, LampLinkHost& host)
{
    return LinkExchange(command, host, false);
}

TextExchangeResult ProbeLamp(LampLinkHost& host)
{
    const TextExchangeResult probe = LinkExchange("VER", host, true);
    TheLampLink().ProbeEnded(probe);
    return probe;
}

void SendToFoundLamp(int32_t code, LampLinkHost& host, ColourSendReport& report)
{
    LampLink& link = TheLampLink();
    if (link.ProbeDue()) {
        report.probed = true;
        report.probe = ProbeLamp(host);
    }
    report.protocol = link.state().protocol;
    if (report.protocol == LampProtocol::Binary) {
        report.binary = BinaryExchangeWithLamp(link.state().serial, code);
        report.opened = report.binary.opened;
        report.delivered = Delivered(report.binary);
    } else if (report.protocol == LampProtocol::Text) {
        report.text = LampTransaction(ColourCommandText(code), host);
        report.opened = report.text.opened;
        report.delivered = Delivered(report.text);
    } else {
        // A probe that could not be heard properly tells nothing about the
        // lamp; guessing would fix the wrong protocol.  The next send asks again.
        link.ColourNotSent(code);
        return;
    }
    link.ColourEnded(code, report.delivered);
}

ColourSendReport SendColour(int32_t code, LampLinkHost& host, std::vector<DeviceFinding>* findings)
{
    ColourSendReport report;
    report.search = DiscoverLamp(host, findings);
    // A send opens only the device this pass took as the lamp: without one,
    // the serial number held from before may now name an unrelated device.
    if (!TheLampLink().state().found) {
        TheLampLink().ColourNotSent(code);
        return report;
    }
    SendToFoundLamp(code, host, report);
    return report;
}

ColourSendReport SendOwedOff(LampLinkHost& host)
{
    ColourSendReport report;
    report.search = DiscoverLamp(host);
    if (TheLampLink().OwedOffDueNow())
        SendToFoundLamp(kColourOff, host, report);
    return report;
}

FT_STATUS OpenAndCloseAgain(const std::string& serial)
{
    const FT_STATUS opened = D2XXUnit::Open_USB_Device_By_Serial_Number(serial);
    if (opened == FT_OK)
        D2XXUnit::CloseFTDevice();
    return opened;
}
