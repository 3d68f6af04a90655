#include "lamp/LampLinkState.h"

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
        m_state.protocol = kProtocolUnknown;
        return;
    }
    // Another lamp than the one probed before may speak the other protocol.
    if (search.serial != m_state.serial)
        m_state.protocol = kProtocolUnknown;
    m_state.found = true;
    m_state.serial = search.serial;
    if (search.rule == LampRule::Cable)
        m_state.protocol = kProtocolBinary;
    // The off was owed to a lamp that is no longer the one attached; the lamp
    // attached now is not switched off on its behalf.
    if (m_state.offOwed && m_state.offOwedTo != m_state.serial) {
        m_state.offOwed = false;
        m_state.offOwedTo.clear();
    }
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

void LampLink::ProbeEnded(const TextExchangeResult& probe)
{
    m_state.protocol = ProtocolFromProbe(probe);
}

void LampLink::ColourEnded(int32_t code, bool delivered)
{
    if (delivered)
        m_state.lastColoured = m_state.serial;
    if (code != kColourOff)
        return;
    if (delivered) {
        m_state.offOwed = false;
        m_state.offOwedTo.clear();
        return;
    }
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
    m_state.offOwed = false;
    m_state.offOwedTo.clear();
    // A text lamp that was still switched off (or starting) at its probe stayed
    // silent and was taken for a binary one; a cable is set to binary again by
    // the next pass and never asked.
    if (m_state.protocol == kProtocolBinary)
        m_state.protocol = kProtocolUnknown;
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
    m_state.offOwed = !to.empty();
    m_state.offOwedTo = to;
}

LampLink& TheLampLink()
{
    static LampLink link;
    return link;
}

void LampLinkHost::ShowConnection(int32_t, LampHold) {}
void LampLinkHost::TextExchangeBegins() {}
void LampLinkHost::TextExchangeEnded() {}

LampSearch DiscoverLamp(LampLinkHost& host, std::vector<DeviceFinding>* findings)
{
    LampSearch search = SearchForLamp(findings);
    LampLink& link = TheLampLink();
    link.PassEnded(search);
    host.ShowConnection(link.ConnectionItem(), link.state().hold);
    return search;
}

TextExchangeResult LinkTransaction(const std::string& command, LampLinkHost& host)
{
    LampLink& link = TheLampLink();
    const std::string serial = link.state().serial;
    host.TextExchangeBegins();
    const TextExchangeResult exchange = TextExchange(serial, command, link.FragmentOnLine(serial));
    link.TextLineEnded(serial, exchange);
    host.TextExchangeEnded();
    return exchange;
}

void SendToFoundLamp(int32_t code, LampLinkHost& host, ColourSendReport& report)
{
    LampLink& link = TheLampLink();
    if (link.state().protocol == kProtocolUnknown) {
        report.probed = true;
        report.probe = LinkTransaction("VER", host);
        link.ProbeEnded(report.probe);
    }
    report.protocol = link.state().protocol;
    if (report.protocol == kProtocolBinary) {
        report.binary = BinaryExchange(link.state().serial, code);
        report.opened = report.binary.opened;
        report.delivered = Delivered(report.binary);
    } else if (report.protocol == kProtocolText) {
        report.text = LinkTransaction(ColourCommandText(code), host);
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
