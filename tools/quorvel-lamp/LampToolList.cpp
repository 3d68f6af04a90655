// The liste command: every device, which is the lamp and why the others are not.

#include "tools/quorvel-lamp/LampToolCommands.h"

#include "tools/quorvel-lamp/GuidePage.h"
#include "tools/quorvel-lamp/LampTool.h"
#include "tools/quorvel-lamp/LampToolAccess.h"
#include "tools/quorvel-lamp/LampToolLibrary.h"
#include "tools/quorvel-lamp/LampToolFindings.h"
#include "tools/quorvel-lamp/LampToolShownText.h"
#include "tools/quorvel-lamp/LampToolSystem.h"

#include "lamp/DeviceCallLog.h"
#include "lamp/DeviceDiagnosis.h"
#include "lamp/LampFinder.h"
#include "lamp/LampLink.h"
#include "lamp/System.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <sstream>

namespace lamp_tool {

// Runs in this order: the library report, the lamp search under the optional call log, pairing
// each device with a device node, one block per device, devices only the kernel side sees, and a
// final result line. It returns kToolSuccess only when the pass found a lamp and opening it by its
// serial number succeeded; every other path returns kToolNoLamp.
int ListCommand(std::ostream& out, bool logCalls)
{
    PrintLibrary(out, logCalls);
    // Both flags come from the same kind, so at most one is true. A simulated bus or another
    // library sets neither and gets no node details.
    const bool kernel = ActiveDeviceLibraryKind() == DeviceLibraryKind::KernelDriver;
    const bool vendor = ActiveDeviceLibraryKind() == DeviceLibraryKind::Vendor;
    // Under the vendor library a ttyUSB node means ftdi_sio holds that device.
    const std::vector<KernelDriverNode> heldNodes = vendor ? ListKernelDriverNodes() : std::vector<KernelDriverNode>{};
    // Created after PrintLibrary, so only the calls from the search on are logged. It lives until
    // return, which covers the serial reads and the opening test as well, and then restores the
    // previous library.
    CallPrinter printer(out, logCalls);

    if (logCalls)
        out << "  Suche:\n";
    std::vector<DeviceFinding> findings;
    const LampSearch search = SearchForLamp(&findings);
    // The node behind each examined device, taken from the listing the pass
    // itself counted in: a device plugged in meanwhile shifts no pairing.
    std::vector<std::optional<KernelDriverNode>> kernelNodes(findings.size());
    // Indexing by finding.index requires every index to lie below findings.size(). Nodes are
    // paired only under the kernel driver, where the listing itself maps indices to nodes.
    if (kernel) {
        for (const DeviceFinding& finding : findings)
            kernelNodes[static_cast<std::size_t>(finding.index)] =
                KernelDriverListedNode(static_cast<uint32_t>(finding.index));
    }
    out << "\n";
    // A failed count yields a problem instead of a device count. When fewer devices were examined
    // than reported, both numbers are shown.
    if (search.countStatus != FT_OK) {
        out << "Die Gerätebibliothek konnte die FTDI-Geräte nicht zählen (" << DeviceStatusName(search.countStatus)
            << ").\n";
        PrintProblems(out,
                      {{"Die Geräteliste ist nicht zu bekommen.",
                        "Die Lampe aus- und wieder einstecken; bleibt es dabei, den Rechner neu starten."}},
                      "  ");
    } else {
        out << "FTDI-Geräte: " << search.reportedCount;
        if (search.examinedCount != search.reportedCount)
            out << " gemeldet, " << search.examinedCount << " untersucht";
        out << "\n";
    }

    std::vector<std::string> heldSerials;
    std::vector<std::string> rowTexts(findings.size());
    // Later lines use this to explain, in the result line, why a matching device is still not
    // reached.
    std::string unreachable;  // why the window cannot reach a lamp it would otherwise take
    bool lampOpened = false;
    // Every serial number first, so that a device is paired with a held node
    // only when no other device carries its serial number.  The pass has read
    // every serial number when it found a lamp, the only device the loop below
    // opens.
    ReadUnreadSerials(findings);
    // Under the vendor library each device is paired with a node that ftdi_sio holds, by serial
    // number. Serials that were not read, or were cut, are passed as empty strings.
    std::vector<std::optional<std::size_t>> heldPairs(findings.size());
    if (vendor) {
        std::vector<std::string> serials;
        for (const DeviceFinding& finding : findings)
            serials.push_back(finding.serialStatus == FT_OK && !finding.serialCut ? finding.serial : std::string());
        heldPairs = PairNodesBySerialNumber(serials, heldNodes);
    }
    for (const DeviceFinding& finding : findings) {
        DeviceRow row{finding};
        const std::optional<KernelDriverNode>& kernelNode = kernelNodes[static_cast<std::size_t>(finding.index)];
        // The kernel listing's node is tried first and the held pairing second. Under the kernel
        // driver heldPairs stays empty, and under the vendor library kernelNodes stays empty, so
        // at most one of them applies.
        if (kernelNode)
            row.kernelNode = &*kernelNode;
        else if (const std::optional<std::size_t>& held = heldPairs[static_cast<std::size_t>(finding.index)])
            row.kernelNode = &heldNodes[*held];
        const std::string node = row.kernelNode ? NodePathOf(*row.kernelNode) : std::string();
        // The kernel driver refuses the texts of a device whose node this user
        // cannot open; sysfs still tells what it is.
        const bool refused = kernel && row.kernelNode && finding.descriptionStatus == FT_DEVICE_NOT_OPENED;
        // For a device the kernel driver would not open, the description comes from the node's
        // sysfs data, and the rule is worked out from it afresh. The pass's own verdict rests on a
        // text it could not read.
        const std::string description = refused ? row.kernelNode->description : finding.description;
        const LampRule rule = refused ? LampRuleOf(description) : finding.rule;

        std::ostringstream line;
        line << "Beschreibung ";
        if (finding.descriptionStatus == FT_OK || refused)
            line << QuotedDeviceText(description);
        else
            line << "nicht lesbar (" << DeviceStatusName(finding.descriptionStatus) << ")";
        line << ", Seriennummer ";
        if (refused)
            line << QuotedUtf8(row.kernelNode->serial);
        else if (row.finding.serialStatus == FT_OK)
            line << QuotedDeviceText(row.finding.serial) << (row.finding.serialCut ? " (gekürzt)" : "");
        else
            line << "nicht lesbar (" << DeviceStatusName(row.finding.serialStatus) << ")";
        if (!node.empty())
            line << ", Gerätedatei " << LampToolShownUtf8(node) << (vendor ? " (Kerneltreiber ftdi_sio)" : "");
        // Kept by index so that the result line for a shared serial number can repeat each
        // device's full row.
        rowTexts[static_cast<std::size_t>(finding.index)] = line.str();
        out << "  Gerät " << finding.index << ": " << line.str() << "\n";

        std::vector<Problem> problems;
        // A refused device is never described by the pass's verdict, since that verdict rests on
        // the unreadable description; only whether it would match is told.
        if (refused) {
            out << "    Nicht genommen: Quorvel kann dieses Gerät nicht öffnen"
                << (rule != LampRule::None ? ", obwohl es " + RuleText(rule, description) + " passt" : std::string())
                << ".\n";
        } else {
            out << "    " << VerdictText(row, search) << "\n";
            problems = VerdictProblems(row);
        }
        NodeAccessCheck access;
        // Nodes are checked only under the kernel driver. Without a node, access stays
        // default-constructed.
        if (kernel && row.kernelNode) {
            // Only lamp candidates are opened, as the window would; other devices
            // are checked by their node's mode alone, so none of them is disturbed.
            access = rule != LampRule::None ? ProbeNodeAccess(row.kernelNode->ttyName)
                                            : CheckNodePermission(row.kernelNode->ttyName);
            const std::vector<Problem> accessProblems = AccessProblems(access);
            problems.insert(problems.end(), accessProblems.begin(), accessProblems.end());
            // Only the first refused candidate is kept here; a failed open of the found lamp below
            // overwrites it.
            if (refused && rule != LampRule::None && unreachable.empty())
                unreachable = "Gerät " + std::to_string(finding.index) + " (" + QuotedUtf8(description) + ") passt " +
                              "als Lampe, aber " +
                              (access.access == NodeAccess::Ok ? std::string("es lässt sich nicht öffnen")
                                                                      : AccessReason(access));
        }
        // Records the serials of devices that the vendor library sees and that are paired with a
        // held node, so that the section below lists only the held nodes left over.
        if (vendor && row.kernelNode)
            heldSerials.push_back(row.finding.serial);
        // The found lamp is the only device opened, and it is opened by serial number as Quorvel
        // does.
        if (finding.verdict == DeviceVerdict::Lamp) {
            const FT_STATUS opened = OpenAndCloseAgain(row.finding.serial);
            if (opened == FT_OK) {
                lampOpened = true;
                out << "    Öffnen über die Seriennummer: in Ordnung.\n";
            } else {
                out << "    Öffnen über die Seriennummer: fehlgeschlagen (" << DeviceStatusName(opened) << ").\n";
                // The node access reason is preferred whenever the check did not report Ok;
                // otherwise the failed open status itself is the reason.
                unreachable = access.access != NodeAccess::Ok
                                  ? AccessReason(access)
                                  : "das Öffnen über die Seriennummer schlug fehl (" + DeviceStatusName(opened) + ")";
                // The vendor library lists a device that ftdi_sio holds but cannot open it.
                if (vendor && row.kernelNode)
                    problems.push_back(KernelDriverHolds(*row.kernelNode, node));
                // The generic problem is added only when no verdict, access or held-node problem
                // already explains the failure, and its remedy depends on the library kind.
                if (problems.empty())
                    problems.push_back(
                        {"Die Lampe wird gefunden, lässt sich aber nicht öffnen.",
                         !vendor ? "Die Lampe aus- und wieder einstecken."
                         : KernelDriverOnThisSystem()
                             ? "Ein anderes Programm hat sie geöffnet, oder der Benutzer darf das USB-Gerät "
                               "nicht öffnen (die udev-Regel 70-quorvel-lamp.rules gibt dem angemeldeten "
                               "Benutzer Zugriff): das andere Programm beenden, die Lampe neu einstecken."
                             : "Ein anderes Programm hat sie geöffnet: das andere Programm beenden, die Lampe "
                               "neu einstecken."});
            }
        }
        PrintProblems(out, problems, "    ");
    }

    // A held node is listed here when its serial matched no device row or is empty. So a held node
    // with an empty serial is always listed, even if a row had the same empty serial.
    if (vendor) {
        bool first = true;
        for (const KernelDriverNode& held : heldNodes) {
            if (std::find(heldSerials.begin(), heldSerials.end(), held.serial) != heldSerials.end() &&
                !held.serial.empty())
                continue;
            if (first)
                out << "\nVom Kerneltreiber ftdi_sio gehaltene Geräte, die der Herstellertreiber nicht sieht:\n";
            first = false;
            out << "  " << LampToolShownUtf8(NodePathOf(held)) << ": Beschreibung " << QuotedUtf8(held.description)
                << ", Seriennummer " << QuotedUtf8(held.serial) << "\n";
            PrintProblems(out, {KernelDriverHolds(held, NodePathOf(held))}, "    ");
        }
    }
    // Only under the kernel driver: FTDI devices with no ftdi_sio binding never appear in the
    // device list above.
    if (kernel) {
        const std::vector<UnboundUsbDevice> unbound = ListUnboundFtdiUsbDevices();
        if (!unbound.empty())
            out << "\nFTDI-Geräte ohne Gerätedatei (der Kerneltreiber ftdi_sio ist nicht an sie gebunden):\n";
        for (const UnboundUsbDevice& device : unbound) {
            out << "  USB-Gerät " << LampToolShownUtf8(device.usbName) << ": Beschreibung "
                << QuotedUtf8(device.description) << ", Seriennummer " << QuotedUtf8(device.serial) << "\n";
            PrintProblems(out,
                          {{"Ohne Gerätedatei kann Quorvel dieses Gerät über den Kerneltreiber nicht erreichen "
                            "(ftdi_sio ist nicht geladen, gesperrt, oder ein anderes Programm hat das Gerät "
                            "übernommen).",
                            "Den Kerneltreiber laden: sudo modprobe ftdi_sio, und die Lampe neu einstecken; oder "
                            "den Herstellertreiber " +
                                VendorLibraryName() + " installieren, den Quorvel dann verwendet."}},
                          "    ");
        }
    }

    out << "\n";
    // The guide line comes before every result line except success.
    if (!search.found || !lampOpened)
        out << GuideLine();
    // The last line says whether the window reaches the lamp; the exit status agrees.
    if (search.found && lampOpened) {
        out << "Ergebnis: Quorvel nimmt Gerät " << search.index << " als Lampe (Seriennummer "
            << QuotedDeviceText(search.serial) << "), "
            << RuleText(search.rule, findings[static_cast<std::size_t>(search.index)].description)
            << ", und kann sie öffnen.\n";
        return kToolSuccess;
    }
    // The pass found a lamp but opening it failed; unreachable holds the reason set in the loop.
    if (search.found) {
        out << "Ergebnis: Quorvel findet die Lampe (Gerät " << search.index << ") und zeigt „USB“, erreicht sie aber "
            << "nicht: " << unreachable << ".\n";
        return kToolNoLamp;
    }
    // search.index is one of the devices carrying the shared serial; each other carrier is
    // appended after it with its row text.
    if (!search.sharingSerial.empty()) {
        out << "Ergebnis: keine Lampe; dieselbe Seriennummer " << QuotedDeviceText(search.serial) << " tragen Gerät "
            << search.index << " (" << rowTexts[static_cast<std::size_t>(search.index)] << ")";
        for (int32_t index : search.sharingSerial)
            out << " und Gerät " << index << " (" << rowTexts[static_cast<std::size_t>(index)] << ")";
        out << "; Quorvel zeigt „keine Verbindung“.\n";
        return kToolNoLamp;
    }
    // Here a device matches, but other devices' serials could not be read, so a shared serial
    // cannot be ruled out.
    if (!search.serialUnknown.empty()) {
        out << "Ergebnis: keine Lampe; Gerät " << search.index << " passt, aber von Gerät";
        for (std::size_t i = 0; i < search.serialUnknown.size(); ++i)
            out << (i == 0 ? " " : " und ") << search.serialUnknown[i];
        out << " ließ sich die Seriennummer nicht lesen, es könnte dieselbe tragen; Quorvel sendet nichts und zeigt "
               "„keine Verbindung“.\n";
        return kToolNoLamp;
    }
    // With no device at all, a hint is printed first, and the general result line below still
    // follows.
    if (findings.empty())
        out << "Kein FTDI-Gerät zu sehen: ist die Lampe eingesteckt und eingeschaltet? " << UsbDeviceViewer()
            << " zeigt, ob der Rechner sie am USB erkennt (Hersteller-Kennung 0403).\n";
    if (!unreachable.empty())
        out << "Ergebnis: keine Lampe erreichbar: " << unreachable << "; Quorvel zeigt „keine Verbindung“.\n";
    else
        out << "Ergebnis: keine Lampe gefunden; Quorvel zeigt „keine Verbindung“.\n";
    // Every path without a lamp that Quorvel can open ends with kToolNoLamp, whatever the cause.
    return kToolNoLamp;
}

}  // namespace lamp_tool
