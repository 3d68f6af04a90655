// The usage lines and the help (LampToolHelp.h).

#include "tools/quorvel-lamp/LampToolHelp.h"

#include "lamp/DeviceDiagnosis.h"
#include "lamp/System.h"

namespace lamp_tool {

// The header declares this const array extern, which gives it external linkage so other files can
// print it. Each of its three lines ends in a newline, so the help follows directly after it.
const char kUsage[] =
    "Aufruf: quorvel-lamp [liste [--protokoll]]\n"
    "        quorvel-lamp test [--farbe NAME|NUMMER]\n"
    "        quorvel-lamp --help\n";

// Built by joining std::string pieces. The first literal is wrapped in std::string so that the
// following + operators, and the const char* branches of the two conditionals, become string
// concatenation rather than pointer arithmetic.
std::string HelpText()
{
    // Where the kernel driver exists, the liste description mentions device files, and exit code 1
    // lists a missing device file. Otherwise exit code 1 lists a missing vendor library instead.
    const bool nodes = KernelDriverOnThisSystem();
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

}  // namespace lamp_tool
