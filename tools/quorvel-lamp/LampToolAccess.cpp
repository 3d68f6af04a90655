// The problems on the way to a device, with their fixes (LampToolAccess.h).

#include "tools/quorvel-lamp/LampToolAccess.h"

#include "tools/quorvel-lamp/LampTool.h"
#include "tools/quorvel-lamp/LampToolSystem.h"

#include "lamp/System.h"

#include <cstring>
#include <ostream>

namespace lamp_tool {

namespace {

// Gives strerror's text for a nonzero errno value; zero gives an empty string, so no error text is
// added to the message.
std::string ErrorText(int error)
{
    return error ? std::string(std::strerror(error)) : std::string();
}

}  // namespace

// Each problem gets a "Problem:" line and, only when its fix is not empty, an "Abhilfe:" line,
// both prefixed by the same indent.
void PrintProblems(std::ostream& out, const std::vector<Problem>& problems, const char* indent)
{
    for (const Problem& problem : problems) {
        out << indent << "Problem: " << problem.what << "\n";
        if (!problem.fix.empty())
            out << indent << "Abhilfe: " << problem.fix << "\n";
    }
}

std::vector<Problem> AccessProblems(const NodeAccessCheck& check)
{
    const std::string& path = check.nodePath;
    const std::string node = LampToolShownUtf8(path);
    // At most one problem comes back, chosen by check.access; Ok gives an empty list. The node
    // path is always shown escaped through LampToolShownUtf8.
    switch (check.access) {
    case NodeAccess::Ok:
        return {};
    case NodeAccess::NoPermission: {
        // User and group names come from the system's databases: shown escaped.
        const std::string ownership = NodeOwnership(path);
        std::string group = NodeGroup(path);
        // An unknown (empty) or root group is replaced by dialout for the join advice, so the
        // advice never names root.
        if (group.empty() || group == "root")
            group = "dialout";
        // The ownership text appears in parentheses only when NodeOwnership found one. The fix
        // sentence begins "Sonst " and LampToolJoinGroupAdvice supplies its end.
        return {{"Der Benutzer " + LampToolShownUtf8(UserName()) + " darf die Gerätedatei " + node +
                     " nicht zum Lesen und Schreiben öffnen" +
                     (ownership.empty() ? "" : " (" + LampToolShownUtf8(ownership) + ")") + ": " +
                     ErrorText(check.error) + ".",
                 "Die udev-Regel 70-quorvel-lamp.rules aus dem Paket quorvel gibt dem angemeldeten Benutzer "
                 "mit TAG+=\"uaccess\" Zugriff auf die Lampe: ist sie installiert "
                 "(/lib/udev/rules.d/, /usr/lib/udev/rules.d/ oder /etc/udev/rules.d/), die Lampe aus- und "
                 "wieder einstecken. Sonst " +
                     LampToolJoinGroupAdvice(group, UserName())}};
    }
    case NodeAccess::Busy: {
        // Holders are escaped one by one and joined with ", ", so two holders a and b give "
        // (Prozess a, b)". With no holders the parenthesis is left out.
        const std::vector<std::string> holders = NodeHolders(path);
        std::string who;
        // A process names itself; what it chose is shown, never obeyed.
        for (const std::string& holder : holders)
            who += (who.empty() ? "" : ", ") + LampToolShownUtf8(holder);
        return {{"Die Gerätedatei " + node + " ist von einem anderen Programm belegt" +
                     (who.empty() ? "" : " (Prozess " + who + ")") +
                     ": es hat sie exklusiv geöffnet, Quorvel kann die Lampe dann nicht öffnen.",
                 "Das andere Programm beenden (etwa ein Terminalprogramm, ein zweites Quorvel, "
                 "ModemManager oder brltty) oder eine laufende Behandlung im Quorvel-Fenster mit Pause "
                 "anhalten und die Lampe erneut suchen."}};
    }
    case NodeAccess::Missing:
        return {{"Die Gerätedatei " + node + " fehlt (" + ErrorText(check.error) + ").",
                 "Die Lampe aus- und wieder einstecken; udev legt die Gerätedatei an."}};
    case NodeAccess::OtherError:
        return {{"Die Gerätedatei " + node + " lässt sich nicht öffnen: " + ErrorText(check.error) + ".",
                 "Die Lampe aus- und wieder einstecken."}};
    }
    // Reached only when check.access holds a value that no case above covers.
    return {};
}

Problem KernelDriverHolds(const KernelDriverNode& device, const std::string& node)
{
    // The fix breaks off at "lösen" and LampToolUnbindAdvice completes that sentence before the
    // "Oder" alternative follows.
    return {"Der Kerneltreiber ftdi_sio hält dieses Gerät (" + node +
                "); der Herstellertreiber " + VendorLibraryName() + ", den Quorvel verwendet, kann es dann nicht öffnen.",
            "Den Kerneltreiber entladen: sudo modprobe -r ftdi_sio; oder nur dieses Gerät von ihm lösen" +
                LampToolUnbindAdvice(device.usbInterface) +
                " Oder " + VendorLibraryName() + " deinstallieren: dann verwendet Quorvel den Kerneltreiber."};
}

const KernelDriverNode* NodeWithSerial(const std::vector<KernelDriverNode>& nodes, const std::string& serial)
{
    // The pairing gets a single serial, so front() is its one result: an index becomes a pointer
    // into nodes, which stays valid only as long as nodes does.
    const std::optional<std::size_t> node = PairNodesBySerialNumber({serial}, nodes).front();
    return node ? &nodes[*node] : nullptr;
}

std::string NodePathOf(const KernelDriverNode& node)
{
    // The path comes from the NodeAccessCheck that CheckNodePermission builds for the tty name.
    // Only nodePath is kept and the access verdict is dropped.
    return CheckNodePermission(node.ttyName).nodePath;
}

std::string AccessReason(const NodeAccessCheck& check)
{
    const std::string node = LampToolShownUtf8(check.nodePath);
    // This covers the same cases as AccessProblems, as a short lower-case clause for a result
    // line. Ok and any uncovered value give an empty string.
    switch (check.access) {
    case NodeAccess::Ok: break;
    case NodeAccess::NoPermission:
        return "der Benutzer " + LampToolShownUtf8(UserName()) + " darf " + node + " nicht öffnen";
    case NodeAccess::Busy: return node + " ist von einem anderen Programm belegt";
    case NodeAccess::Missing: return "die Gerätedatei " + node + " fehlt";
    case NodeAccess::OtherError: return node + " lässt sich nicht öffnen";
    }
    return {};
}

}  // namespace lamp_tool
