// What the tool says about the active device library (LampToolLibrary.h).

#include "tools/quorvel-lamp/LampToolLibrary.h"

#include "tools/quorvel-lamp/LampTool.h"
#include "tools/quorvel-lamp/LampToolAccess.h"
#include "tools/quorvel-lamp/LampToolShownText.h"

#include "lamp/DeviceDiagnosis.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/System.h"

#include <sstream>

namespace lamp_tool {

namespace {

// Asks which shared library file holds the library's FT_ListDevices function. An empty answer
// makes PrintLibrary leave out the "geladen aus" part.
std::string LoadedFrom(const DeviceLibrary& library)
{
    return SharedLibraryFileOf(reinterpret_cast<const void*>(library.FT_ListDevices));
}

}  // namespace

// Only the kernel driver's texts are quoted as UTF-8; every other library's texts go through
// Quoted, matching the Windows-1252 note in the header.
std::string QuotedDeviceText(const std::string& raw)
{
    return ActiveDeviceLibraryKind() == DeviceLibraryKind::KernelDriver ? QuotedUtf8(raw) : Quoted(raw);
}

// Always prints one line naming the library kind. Further lines explain why the vendor library is
// not in use, and only when it is not and a selection diagnostic exists.
void PrintLibrary(std::ostream& out, bool loaderMessages)
{
    const DeviceLibrary& library = ActiveDeviceLibrary();
    const DeviceLibraryKind kind = ActiveDeviceLibraryKind();
    out << "Gerätebibliothek: ";
    switch (kind) {
    case DeviceLibraryKind::Vendor: {
        const std::string path = LoadedFrom(library);
        out << "Herstellertreiber " << VendorLibraryName() << (path.empty() ? "" : ", geladen aus " + LampToolShownPath(path))
            << "\n";
        break;
    }
    case DeviceLibraryKind::KernelDriver: out << "Kerneltreiber ftdi_sio (Gerätedateien /dev/ttyUSB*)\n"; break;
    case DeviceLibraryKind::Simulated: out << "simulierter USB-Bus\n"; break;
    case DeviceLibraryKind::None:
        out << "keine (Quorvel erreicht die Lampe auf diesem System nur über den Herstellertreiber)\n";
        break;
    case DeviceLibraryKind::Other: out << library.name << "\n"; break;
    }
    const std::string& diagnostic = DeviceLibrarySelectionDiagnostic();
    // With the vendor library active, or nothing recorded about its selection, the report ends
    // after the first line.
    if (kind == DeviceLibraryKind::Vendor || diagnostic.empty())
        return;
    // Without the vendor library the kernel driver serves: nothing is wrong,
    // unless the system has no such driver path.
    const bool absent = VendorLibraryAbsentAtSelection();
    // If the vendor library is absent but some library serves, this is the normal case. If it is
    // absent and none serves, it is a problem with its remedy. The last branch, vendor library
    // present but unusable, always prints its diagnostic lines.
    if (absent && kind != DeviceLibraryKind::None) {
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
    // For an absent library the loader's messages appear only with --protokoll. In the
    // present-but-unusable case they always follow, with no heading, because the line above ends
    // in a colon.
    if (absent && !loaderMessages)
        return;
    if (absent)
        out << "  Meldungen des Laders:\n";
    // Each diagnostic line is indented four spaces and shown through LampToolShownPath, as the
    // library path is above.
    std::istringstream lines(diagnostic);
    for (std::string line; std::getline(lines, line);)
        out << "    " << LampToolShownPath(line) << "\n";
}

}  // namespace lamp_tool
