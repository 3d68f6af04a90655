/*
 * Implements the quorvel-lamp command-line tool. RunLampTool checks the arguments and either
 * prints a report on every FTDI device ("liste") or drives the lamp ("test"), returning
 * kToolSuccess, kToolNoLamp or kToolBadInput. The report runs the same search pass as the main
 * window, fills in serial numbers the pass skipped, and pairs devices with kernel tty nodes. It
 * then prints a verdict, problems and fixes per device, and a final result line that matches the
 * exit status. The test uses the window's own link to find the lamp, probe it with VER, and send
 * colours, while CallPrinter logs every library call. Every text from a device, the system or the
 * command line is escaped by LampToolShownText, LampToolShownUtf8 or LampToolShownPath before it
 * is printed. Shell commands are suggested only for names that show unchanged.
 */
#include "tools/quorvel-lamp/LampTool.h"

#include "tools/quorvel-lamp/GuidePage.h"

#include "catalogue/Windows1252.h"
#include "lamp/D2XXUnit.h"
#include "lamp/DeviceCallLog.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/LampExchange.h"
#include "lamp/LampFinder.h"
#include "lamp/LampLink.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/System.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

namespace {

// Pause between two colours of the test sequence; no pause follows the last one.
constexpr uint32_t kColourShown_ms = 1000;
// Number of entries in kColours and the highest valid colour number. Both ColourName and
// LampToolColourCode check against it.
constexpr int kLampColourCount = 12;

const char kUsage[] =
    "Aufruf: quorvel-lamp [liste [--protokoll]]\n"
    "        quorvel-lamp test [--farbe NAME|NUMMER]\n"
    "        quorvel-lamp --help\n";

/// Whether this system has the kernel driver's path to the lamp, with its
/// device nodes, beside the vendor library (Linux), or the vendor library only.
bool KernelDriverPath()
{
    // Any library name other than "none" counts as a kernel driver path. HelpText chooses its
    // wording of the list description and of exit code 1 by this.
    return std::strcmp(LinuxSerialLibrary().name, "none") != 0;
}

std::string HelpText()
{
    const bool nodes = KernelDriverPath();
    return std::string(
               "Sucht die Farblichtlampe so, wie das Programm Quorvel sie sucht, und sagt, warum\n"
               "sie gefunden wird oder nicht. Ändert nichts am System.\n"
               "\n"
               "Befehle:\n"
               "  liste        (Vorgabe) Zeigt die verwendete Gerätebibliothek und warum sie\n") +
           (nodes ? "               gewählt wurde, jedes FTDI-Gerät mit Nummer, Beschreibung,\n"
                    "               Seriennummer und Gerätedatei, welches davon Quorvel als Lampe\n"
                    "               nimmt und nach welcher Regel, warum die anderen nicht, und zu\n"
                    "               jedem erkannten Problem die Abhilfe.\n"
                  : "               gewählt wurde, jedes FTDI-Gerät mit Nummer, Beschreibung und\n"
                    "               Seriennummer, welches davon Quorvel als Lampe nimmt und nach\n"
                    "               welcher Regel, warum die anderen nicht, und zu jedem erkannten\n"
                    "               Problem die Abhilfe.\n") +
           "  test         Sucht die Lampe, fragt sie mit „VER“ nach ihrer Version, wählt\n"
           "               das Protokoll wie Quorvel, zeigt je eine Sekunde Rot, Grün und\n"
           "               Blau und schaltet die Lampe aus. Jeder Aufruf der\n"
           "               Gerätebibliothek wird mit seinem Status gezeigt.\n"
           "\n"
           "Optionen:\n"
           "  --farbe F    Mit test: nur die Farbe F senden und anlassen. F ist ein Name\n"
           "               oder eine Nummer: 1 rot, 2 grün, 3 blau, 4 weiß, 5 orange,\n"
           "               6 türkis, 7 violett, 8 gelb, 9 rosa, 10 magenta, 11 aus,\n"
           "               12 indigo („aus“ schaltet die Lampe aus).\n"
           "  --protokoll  Mit liste: auch jeden Aufruf der Gerätebibliothek zeigen, und\n"
           "               die Meldungen des Laders, wenn " +
           VendorLibraryName() +
           " fehlt.\n"
           "  -h, --help   Diese Hilfe.\n"
           "\n"
           "Rückgabewerte:\n"
           "  0  liste: Quorvel findet die Lampe, und sie ließ sich öffnen;\n"
           "     test: jeder Befehl kam an.\n" +
           (nodes ? "  1  Quorvel erreicht die Lampe nicht (keine gefunden, keine Rechte,\n"
                    "     Gerätedatei fehlt, belegt, Seriennummer doppelt), oder ein Befehl\n"
                    "     kam nicht an.\n"
                  : "  1  Quorvel erreicht die Lampe nicht (keine gefunden, " + VendorLibraryName() +
                        " fehlt,\n"
                        "     belegt, Seriennummer doppelt), oder ein Befehl kam nicht an.\n") +
           "  2  Falscher Aufruf: unbekannter Befehl, unbekannte Option oder Farbe,\n"
           "     Farbnummer außerhalb von 1 bis 12.\n";
}

// One colour the test can send. kColours keeps these in code order, so that code - 1 is the
// entry's position.
struct ToolColour {
    int code;
    const char* name;         ///< as shown, UTF-8
    const char* otherSpelling;  ///< without umlaut or ß, or null
};

const ToolColour kColours[kLampColourCount] = {
    {1, "rot", nullptr},        {2, "grün", "gruen"},  {3, "blau", nullptr},    {4, "weiß", "weiss"},
    {5, "orange", nullptr},     {6, "türkis", "tuerkis"}, {7, "violett", nullptr}, {8, "gelb", nullptr},
    {9, "rosa", nullptr},       {10, "magenta", nullptr}, {11, "aus", nullptr},   {12, "indigo", nullptr},
};

const char* ColourName(int code)
{
    // For example, code 11 reads kColours[10], "aus". Codes 0, 13 or negative give "?".
    return code >= 1 && code <= kLampColourCount ? kColours[code - 1].name : "?";
}

// ASCII letters and the upper-case umlauts that colour names can hold, in lower case.
std::string LowerCase(const std::string& text)
{
    // Only 0xC3 lead bytes get the umlaut treatment. Any other byte goes through std::tolower, so
    // under the default C locale only A to Z change: "GRÜN" becomes "grün".
    std::string lower;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // UTF-8 Ä Ö Ü are C3 84, C3 96, C3 9C; their lower-case forms differ by 0x20.
        if (byte == 0xC3 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            lower += static_cast<char>(byte);
            lower += static_cast<char>((next == 0x84 || next == 0x96 || next == 0x9C) ? next + 0x20 : next);
            // The continuation byte has already been appended, so it is skipped. A 0xC3 as the
            // very last byte falls through to std::tolower instead.
            ++i;
            continue;
        }
        lower += static_cast<char>(std::tolower(byte));
    }
    return lower;
}

