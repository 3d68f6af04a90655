// The pass's findings in the tool's words (LampToolFindings.h).

#include "tools/quorvel-lamp/LampToolFindings.h"

#include "tools/quorvel-lamp/LampToolColours.h"
#include "tools/quorvel-lamp/LampToolLibrary.h"

#include "lamp/DeviceCallLog.h"

namespace lamp_tool {

namespace {

// Why a description that meets no rule almost does.
std::string NearMiss(const std::string& description)
{
    // Returns an empty string when nothing is close; otherwise it returns one sentence with a
    // leading space, ready to append to the NotALamp line. An empty description gets its own
    // sentence before any trimming.
    if (description.empty())
        return " Die Beschreibung ist leer.";
    std::string trimmed = description;
    // Spaces and tabs are trimmed at both ends, so "  PAVO-TRINE\t" becomes "PAVO-TRINE". A
    // description of only blanks becomes empty here: find_first_not_of gives npos, which erases
    // everything, and npos + 1 wraps to 0 on the next line, so that erase removes nothing.
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    // LowerCase also lowers Ä, Ö and Ü, so a description differing from a rule only in those
    // letters' case still counts as close.
    const std::string lower = LowerCase(trimmed);
    // These tests restate, without regard to case, the rules the NotALamp text names:
    // "Pavo-Trine", a TTL232R cable, and 22 characters with "zr" first and 'v' at index 12, the
    // 13th place. An all-blank description compares equal to none of them.
    if (lower == "pavo-trine" || lower == "ttl232r" ||
        (lower.size() == 22 && lower.compare(0, 2, "zr") == 0 && lower[12] == 'v'))
        return " Sie weicht nur in Groß- und Kleinschreibung oder Leerzeichen ab: Quorvel vergleicht genau.";
    // An empty result adds nothing to the verdict line, so a device far from every rule gets only
    // the general sentence.
    return {};
}

}  // namespace

// Under the Name rule the exact description "Pavo-Trine" gets its own wording; any other
// description under that rule is worded as the 22-character pattern. The result is a sentence
// fragment that callers put after "passt" or "Lampe,".
std::string RuleText(LampRule rule, const std::string& description)
{
    switch (rule) {
    case LampRule::Name:
        return description == "Pavo-Trine"
                   ? "nach der Beschreibung „Pavo-Trine“"
                   : "nach der Beschreibung (22 Zeichen, „ZR“ am Anfang, „V“ an 13. Stelle)";
    case LampRule::Cable:
        return "als TTL232R-Kabel (binäres Protokoll, ohne VER-Abfrage)";
    // None breaks out of the switch, and so does any value outside the enum, to reach the "ohne
    // Regel" text below.
    case LampRule::None:
        break;
    }
    return "ohne Regel";
}

// Builds the verdict sentence without indentation, which ListCommand adds. @p search supplies the
// winning device's index and the lists of devices sharing, or possibly sharing, the serial number.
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
    // The two cases are told apart by emptiness alone, so any non-empty serial with this verdict
    // is worded as longer than 49 characters.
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
    // Joins the indices with ", ", so sharingSerial {2, 5} gives "2, 5"; an empty list would leave
    // the gap empty.
    case DeviceVerdict::SerialShared: {
        std::string others;
        for (int32_t index : search.sharingSerial)
            others += (others.empty() ? "" : ", ") + std::to_string(index);
        return "Nicht genommen: passt " + RuleText(finding.rule, finding.description) + ", aber auch Gerät " +
               others + " trägt die Seriennummer " + QuotedDeviceText(row.finding.serial) +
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
    // Reached only for a verdict value outside the enum, after every case above has returned.
    return {};
}

// Each problem pairs a statement of what is wrong with a remedy. These are the same verdicts
// VerdictText explains, seen from the user's side.
std::vector<Problem> VerdictProblems(const DeviceRow& row)
{
    // Lamp, NotALamp and CableNotNeeded fall to the default case and yield no problem; a near miss
    // is already told in the verdict line.
    switch (row.finding.verdict) {
    case DeviceVerdict::DescriptionUnreadable:
        return {{"Die Gerätebibliothek kann die Beschreibung dieses Geräts nicht lesen.",
                 "Das Gerät aus- und wieder einstecken; hilft das nicht, ist es womöglich defekt."}};
    case DeviceVerdict::SerialUnreadable:
        return {{"Die Gerätebibliothek kann die Seriennummer dieses Geräts nicht lesen.",
                 "Das Gerät aus- und wieder einstecken; hilft das nicht, ist es womöglich defekt."}};
    case DeviceVerdict::SerialUnusable:
        // This uses the same emptiness split as VerdictText, so the verdict line and its problem
        // always name the same cause.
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

}  // namespace lamp_tool
