// quorvel-lamp's entry: reads the arguments and runs a command (RunLampTool).

#include "tools/quorvel-lamp/LampTool.h"

#include "tools/quorvel-lamp/GuidePage.h"
#include "tools/quorvel-lamp/LampToolCommands.h"
#include "tools/quorvel-lamp/LampToolHelp.h"
#include "tools/quorvel-lamp/LampToolShownText.h"

#include <algorithm>
#include <ostream>

using lamp_tool::HelpText;
using lamp_tool::kUsage;
using lamp_tool::ListCommand;
using lamp_tool::QuotedUtf8;
using lamp_tool::TestCommand;

namespace {

int BadInput(std::ostream& err, const std::string& message)
{
    err << "quorvel-lamp: " << message << "\n" << kUsage << "„quorvel-lamp --help“ zeigt die Hilfe.\n";
    return kToolBadInput;
}

}  // namespace

int RunLampTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    if (std::find_if(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a == "-h" || a == "--help" || a == "hilfe"; }) !=
        arguments.end()) {
        out << kUsage << "\n" << HelpText() << "\n" << GuideLine();
        return kToolSuccess;
    }
    const std::string command = arguments.empty() ? "liste" : arguments[0];
    if (command == "liste") {
        bool logCalls = false;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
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
                value = arguments[i].substr(8);
            } else {
                return BadInput(err, "unbekannte Angabe " + QuotedUtf8(arguments[i]) + " für test.");
            }
            if (colour != 0)
                return BadInput(err, "--farbe darf nur einmal stehen.");
            colour = LampToolColourCode(value);
            if (colour == 0) {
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