std::string Hex(const unsigned char* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        // High nibble first, one space between bytes: {0x0D, 0xA5} gives "0D A5". An empty input
        // gives an empty string.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool IsLibrary(const char* name)
{
    // Compares against the name of whatever library is active at this moment.
    return std::strcmp(ActiveDeviceLibrary().name, name) == 0;
}

/// Bytes from a lamp or from a device library that speaks Windows-1252.
std::string Quoted(const std::string& raw)
{
    return "„" + LampToolShownText(raw) + "“";
}

/// Text from the system (sysfs, /proc, arguments, paths): UTF-8.
std::string QuotedUtf8(const std::string& raw)
{
    return "„" + LampToolShownUtf8(raw) + "“";
}

/// A description or serial number as the active library hands it over: the
/// kernel driver's come from sysfs and are UTF-8, every other library's are
/// Windows-1252.
std::string QuotedDeviceText(const std::string& raw)
{
    // The escaping depends on the library that delivered the bytes, not on the bytes themselves.
    return IsLibrary("linux-serial") ? QuotedUtf8(raw) : Quoted(raw);
}

struct Problem {
    std::string what;
    std::string fix;
};

// A problem with an empty fix prints only its "Problem:" line. Each line is prefixed with the
// given indent.
void PrintProblems(std::ostream& out, const std::vector<Problem>& problems, const char* indent)
{
    for (const Problem& problem : problems) {
        out << indent << "Problem: " << problem.what << "\n";
        if (!problem.fix.empty())
            out << indent << "Abhilfe: " << problem.fix << "\n";
    }
}

// ---------------------------------------------------------------------------
// What the system can tell about device nodes, the user and the loaded library
// (System.h): the file the library's functions came from.
std::string LoadedFrom(const DeviceLibrary& library)
{
    // The address of the library's FT_ListDevices function is used to ask the system which shared
    // file holds it. PrintLibrary shows nothing when this comes back empty.
    return SharedLibraryFileOf(reinterpret_cast<const void*>(library.FT_ListDevices));
}

std::string ErrorText(int error)
{
    // An error of 0 gives an empty text, so no message for success is printed.
    return error ? std::string(std::strerror(error)) : std::string();
}

/// Why the kernel driver cannot open a node, with the fix; nothing when it can.
std::vector<Problem> AccessProblems(const LinuxSerialAccessCheck& check)
{
    // Returns at most one problem, and none for Ok, so callers can append the result to their own
    // list.
    const std::string& path = check.nodePath;
    const std::string node = LampToolShownUtf8(path);
    switch (check.access) {
    case LinuxSerialAccess::Ok:
        return {};
    case LinuxSerialAccess::NoPermission: {
        // User and group names come from the system's databases: shown escaped.
        const std::string ownership = NodeOwnership(path);
        std::string group = NodeGroup(path);
        // An unknown group, or root, is replaced by dialout in the advice, so the suggested
        // command never names an empty group or root.
        if (group.empty() || group == "root")
            group = "dialout";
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
    case LinuxSerialAccess::Busy: {
        // Every process found holding the node is listed, joined by commas. An empty list leaves
        // out the parenthesis.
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
    case LinuxSerialAccess::Missing:
        return {{"Die Gerätedatei " + node + " fehlt (" + ErrorText(check.error) + ").",
                 "Die Lampe aus- und wieder einstecken; udev legt die Gerätedatei an."}};
    case LinuxSerialAccess::OtherError:
        return {{"Die Gerätedatei " + node + " lässt sich nicht öffnen: " + ErrorText(check.error) + ".",
                 "Die Lampe aus- und wieder einstecken."}};
    }
    // Reached only if check.access holds a value outside the enumeration.
    return {};
}

Problem KernelDriverHolds(const LinuxSerialDevice& device, const std::string& node)
{
    // Used where the vendor library is active and ftdi_sio also has a tty node for the same
    // device. The fix offers three ways out: unload the module, unbind this one device, or remove
    // the vendor library.
    return {"Der Kerneltreiber ftdi_sio hält dieses Gerät (" + node +
                "); der Herstellertreiber " + VendorLibraryName() + ", den Quorvel verwendet, kann es dann nicht öffnen.",
            "Den Kerneltreiber entladen: sudo modprobe -r ftdi_sio; oder nur dieses Gerät von ihm lösen" +
                LampToolUnbindAdvice(device.usbInterface) +
                " Oder " + VendorLibraryName() + " deinstallieren: dann verwendet Quorvel den Kerneltreiber."};
}

// ---------------------------------------------------------------------------
// The report.

void PrintLibrary(std::ostream& out, bool loaderMessages)
{
    // Prints one line naming the library. For any library but the vendor one, it then explains the
    // selection diagnostic.
    const DeviceLibrary& library = ActiveDeviceLibrary();
    const std::string name = library.name;
    out << "Gerätebibliothek: ";
    if (name == "ftd2xx") {
        const std::string path = LoadedFrom(library);
        out << "Herstellertreiber " << VendorLibraryName() << (path.empty() ? "" : ", geladen aus " + LampToolShownPath(path))
            << "\n";
    } else if (name == "linux-serial") {
        out << "Kerneltreiber ftdi_sio (Gerätedateien /dev/ttyUSB*)\n";
    } else if (name == "simulated") {
        out << "simulierter USB-Bus\n";
    } else if (name == "none") {
        out << "keine (Quorvel erreicht die Lampe auf diesem System nur über den Herstellertreiber)\n";
    } else {
        out << name << "\n";
    }
    const std::string& diagnostic = DeviceLibrarySelectionDiagnostic();
    // With the vendor library active, or when selection left no message, there is nothing to
    // explain.
    if (name == "ftd2xx" || diagnostic.empty())
        return;
    // Without the vendor library the kernel driver serves: nothing is wrong,
    // unless the system has no such driver path.
    const bool absent = VendorLibraryAbsentAtSelection();
    // There are three cases. The vendor library is absent and another library serves, which is
    // normal. It is absent and nothing serves, which is printed as a problem. Or it is present but
    // unusable.
    if (absent && name != "none") {
        out << "  Der Herstellertreiber " << VendorLibraryName() << " ist nicht installiert; das ist der Normalfall.\n";
    } else if (absent) {
        out << "  Der Herstellertreiber " << VendorLibraryName() << " ist nicht installiert.\n";
        PrintProblems(out,
                      {{"Ohne den Herstellertreiber erreicht Quorvel die Lampe nicht.",
                        "Den Treiber von FTDI für den Chip der Lampe installieren; er bringt " + VendorLibraryName() +
                            " mit."}},
                      "  ");
    } else {
        out << "  Der Herstellertreiber " << VendorLibraryName() << " ist vorhanden, ließ sich aber nicht verwenden:\n";
    }
    // Loader messages for a merely absent library appear only with --protokoll. For a present but
    // unusable library they are always printed, without a heading.
    if (absent && !loaderMessages)
        return;
    if (absent)
        out << "  Meldungen des Laders:\n";
    std::istringstream lines(diagnostic);
    // Each diagnostic line is escaped as a path, so folder names from the loader cannot change the
    // output's layout.
    for (std::string line; std::getline(lines, line);)
        out << "    " << LampToolShownPath(line) << "\n";
}

std::string RuleText(LampRule rule, const std::string& description)
{
    switch (rule) {
    case LampRule::Name:
        // The Name rule covers two description forms. Only the exact text "Pavo-Trine" gets the
        // first wording; every other Name match is described by the pattern.
        return description == "Pavo-Trine"
                   ? "nach der Beschreibung „Pavo-Trine“"
                   : "nach der Beschreibung (22 Zeichen, „ZR“ am Anfang, „V“ an 13. Stelle)";
    case LampRule::Cable:
        return "als TTL232R-Kabel (binäres Protokoll, ohne VER-Abfrage)";
    case LampRule::None:
        break;
    }
    // LampRule::None, and any value outside the enumeration, both read "ohne Regel".
    return "ohne Regel";
}

// Why a description that meets no rule almost does.
std::string NearMiss(const std::string& description)
{
    if (description.empty())
        return " Die Beschreibung ist leer.";
    // If the description is all spaces and tabs, find_first_not_of returns npos and the whole text
    // is erased. The second erase then removes nothing, and an empty lower-case text matches no
    // near miss.
    std::string trimmed = description;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    const std::string lower = LowerCase(trimmed);
    // lower[12] is the 13th character, matching the Name rule's "V an 13. Stelle". For example, "
    // pavo-trine" counts as a near miss, while "ZRx" does not.
    if (lower == "pavo-trine" || lower == "ttl232r" ||
        (lower.size() == 22 && lower.compare(0, 2, "zr") == 0 && lower[12] == 'v'))
        return " Sie weicht nur in Groß- und Kleinschreibung oder Leerzeichen ab: Quorvel vergleicht genau.";
    return {};
}

/// One device of the list, with what the tool learnt beyond the pass.
struct DeviceRow {
    DeviceFinding finding;
    FT_STATUS serialStatus = FT_OK;
    std::string serial;
    bool serialCut = false;
    const LinuxSerialDevice* kernelNode = nullptr;  ///< the node behind it (kernel driver, or ftdi_sio holding it)
};

DeviceRow RowOf(const DeviceFinding& finding)
{
    DeviceRow row;
    row.finding = finding;
    // The pass reads a serial number only for matching devices; its result is reused when present.
    // Otherwise it is read here through D2XXUnit's shared DeviceString and DeviceStringCut, right
    // after the call that set them.
    if (finding.serialRead) {
        row.serialStatus = finding.serialStatus;
        row.serial = finding.serial;
        row.serialCut = finding.serialCut;
    } else {
        // The pass reads serial numbers of matches only; the list shows them all.
        row.serialStatus = D2XXUnit::GetFTDeviceSerialNo(finding.index);
        // A failed read leaves the serial empty and serialCut false; serialStatus keeps the
        // failure for display.
        row.serial = row.serialStatus == FT_OK ? D2XXUnit::DeviceString : std::string();
        row.serialCut = row.serialStatus == FT_OK && D2XXUnit::DeviceStringCut;
    }
    return row;
}

// One sentence per verdict. The search supplies the winning device's index and the lists of
// devices sharing, or possibly sharing, the serial number.
std::string VerdictText(const DeviceRow& row, const LampSearch& search)
{
    const DeviceFinding& finding = row.finding;
    switch (finding.verdict) {
    case DeviceVerdict::Lamp:
        return "→ Das ist die Lampe, " + RuleText(finding.rule, finding.description) + ".";
    case DeviceVerdict::NotALamp:
        return "Keine Lampe: die Beschreibung passt zu keiner Regel (genau „Pavo-Trine“, 22 Zeichen mit „ZR“ am "
               "Anfang und „V“ an 13. Stelle, oder ein TTL232R-Kabel)." +
               NearMiss(finding.description);
    case DeviceVerdict::DescriptionUnreadable:
        return "Nicht genommen: die Beschreibung ließ sich nicht lesen (" +
               DeviceStatusName(finding.descriptionStatus) + ").";
    case DeviceVerdict::SerialUnreadable:
        return "Nicht genommen: passt " + RuleText(finding.rule, finding.description) +
               ", aber die Seriennummer ließ sich nicht lesen (" + DeviceStatusName(finding.serialStatus) + ").";
    case DeviceVerdict::SerialUnusable:
        return "Nicht genommen: passt " + RuleText(finding.rule, finding.description) + ", aber die Seriennummer " +
               (finding.serial.empty() ? std::string("ist leer") : "ist länger als 49 Zeichen") +
               ": Quorvel öffnet die Lampe über ihre Seriennummer und könnte sie so nie erreichen.";
    case DeviceVerdict::ListChanged:
        return "Nicht genommen: die Geräteliste hat sich während der Suche geändert.";
    case DeviceVerdict::LaterMatchWins:
        return "Nicht genommen: passt ebenfalls, aber Quorvel nimmt von mehreren passenden Geräten das mit der "
               "höchsten Nummer (Gerät " +
               std::to_string(search.index) + ").";
    case DeviceVerdict::CableNotNeeded:
        return "Nicht genommen: ein TTL232R-Kabel zählt nur, wenn kein Gerät nach der Beschreibung passt.";
    case DeviceVerdict::SerialShared: {
        std::string others;
        for (int32_t index : search.sharingSerial)
            others += (others.empty() ? "" : ", ") + std::to_string(index);
        return "Nicht genommen: passt " + RuleText(finding.rule, finding.description) + ", aber auch Gerät " +
               others + " trägt die Seriennummer " + QuotedDeviceText(row.serial) +
               ": Quorvel öffnet die Lampe über ihre Seriennummer und könnte so ein fremdes Gerät erreichen.";
    }
    case DeviceVerdict::SharingNotRuledOut: {
        std::string others;
        for (int32_t index : search.serialUnknown)
            others += (others.empty() ? "" : ", ") + std::to_string(index);
        return "Nicht genommen: passt " + RuleText(finding.rule, finding.description) + ", aber von Gerät " + others +
               " ließ sich die Seriennummer nicht lesen; es könnte dieselbe tragen, und Quorvel öffnet die Lampe "
               "über ihre Seriennummer.";
    }
    }
    // Reached only for a verdict outside the enumeration.
    return {};
}

/// The problems of a row that the pass's verdict shows.
std::vector<Problem> VerdictProblems(const DeviceRow& row)
{
    // Lamp, NotALamp and CableNotNeeded fall to the default and add no problem; the verdict text
    // alone explains them.
    switch (row.finding.verdict) {
    case DeviceVerdict::DescriptionUnreadable:
        return {{"Die Gerätebibliothek kann die Beschreibung dieses Geräts nicht lesen.",
                 "Das Gerät aus- und wieder einstecken; hilft das nicht, ist es womöglich defekt."}};
    case DeviceVerdict::SerialUnreadable:
        return {{"Die Gerätebibliothek kann die Seriennummer dieses Geräts nicht lesen.",
                 "Das Gerät aus- und wieder einstecken; hilft das nicht, ist es womöglich defekt."}};
    case DeviceVerdict::SerialUnusable:
        return {{row.finding.serial.empty() ? "Die Seriennummer ist leer."
                                            : "Die Seriennummer ist länger als 49 Zeichen.",
                 "Der Chip der Lampe braucht eine Seriennummer von 1 bis 49 Zeichen (sie steht im EEPROM des "
                 "FTDI-Chips); den Hersteller der Lampe fragen."}};
    case DeviceVerdict::ListChanged:
        return {{"Während der Suche wurde ein Gerät ein- oder ausgesteckt.", "Den Befehl noch einmal aufrufen."}};
    case DeviceVerdict::LaterMatchWins:
        return {{"Mehrere Geräte passen als Lampe.", "Nur eine Lampe einstecken."}};
    case DeviceVerdict::SerialShared:
        return {{"Zwei Geräte tragen dieselbe Seriennummer (nachgebaute Chips tun das oft).",
                 "Nur eines der beiden Geräte einstecken, oder einem davon eine eigene Seriennummer geben "
                 "(sie steht im EEPROM des FTDI-Chips)."}};
    case DeviceVerdict::SharingNotRuledOut:
        return {{"Von einem weiteren Gerät ließ sich die Seriennummer nicht lesen; es könnte die der Lampe tragen.",
                 "Das andere Gerät aus- und wieder einstecken oder ausgesteckt lassen, solange die Lampe "
                 "gebraucht wird."}};
    default:
        return {};
    }
}

const LinuxSerialDevice* NodeWithSerial(const std::vector<LinuxSerialDevice>& nodes, const std::string& serial)
{
    // Pairs the single serial number against the nodes and takes that one pairing. nullptr is
    // returned when no node is paired.
    const std::optional<std::size_t> node = PairBySerialNumber({serial}, nodes).front();
    return node ? &nodes[*node] : nullptr;
}

std::string NodePathOf(const LinuxSerialDevice& node)
{
    // The node's path is taken from a permission check, without opening the node.
    return CheckLinuxSerialPermission(node.ttyName).nodePath;
}

/// Installs the logging library over the active one for its lifetime, when
/// asked to, and counts the calls that failed.
class CallPrinter {
public:
    // saved_ is taken before the logging library is installed, so the destructor restores exactly
    // the library that was active. The logging callback captures this, which is why copying is
    // deleted. The object must stay in scope for as long as calls should be printed.
    CallPrinter(std::ostream& out, bool active)
        : out_(out), active_(active), saved_(ActiveDeviceLibrary())
    {
        if (active_)
            UseDeviceLibrary(LoggingDeviceLibrary(saved_, [this](const DeviceLibraryCall& call) { print(call); }));
    }
    ~CallPrinter()
    {
        if (active_)
            UseDeviceLibrary(saved_);
    }
    CallPrinter(const CallPrinter&) = delete;
    CallPrinter& operator=(const CallPrinter&) = delete;

    int failedCalls() const { return failed_; }

private:
    void print(const DeviceLibraryCall& call)
    {
        // Any status other than FT_OK counts as a failed call.
        if (call.status != FT_OK)
            ++failed_;
        out_ << "    " << call.function << "(" << call.arguments << ") → " << DeviceStatusName(call.status);
        if (!call.result.empty())
            out_ << ": " << call.result;
        out_ << "\n";
    }

    std::ostream& out_;
    bool active_;
    DeviceLibrary saved_;
    int failed_ = 0;
};

/// A short reason why a node cannot be opened, for the result line.
std::string AccessReason(const LinuxSerialAccessCheck& check)
{
    // Short forms of AccessProblems' texts, for the final result line. Ok gives an empty text.
    const std::string node = LampToolShownUtf8(check.nodePath);
    switch (check.access) {
    case LinuxSerialAccess::Ok: break;
    case LinuxSerialAccess::NoPermission:
        return "der Benutzer " + LampToolShownUtf8(UserName()) + " darf " + node + " nicht öffnen";
    case LinuxSerialAccess::Busy: return node + " ist von einem anderen Programm belegt";
    case LinuxSerialAccess::Missing: return "die Gerätedatei " + node + " fehlt";
    case LinuxSerialAccess::OtherError: return node + " lässt sich nicht öffnen";
    }
    return {};
}

int ListCommand(std::ostream& out, bool logCalls)
{
    // Both the library line and the two IsLibrary checks run before CallPrinter installs the
    // logging library.
    PrintLibrary(out, logCalls);
    const bool kernel = IsLibrary("linux-serial");
    const bool vendor = IsLibrary("ftd2xx");
    // Under the vendor library a ttyUSB node means ftdi_sio holds that device.
    const std::vector<LinuxSerialDevice> heldNodes = vendor ? ListLinuxSerialDevices() : std::vector<LinuxSerialDevice>{};
    CallPrinter printer(out, logCalls);

    if (logCalls)
        out << "  Suche:\n";
    std::vector<DeviceFinding> findings;
    const LampSearch search = SearchForLamp(&findings);
    // The node behind each examined device, taken from the listing the pass
    // itself counted in: a device plugged in meanwhile shifts no pairing.
    std::vector<std::optional<LinuxSerialDevice>> kernelNodes(findings.size());
    // Entries are stored at finding.index, so every index the pass reports must lie below
    // findings.size(). The same holds for rows, heldPairs and rowTexts below.
    if (kernel) {
        for (const DeviceFinding& finding : findings)
            kernelNodes[static_cast<std::size_t>(finding.index)] =
                LinuxSerialListedDevice(static_cast<uint32_t>(finding.index));
    }
    out << "\n";
    if (search.countStatus != FT_OK) {
        out << "Die Gerätebibliothek konnte die FTDI-Geräte nicht zählen (" << DeviceStatusName(search.countStatus)
            << ").\n";
        PrintProblems(out,
                      {{"Die Geräteliste ist nicht zu bekommen.",
                        "Die Lampe aus- und wieder einstecken; bleibt es dabei, den Rechner neu starten."}},
                      "  ");
    } else {
        out << "FTDI-Geräte: " << search.reportedCount;
        // For example, 3 reported and 2 examined prints "FTDI-Geräte: 3 gemeldet, 2 untersucht".
        // Equal counts print just the number.
        if (search.examinedCount != search.reportedCount)
            out << " gemeldet, " << search.examinedCount << " untersucht";
        out << "\n";
    }

    std::vector<std::string> heldSerials;
    std::vector<std::string> rowTexts(findings.size());
    std::string unreachable;  // why the window cannot reach a lamp it would otherwise take
    bool lampOpened = false;
    // All rows first, so that a device is paired with a held node only when no
    // other device carries its serial number.  The reads are the ones the loop
    // below made, in the same order: the pass has read every serial number
    // when it found a lamp, the only device the loop opens.
    std::vector<DeviceRow> rows;
    for (const DeviceFinding& finding : findings)
        rows.push_back(RowOf(finding));
    // Defaults to no pairing for every row, which is what the kernel and other libraries keep.
    std::vector<std::optional<std::size_t>> heldPairs(rows.size());
    if (vendor) {
        std::vector<std::string> serials;
        for (const DeviceRow& row : rows)
            serials.push_back(row.serialStatus == FT_OK && !row.serialCut ? row.serial : std::string());
        heldPairs = PairBySerialNumber(serials, heldNodes);
    }
    for (const DeviceFinding& finding : findings) {
        // A copy, so that setting kernelNode for this device leaves rows unchanged.
        DeviceRow row = rows[static_cast<std::size_t>(finding.index)];
        const std::optional<LinuxSerialDevice>& kernelNode = kernelNodes[static_cast<std::size_t>(finding.index)];
        // A node from the kernel listing takes precedence. A node paired by serial number under
        // the vendor library is used only when there is none.
        if (kernelNode)
            row.kernelNode = &*kernelNode;
        else if (const std::optional<std::size_t>& held = heldPairs[static_cast<std::size_t>(finding.index)])
            row.kernelNode = &heldNodes[*held];
        const std::string node = row.kernelNode ? NodePathOf(*row.kernelNode) : std::string();
        // The kernel driver refuses the texts of a device whose node this user
        // cannot open; sysfs still tells what it is.
        const bool refused = kernel && row.kernelNode && finding.descriptionStatus == FT_DEVICE_NOT_OPENED;
        const std::string description = refused ? row.kernelNode->description : finding.description;
        const LampRule rule = refused ? LampRuleOf(description) : finding.rule;

        std::ostringstream line;
        line << "Beschreibung ";
        // For a refused device, the sysfs description is shown even though the library's own read
        // failed.
        if (finding.descriptionStatus == FT_OK || refused)
            line << QuotedDeviceText(description);
        else
            line << "nicht lesbar (" << DeviceStatusName(finding.descriptionStatus) << ")";
        line << ", Seriennummer ";
        // A refused device's serial number also comes from sysfs, so it is escaped as UTF-8.
        if (refused)
            line << QuotedUtf8(row.kernelNode->serial);
        else if (row.serialStatus == FT_OK)
            line << QuotedDeviceText(row.serial) << (row.serialCut ? " (gekürzt)" : "");
        else
            line << "nicht lesbar (" << DeviceStatusName(row.serialStatus) << ")";
        if (!node.empty())
            line << ", Gerätedatei " << LampToolShownUtf8(node) << (vendor ? " (Kerneltreiber ftdi_sio)" : "");
        // The row's text is kept so the result line can repeat the rows of devices that share a
        // serial number.
        rowTexts[static_cast<std::size_t>(finding.index)] = line.str();
        out << "  Gerät " << finding.index << ": " << line.str() << "\n";

        std::vector<Problem> problems;
        // A refused device gets its own verdict line and no VerdictProblems. Its access problem is
        // added below.
        if (refused) {
            out << "    Nicht genommen: Quorvel kann dieses Gerät nicht öffnen"
                << (rule != LampRule::None ? ", obwohl es " + RuleText(rule, description) + " passt" : std::string())
                << ".\n";
        } else {
            out << "    " << VerdictText(row, search) << "\n";
            problems = VerdictProblems(row);
        }
        LinuxSerialAccessCheck access;
        if (kernel && row.kernelNode) {
            // Only lamp candidates are opened, as the window would; other devices
            // are checked by their node's mode alone, so none of them is disturbed.
            access = rule != LampRule::None ? ProbeLinuxSerialAccess(row.kernelNode->ttyName)
                                            : CheckLinuxSerialPermission(row.kernelNode->ttyName);
            const std::vector<Problem> accessProblems = AccessProblems(access);
            problems.insert(problems.end(), accessProblems.begin(), accessProblems.end());
            // Only the first refused lamp candidate is recorded. If its node checks out Ok, a
            // general "cannot be opened" is used instead of an access reason.
            if (refused && rule != LampRule::None && unreachable.empty())
                unreachable = "Gerät " + std::to_string(finding.index) + " (" + QuotedUtf8(description) + ") passt " +
                              "als Lampe, aber " +
                              (access.access == LinuxSerialAccess::Ok ? std::string("es lässt sich nicht öffnen")
                                                                      : AccessReason(access));
        }
        // Serial numbers of rows paired with a held node are collected, so the list after the loop
        // shows only held nodes that no row accounts for.
        if (vendor && row.kernelNode)
            heldSerials.push_back(row.serial);
        // Only the device judged the lamp is opened, by serial number as the window does, and it
        // is closed again at once. lampOpened alone decides between success and failure below.
        if (finding.verdict == DeviceVerdict::Lamp) {
            const FT_STATUS opened = D2XXUnit::Open_USB_Device_By_Serial_Number(row.serial);
            if (opened == FT_OK) {
                D2XXUnit::CloseFTDevice();
                lampOpened = true;
                out << "    Öffnen über die Seriennummer: in Ordnung.\n";
            } else {
                out << "    Öffnen über die Seriennummer: fehlgeschlagen (" << DeviceStatusName(opened) << ").\n";
                // A failed open replaces any reason recorded earlier. The node's access reason
                // wins when the check found one, and otherwise the library's status is named.
                unreachable = access.access != LinuxSerialAccess::Ok
                                  ? AccessReason(access)
                                  : "das Öffnen über die Seriennummer schlug fehl (" + DeviceStatusName(opened) + ")";
                // The vendor library lists a device that ftdi_sio holds but cannot open it.
                if (vendor && row.kernelNode)
                    problems.push_back(KernelDriverHolds(*row.kernelNode, node));
                // The generic problem is added only when nothing more specific explains the failed
                // open. Its fix depends on whether the vendor library is used and whether a kernel
                // driver path exists.
                if (problems.empty())
                    problems.push_back(
                        {"Die Lampe wird gefunden, lässt sich aber nicht öffnen.",
                         !vendor ? "Die Lampe aus- und wieder einstecken."
                         : KernelDriverPath()
                             ? "Ein anderes Programm hat sie geöffnet, oder der Benutzer darf das USB-Gerät "
                               "nicht öffnen (die udev-Regel 70-quorvel-lamp.rules gibt dem angemeldeten "
                               "Benutzer Zugriff): das andere Programm beenden, die Lampe neu einstecken."
                             : "Ein anderes Programm hat sie geöffnet: das andere Programm beenden, die Lampe "
                               "neu einstecken."});
            }
        }
        PrintProblems(out, problems, "    ");
    }

    if (vendor) {
        bool first = true;
        for (const LinuxSerialDevice& held : heldNodes) {
            // A held node whose serial matches a row is skipped. A held node with an empty serial
            // number is always listed, since it cannot be told apart.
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
    if (kernel) {
        // FTDI devices the kernel sees but has no tty node for. Each gets the same problem and
        // fix.
        const std::vector<UnboundFtdiDevice> unbound = ListUnboundFtdiDevices();
        if (!unbound.empty())
            out << "\nFTDI-Geräte ohne Gerätedatei (der Kerneltreiber ftdi_sio ist nicht an sie gebunden):\n";
        for (const UnboundFtdiDevice& device : unbound) {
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
    // The guide's link is printed whenever the result is not success.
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
    if (search.found) {
        out << "Ergebnis: Quorvel findet die Lampe (Gerät " << search.index << ") und zeigt „USB“, erreicht sie aber "
            << "nicht: " << unreachable << ".\n";
        return kToolNoLamp;
    }
    // Here search.index and search.serial describe the match that collided; sharingSerial lists
    // the other devices with that serial.
    if (!search.sharingSerial.empty()) {
        out << "Ergebnis: keine Lampe; dieselbe Seriennummer " << QuotedDeviceText(search.serial) << " tragen Gerät "
            << search.index << " (" << rowTexts[static_cast<std::size_t>(search.index)] << ")";
        for (int32_t index : search.sharingSerial)
            out << " und Gerät " << index << " (" << rowTexts[static_cast<std::size_t>(index)] << ")";
        out << "; Quorvel zeigt „keine Verbindung“.\n";
        return kToolNoLamp;
    }
    if (!search.serialUnknown.empty()) {
        out << "Ergebnis: keine Lampe; Gerät " << search.index << " passt, aber von Gerät";
        for (std::size_t i = 0; i < search.serialUnknown.size(); ++i)
            out << (i == 0 ? " " : " und ") << search.serialUnknown[i];
        out << " ließ sich die Seriennummer nicht lesen, es könnte dieselbe tragen; Quorvel sendet nichts und zeigt "
               "„keine Verbindung“.\n";
        return kToolNoLamp;
    }
    // With no device at all, a hint line precedes the generic result line.
    if (findings.empty())
        out << "Kein FTDI-Gerät zu sehen: ist die Lampe eingesteckt und eingeschaltet? " << UsbDeviceViewer()
            << " zeigt, ob der Rechner sie am USB erkennt (Hersteller-Kennung 0403).\n";
    // A lamp candidate that could not be reached gets its reason, even when the search found no
    // lamp.
    if (!unreachable.empty())
        out << "Ergebnis: keine Lampe erreichbar: " << unreachable << "; Quorvel zeigt „keine Verbindung“.\n";
    else
        out << "Ergebnis: keine Lampe gefunden; Quorvel zeigt „keine Verbindung“.\n";
    return kToolNoLamp;
}

/// The bytes a text exchange read, as hexadecimal and as text.
std::string ReplyText(const TextExchangeResult& result)
{
    // The bytes themselves are read from D2XXUnit::InBuffer; result supplies only their count.
    if (result.received == 0)
        return "keine (0 Bytes)";
    const std::string raw(reinterpret_cast<const char*>(D2XXUnit::InBuffer), static_cast<std::size_t>(result.received));
    return std::to_string(result.received) + " Bytes " + Hex(D2XXUnit::InBuffer, raw.size()) + " " + Quoted(raw);
}

/// Whether a failed close of this program still holds the device @p serial,
/// so that it refused to open.
bool LeftOpenHere(const std::string& serial)
{
    // Compares the serial with what the shared lamp link recorded as left open after a failed
    // close.
    return TheLampLink().state().refusedWhileLeftOpen == serial;
}

/// Explains why an exchange with the lamp failed, where the library can tell.
void ExplainFailure(std::ostream& out, const std::string& serial, bool opened)
{
    std::vector<Problem> problems;
    const std::vector<LinuxSerialDevice> nodes = ListLinuxSerialDevices();
    const LinuxSerialDevice* node = NodeWithSerial(nodes, serial);
    // Explanations are tried in order. First, node-based ones when the open failed: an access
    // check under the kernel library, or ftdi_sio holding the device under the vendor library.
    // Then a broken connection after a successful open, then a lamp left open by this program, and
    // last a guess that another program holds it.
    if (!opened && node && IsLibrary("linux-serial"))
        problems = AccessProblems(ProbeLinuxSerialAccess(node->ttyName));
    else if (!opened && node && IsLibrary("ftd2xx"))
        problems.push_back(KernelDriverHolds(*node, NodePathOf(*node)));
    // The empty branch keeps the node-based problems already found.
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
        // Without a paired node, no holders are looked up and the parenthesis is left out.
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
                 (node && IsLibrary("linux-serial") ? ", „fuser -v " + LampToolShownUtf8(NodePathOf(*node)) +
                                                          "“ (Paket psmisc), wer die Lampe geöffnet hat"
                                                    : std::string()) +
                 ". Hält kein anderes Programm die Lampe: sie aus- und wieder einstecken."});
    }
    PrintProblems(out, problems, "  ");
}

int TestCommand(std::ostream& out, int onlyColour)
{
    // Loader messages are not shown here. The printer is always active, so every library call of
    // the test is printed.
    PrintLibrary(out, false);
    CallPrinter printer(out, true);

    out << "\nSuche nach der Lampe:\n";
    std::vector<DeviceFinding> findings;
    // The window's own link: the same pass, probe and sends, judged alike.
    LampLinkHost host;
    // The same discovery as the window's link, filling findings with each device's verdict.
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
            // Only under the kernel library, and only for devices whose description the library
            // refused, can sysfs still tell whether a lamp was missed.
            if (finding.descriptionStatus != FT_DEVICE_NOT_OPENED || !IsLibrary("linux-serial"))
                continue;
            const std::optional<LinuxSerialDevice> node = LinuxSerialListedDevice(static_cast<uint32_t>(finding.index));
            if (node && LampRuleOf(node->description) != LampRule::None)
                PrintProblems(out, AccessProblems(ProbeLinuxSerialAccess(node->ttyName)), "  ");
        }
        out << GuideLine() << "Keine Lampe gefunden; „quorvel-lamp liste“ zeigt, warum.\n";
        return kToolNoLamp;
    }
    const std::string& serial = search.serial;
    out << "Lampe: Gerät " << search.index << ", Seriennummer " << QuotedDeviceText(serial) << ", "
        << RuleText(search.rule, findings[static_cast<std::size_t>(search.index)].description) << "\n";

    LampProtocol protocol = LampProtocol::Unknown;
    if (search.rule == LampRule::Cable) {
        // A cable is never probed; the binary protocol is taken directly.
        protocol = LampProtocol::Binary;
        out << "\nProtokoll: binär (TTL232R-Kabel: ohne VER-Abfrage, wie in Quorvel)\n";
    } else {
        out << "\nVER-Abfrage:\n";
        const TextExchangeResult probe = ProbeLamp(host);
        if (probe.opened)
            out << "  Antwort: " << ReplyText(probe) << "\n";
        // ProbeLamp records its result in the shared link state, and the protocol is read from
        // there. Unknown ends the test before any colour is sent.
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

    // Without --farbe (onlyColour 0), the sequence is red, green, blue, then off. A chosen colour
    // is sent alone and stays on.
    const std::vector<int> colours =
        onlyColour ? std::vector<int>{onlyColour} : std::vector<int>{1, 2, 3, kColourOff};
    int failedSends = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int code = colours[i];
        // The first character of the colour's command text is dropped and shown after "#".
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
        // No pause follows the last colour, so the result is printed at once.
        if (i + 1 < colours.size())
            Sleep(kColourShown_ms);
    }

    out << "\n";
    if (failedSends == 0) {
        // One colour reads "der Befehl kam an", several read "alle Befehle kamen an".
        out << "Ergebnis: " << (colours.size() == 1 ? "der Befehl kam an" : "alle Befehle kamen an") << ".\n";
        return kToolSuccess;
    }
    out << GuideLine() << "Ergebnis: die Farbe kam nicht an.\n";
    return kToolNoLamp;
}

int BadInput(std::ostream& err, const std::string& message)
{
    // Writes to the error stream: the message, the usage lines and a pointer to --help. It always
    // returns kToolBadInput.
    err << "quorvel-lamp: " << message << "\n" << kUsage << "„quorvel-lamp --help“ zeigt die Hilfe.\n";
    return kToolBadInput;
}

}  // namespace

int LampToolColourCode(const std::string& nameOrCode)
{
    // At most three digits are accepted as a number, so std::stoi cannot overflow. For example,
    // "007" gives 7, while "0" and "13" give 0. Signs and longer digit strings go on to the name
    // lookup, which finds nothing.
    if (!nameOrCode.empty() && nameOrCode.size() <= 3 &&
        std::all_of(nameOrCode.begin(), nameOrCode.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int code = std::stoi(nameOrCode);
        return code >= 1 && code <= kLampColourCount ? code : 0;
    }
    // Names are compared in lower case, and both spellings count: "GRUEN" and "Grün" both give 2.
    // Any unknown name gives 0.
    const std::string lower = LowerCase(nameOrCode);
    for (const ToolColour& colour : kColours) {
        if (lower == colour.name || (colour.otherSpelling && lower == colour.otherSpelling))
            return colour.code;
    }
    return 0;
}

std::string LampToolShownText(const std::string& raw)
{
    std::string shown;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte is decoded as Windows-1252 and re-encoded as UTF-8. For example, byte 0xE9 (é)
        // becomes U+00E9, written as C3 A9.
        const char32_t cp = Windows1252CodePoint(byte);
        // Control characters, C1 controls and the backslash are shown as \xHH of the original
        // byte. Escaping the backslash keeps a shown \x sequence unambiguous.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else if (cp < 0x80) {
            shown += static_cast<char>(cp);
        } else if (cp < 0x800) {
            shown += static_cast<char>(0xC0 | (cp >> 6));
            shown += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            shown += static_cast<char>(0xE0 | (cp >> 12));
            shown += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            shown += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return shown;
}

std::string LampToolShownUtf8(const std::string& raw)
{
    std::string shown;
    const auto escape = [&](unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    };
    for (std::size_t i = 0; i < raw.size();) {
        const auto lead = static_cast<unsigned char>(raw[i]);
        // The sequence length comes from the lead byte: 1 to 4, or 0 for a stray continuation byte
        // or an invalid lead.
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                                 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = length > 0 && i + length <= raw.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(raw[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest is indexed by length. C0 80, for instance, decodes to 0, which is below 0x80,
        // so it is escaped. With length 0, valid is already false before the table is read.
        valid = valid && cp >= kSmallest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            // Only the lead byte is escaped. Scanning resumes at the next byte, so its following
            // bytes are judged on their own.
            escape(lead);
            ++i;
            continue;
        }
        // Control characters, the marks that turn text around or end a line,
        // and characters that show nothing would let a text from outside
        // disguise the report, or a name look like another.
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == '\\';
        const bool format = cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                            (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
        if (control) {
            // A control character is escaped byte by byte, so U+0085 (C2 85) shows as "\xC2\x85".
            for (std::size_t k = 0; k < length; ++k)
                escape(static_cast<unsigned char>(raw[i + k]));
        } else if (format) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
            shown += escaped;
        } else {
            shown.append(raw, i, length);
        }
        i += length;
    }
    return shown;
}

namespace {

/// A name as one word that a shell takes for exactly this name, when the
/// terminal shows it as it is: bare when it needs no quoting, in single
/// quotes otherwise; nothing when it is empty, begins with an option's dash
/// or shows only escaped.
std::optional<std::string> ShellWord(const std::string& name)
{
    // A name is accepted only if escaping leaves it unchanged, so the word shown is exactly the
    // name the shell will receive.
    if (name.empty() || name[0] == '-' || LampToolShownUtf8(name) != name)
        return std::nullopt;
    // Names made only of letters, digits and these punctuation marks are used bare. Any other name
    // is single-quoted, with each ' written as '\'', so "o'brien" becomes 'o'\''brien'.
    const bool bare = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("._+@%=:,/-", c));
    });
    if (bare)
        return name;
    std::string quoted = "'";
    for (char c : name)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// Why ShellWord() gives nothing for @p name: what the name does, the end of a
/// German sentence about it.
std::string NoShellWord(const std::string& name)
{
    if (name.empty())
        return "ist leer";
    if (name[0] == '-')
        return "beginnt mit einem Bindestrich";
    return "enthält Zeichen, die hier nur umschrieben erscheinen";
}

const char kNoCommand[] = "Einen fertigen Befehl schlägt quorvel-lamp nicht vor: ";

}  // namespace

std::string LampToolJoinGroupAdvice(const std::string& group, const std::string& user)
{
    const std::string start = "den Benutzer in die Gruppe der Gerätedatei aufnehmen (unter Debian dialout)";
    const std::optional<std::string> groupWord = ShellWord(group);
    const std::optional<std::string> userWord = ShellWord(user);
    // A complete usermod command is given only when both names pass ShellWord. Otherwise the
    // advice names the command and explains, for each name that failed, why no command is
    // suggested.
    if (groupWord && userWord)
        return start + ": sudo usermod -aG " + *groupWord + " " + *userWord + ", danach ab- und wieder anmelden.";
    // A command with a name shown escaped would name somebody else when typed
    // as shown.
    std::string why;
    if (!groupWord)
        why = "der Name der Gruppe " + QuotedUtf8(group) + " " + NoShellWord(group);
    if (!userWord)
        why += (why.empty() ? "" : "; ") + std::string("der Name des Benutzers ") + QuotedUtf8(user) + " " +
               NoShellWord(user);
    return start + " mit usermod -aG, danach ab- und wieder anmelden. " + kNoCommand + why + ".";
}

std::string LampToolUnbindAdvice(const std::string& usbInterface)
{
    const char unbind[] = "/sys/bus/usb/drivers/ftdi_sio/unbind";
    // With no interface name known, a placeholder is printed in angle brackets instead.
    if (usbInterface.empty())
        return std::string(": echo -n <USB-Schnittstelle> | sudo tee ") + unbind + " (gilt bis zum nächsten Einstecken).";
    if (const std::optional<std::string> word = ShellWord(usbInterface))
        return ": echo -n " + *word + " | sudo tee " + unbind + " (gilt bis zum nächsten Einstecken).";
    // When the interface name cannot be given as a shell word, the step is described in words and
    // the reason is added.
    return std::string(", indem der Name seiner USB-Schnittstelle in ") + unbind +
           " geschrieben wird (gilt bis zum nächsten Einstecken). " + kNoCommand + "der Name der USB-Schnittstelle " +
           QuotedUtf8(usbInterface) + " " + NoShellWord(usbInterface) + ".";
}

int RunLampTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    // A help flag anywhere among the arguments wins over every other argument, including invalid
    // ones.
    if (std::find_if(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a == "-h" || a == "--help" || a == "hilfe"; }) !=
        arguments.end()) {
        out << kUsage << "\n" << HelpText() << "\n" << GuideLine();
        return kToolSuccess;
    }
    // With no arguments, "liste" runs.
    const std::string command = arguments.empty() ? "liste" : arguments[0];
    if (command == "liste") {
        bool logCalls = false;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            // --protokoll is accepted once; a second one is rejected as an unknown argument.
            if (arguments[i] == "--protokoll" && !logCalls)
                logCalls = true;
            else
                return BadInput(err, "unbekannte Angabe " + QuotedUtf8(arguments[i]) + " für liste.");
        }
        return ListCommand(out, logCalls);
    }
    if (command == "test") {
        int colour = 0;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            std::string value;
            if (arguments[i] == "--farbe") {
                if (i + 1 >= arguments.size())
                    return BadInput(err, "--farbe braucht einen Farbnamen oder eine Nummer von 1 bis 12.");
                value = arguments[++i];
            } else if (arguments[i].rfind("--farbe=", 0) == 0) {
                // "--farbe=NAME" is taken from the eighth character on, so "--farbe=" alone yields
                // an empty value, which matches no colour.
                value = arguments[i].substr(8);
            } else {
                return BadInput(err, "unbekannte Angabe " + QuotedUtf8(arguments[i]) + " für test.");
            }
            // Both forms of the option count, so giving it twice in any mix is rejected.
            if (colour != 0)
                return BadInput(err, "--farbe darf nur einmal stehen.");
            colour = LampToolColourCode(value);
            if (colour == 0) {
                // Values made of digits and signs, such as "13" or "-1", get the range message;
                // anything else is reported as an unknown colour name.
                const bool number = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
                    return (c >= '0' && c <= '9') || c == '-' || c == '+';
                });
                if (number)
                    return BadInput(err, "die Farbnummer " + QuotedUtf8(value) +
                                             " liegt nicht zwischen 1 und 12.");
                return BadInput(err, "unbekannte Farbe " + QuotedUtf8(value) +
                                         "; bekannt sind rot, grün, blau, weiß, orange, türkis, violett, gelb, "
                                         "rosa, magenta, aus, indigo oder die Nummern 1 bis 12.");
            }
        }
        return TestCommand(out, colour);
    }
    return BadInput(err, "unbekannter Befehl " + QuotedUtf8(command) + ".");
}

std::string LampToolShownPath(const std::string& raw)
{
    // Each folder's name is shown as any text from the system; the separators
    // between them stay as they are.
    std::string shown;
    std::size_t start = 0;
    // Each segment between separators is escaped on its own, and every separator is copied as it
    // is. For example, "/a/b" becomes "", "/", "a", "/" and "b"; the text after the last separator
    // is added after the loop.
    for (std::size_t end; (end = raw.find_first_of(PathSeparators(), start)) != std::string::npos; start = end + 1)
        shown += LampToolShownUtf8(raw.substr(start, end - start)) + raw[end];
    return shown + LampToolShownUtf8(raw.substr(start));
}
