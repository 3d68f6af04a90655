// The test command: the lamp found, asked and sent colours through the link.

#include "tools/quorvel-lamp/LampToolCommands.h"

#include "tools/quorvel-lamp/GuidePage.h"
#include "tools/quorvel-lamp/LampTool.h"
#include "tools/quorvel-lamp/LampToolAccess.h"
#include "tools/quorvel-lamp/LampToolColours.h"
#include "tools/quorvel-lamp/LampToolLibrary.h"
#include "tools/quorvel-lamp/LampToolFindings.h"
#include "tools/quorvel-lamp/LampToolShownText.h"
#include "tools/quorvel-lamp/LampToolSystem.h"

#include "lamp/D2XXUnit.h"
#include "lamp/DeviceDiagnosis.h"
#include "lamp/LampExchange.h"
#include "lamp/LampFinder.h"
#include "lamp/LampLink.h"

#include <optional>
#include <ostream>

namespace lamp_tool {

namespace {

constexpr uint32_t kColourShown_ms = 1000;

/// The bytes a text exchange read, as hexadecimal and as text.
std::string ReplyText(const TextExchangeResult& result)
{
    if (result.received == 0)
        return "keine (0 Bytes)";
    const std::string raw(reinterpret_cast<const char*>(D2XXUnit::InBuffer), static_cast<std::size_t>(result.received));
    return std::to_string(result.received) + " Bytes " + Hex(D2XXUnit::InBuffer, raw.size()) + " " + Quoted(raw);
}

/// Whether a failed close of this program still holds the device @p serial,
/// so that it refused to open.
bool LeftOpenHere(const std::string& serial)
{
    return TheLampLink().state().refusedWhileLeftOpen == serial;
}

/// Explains why an exchange with the lamp failed, where the library can tell.
void ExplainFailure(std::ostream& out, const std::string& serial, bool opened)
{
    std::vector<Problem> problems;
    const std::vector<KernelDriverNode> nodes = ListKernelDriverNodes();
    const KernelDriverNode* node = NodeWithSerial(nodes, serial);
    if (!opened && node && ActiveDeviceLibraryKind() == DeviceLibraryKind::KernelDriver)
        problems = AccessProblems(ProbeNodeAccess(node->ttyName));
    else if (!opened && node && ActiveDeviceLibraryKind() == DeviceLibraryKind::Vendor)
        problems.push_back(KernelDriverHolds(*node, NodePathOf(*node)));
    if (!problems.empty()) {
    } else if (opened) {
        problems.push_back({"Ein Aufruf der Gerätebibliothek schlug fehl (siehe oben): die Verbindung zur "
                            "Lampe ist gestört.",
                            "„quorvel-lamp liste“ aufrufen; die Lampe aus- und wieder einstecken."});
    } else if (LeftOpenHere(serial)) {
        problems.push_back({"Die Lampe ließ sich nach einem Befehl nicht schließen, auch nicht beim zweiten "
                            "Versuch; solange sie offen bleibt, lässt sie sich nicht wieder öffnen.",
                            "Die Lampe aus- und wieder einstecken."});
    } else {
        // The lamp is listed, so the cable is rarely to blame: the window opens
        // it for every colour of a treatment, and a second copy polls it too.
        std::string holders;
        for (const std::string& holder : node ? NodeHolders(NodePathOf(*node)) : std::vector<std::string>{})
            holders += (holders.empty() ? "" : ", ") + LampToolShownUtf8(holder);
        problems.push_back(
            {"Die Lampe ließ sich nicht öffnen (siehe oben). Wahrscheinlich hielt ein anderes Programm sie "
             "gerade geöffnet" +
                 (holders.empty() ? std::string() : " (Prozess " + holders + ")") +
                 ": eine laufende Behandlung im Quorvel-Fenster, das die Lampe jede Sekunde für die Farbe "
                 "öffnet, oder ein zweites Quorvel.",
             "Im Quorvel-Fenster Pause drücken oder das andere Programm beenden und „quorvel-lamp test“ erneut "
             "aufrufen. " + RunningProgramsViewer() + " zeigt, ob Quorvel läuft" +
                 (node && ActiveDeviceLibraryKind() == DeviceLibraryKind::KernelDriver
                      ? ", „fuser -v " + LampToolShownUtf8(NodePathOf(*node)) +
                            "“ (Paket psmisc), wer die Lampe geöffnet hat"
                      : std::string()) +
                 ". Hält kein anderes Programm die Lampe: sie aus- und wieder einstecken."});
    }
    PrintProblems(out, problems, "  ");
}

}  // namespace

int TestCommand(std::ostream& out, int onlyColour)
{
    PrintLibrary(out, false);
    CallPrinter printer(out, true);

    out << "\nSuche nach der Lampe:\n";
    std::vector<DeviceFinding> findings;
    // The window's own link: the same pass, probe and sends, judged alike.  A
    // test asks the lamp as the start of a treatment does: once, whatever it
    // was taken for, unless the pass takes a lamp the link never asks.
    LampLinkHost host;
    TheLampLink().TreatmentStarted();
    const LampSearch search = DiscoverLamp(host, &findings);
    if (!search.found) {
        if (!search.sharingSerial.empty())
            out << "Gerät " << search.index << " passt als Lampe, aber auch ein anderes Gerät trägt seine "
                << "Seriennummer " << QuotedDeviceText(search.serial) << ".\n";
        else if (!search.serialUnknown.empty())
            out << "Gerät " << search.index << " passt als Lampe, aber von einem anderen Gerät ließ sich die "
                << "Seriennummer nicht lesen; es könnte dieselbe tragen, und Quorvel sendet dann nichts.\n";
        // A lamp whose node this user cannot open is no lamp to the window; say why.
        for (const DeviceFinding& finding : findings) {
            if (finding.descriptionStatus != FT_DEVICE_NOT_OPENED ||
                ActiveDeviceLibraryKind() != DeviceLibraryKind::KernelDriver)
                continue;
            const std::optional<KernelDriverNode> node = KernelDriverListedNode(static_cast<uint32_t>(finding.index));
            if (node && LampRuleOf(node->description) != LampRule::None)
                PrintProblems(out, AccessProblems(ProbeNodeAccess(node->ttyName)), "  ");
        }
        out << GuideLine() << "Keine Lampe gefunden; „quorvel-lamp liste“ zeigt, warum.\n";
        return kToolNoLamp;
    }
    const std::string& serial = search.serial;
    out << "Lampe: Gerät " << search.index << ", Seriennummer " << QuotedDeviceText(serial) << ", "
        << RuleText(search.rule, findings[static_cast<std::size_t>(search.index)].description) << "\n";

    LampProtocol protocol = TheLampLink().state().protocol;
    if (!TheLampLink().ProbeDue()) {
        // The link decided at the pass: only a cable speaks a protocol never asked for.
        out << "\nProtokoll: binär (TTL232R-Kabel: ohne VER-Abfrage, wie in Quorvel)\n";
    } else {
        out << "\nVER-Abfrage:\n";
        const TextExchangeResult probe = ProbeLamp(host);
        if (probe.opened)
            out << "  Antwort: " << ReplyText(probe) << "\n";
        protocol = TheLampLink().state().protocol;
        if (protocol == LampProtocol::Unknown) {
            out << "  Die Abfrage ging nicht durch; Quorvel schickt dann keine Farbe und fragt beim nächsten Mal "
                   "erneut.\n";
            ExplainFailure(out, serial, probe.opened);
            out << GuideLine();
            return kToolNoLamp;
        }
        out << "Protokoll: "
            << (protocol == LampProtocol::Text ? "Text (die Lampe hat auf VER geantwortet)"
                                          : "binär (die Lampe schweigt auf VER)")
            << "\n";
    }

    const std::vector<int> colours =
        onlyColour ? std::vector<int>{onlyColour} : std::vector<int>{1, 2, 3, kColourOff};
    int failedSends = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int code = colours[i];
        out << "\nFarbe " << code << " " << ColourName(code) << " (#" << ColourCommandText(code).substr(1) << "):\n";
        ColourSendReport report;
        SendToFoundLamp(code, host, report);
        const bool opened = report.opened;
        const bool sent = report.delivered;
        if (protocol == LampProtocol::Text) {
            if (report.text.opened)
                out << "  Antwort: " << ReplyText(report.text) << "\n";
        } else if (report.binary.opened && !sent && report.binary.write.written != 2) {
            out << "  Geschrieben: " << report.binary.write.written << " von 2 Bytes.\n";
        }
        out << "  " << (sent ? "Angekommen." : "Fehlgeschlagen.") << "\n";
        if (!sent) {
            ++failedSends;
            ExplainFailure(out, serial, opened);
            // What failed for one colour fails for the next; the lamp keeps what it had.
            break;
        }
        if (i + 1 < colours.size())
            Sleep(kColourShown_ms);
    }

    out << "\n";
    if (failedSends == 0) {
        out << "Ergebnis: " << (colours.size() == 1 ? "der Befehl kam an" : "alle Befehle kamen an") << ".\n";
        return kToolSuccess;
    }
    out << GuideLine() << "Ergebnis: die Farbe kam nicht an.\n";
    return kToolNoLamp;
}

}  // namespace lamp_tool
