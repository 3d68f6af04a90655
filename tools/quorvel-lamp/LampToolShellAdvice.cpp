// Commands the tool suggests typing: joining a group, detaching a device from
// ftdi_sio (LampToolJoinGroupAdvice, LampToolUnbindAdvice).

#include "tools/quorvel-lamp/LampTool.h"

#include "tools/quorvel-lamp/LampToolShownText.h"

#include <optional>

using lamp_tool::QuotedUtf8;
using lamp_tool::ShellWord;

namespace {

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
    if (usbInterface.empty())
        return std::string(": echo -n <USB-Schnittstelle> | sudo tee ") + unbind + " (gilt bis zum nächsten Einstecken).";
    if (const std::optional<std::string> word = ShellWord(usbInterface))
        return ": echo -n " + *word + " | sudo tee " + unbind + " (gilt bis zum nächsten Einstecken).";
    return std::string(", indem der Name seiner USB-Schnittstelle in ") + unbind +
           " geschrieben wird (gilt bis zum nächsten Einstecken). " + kNoCommand + "der Name der USB-Schnittstelle " +
           QuotedUtf8(usbInterface) + " " + NoShellWord(usbInterface) + ".";
}
