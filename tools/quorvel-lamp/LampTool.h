#pragma once
/// @file
/// The command-line tool quorvel-lamp: tells why the lamp is or is not found and
/// lets a user check a lamp without starting a treatment.  It runs the window's
/// own discovery pass (SearchForLamp) and goes through the window's lamp link
/// (DiscoverLamp, ProbeLamp, SendToFoundLamp) over the active device library,
/// so what it reports is what the window would do: the link decides which
/// lamp is asked and in which protocol.  Its texts are German, in UTF-8.

#include <iosfwd>
#include <string>
#include <vector>

/// @name Exit codes
/// @{
constexpr int kToolSuccess = 0;     ///< the lamp was found and opened (liste) or every exchange succeeded (test)
constexpr int kToolNoLamp = 1;      ///< the window would not reach a lamp: none found, not permitted, held
                                    ///< by another process, node missing, serial number shared, no answer
constexpr int kToolBadInput = 2;    ///< unknown command, option or colour, a code outside 1 to 12
/// @}

/// Runs the tool with the arguments that follow the program name, over the
/// device library that is active now (the program's main() selects it first with
/// SelectDeviceLibraryAtStart(), as the window does).  Writes its report to
/// @p out and complaints about the arguments to @p err; waits through Sleep()
/// of LampExchange.h only.  Changes nothing on the system: it lists devices and
/// opens and closes them as the window does.
/// @return one of the exit codes above
int RunLampTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/// The colour code of a German colour name (rot, grün or gruen, blau, weiß or
/// weiss, orange, türkis or tuerkis, violett, gelb, rosa, magenta, aus, indigo;
/// any letter case) or of a code 1 to 12 written in decimal; 0 for anything else.
int LampToolColourCode(const std::string& nameOrCode);

/// Raw 8-bit text from a device (Windows-1252) as UTF-8 for a terminal:
/// control characters, the bytes the code page leaves unassigned and the
/// backslash appear as \\xNN.
std::string LampToolShownText(const std::string& raw);

/// Text from the system (sysfs, /proc, user and group names, arguments, file
/// names), UTF-8, for a terminal: bytes that are no UTF-8, control characters
/// (C0, DEL, C1) and the backslash appear as \\xNN; the marks that set or
/// reverse the text direction (U+061C, U+200E, U+200F, U+202A to U+202E,
/// U+2066 to U+2069), line and paragraph separators (U+2028, U+2029) and the
/// characters that show nothing (U+200B to U+200D, U+2060 to U+2064, U+FEFF)
/// as \\uNNNN; everything else stays as it is.
std::string LampToolShownUtf8(const std::string& raw);

/// How to put @p user into @p group, both names from the system, ending a
/// German sentence that begins "Sonst ": with the command `sudo usermod -aG`
/// when both names can be typed as the terminal shows them (quoted for the
/// shell where needed); otherwise without a command, saying which name
/// prevents it.
std::string LampToolJoinGroupAdvice(const std::string& group, const std::string& user);

/// How to detach the USB interface @p usbInterface (a name from sysfs) from
/// ftdi_sio, continuing the German "oder nur dieses Gerät von ihm lösen" to the
/// end of the sentence: with the command `echo -n … | sudo tee` when the name
/// can be typed as shown, otherwise without a command, saying why.
std::string LampToolUnbindAdvice(const std::string& usbInterface);

/// A path from the system, UTF-8, for a terminal: each folder's name as
/// LampToolShownUtf8() shows it, the system's folder separators as they are
/// (on Windows the backslash too).
std::string LampToolShownPath(const std::string& raw);
