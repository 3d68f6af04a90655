// quorvel-lamp, the command-line tool: its list against the simulated bus and
// the kernel serial driver over a fake sysfs tree (the device it names is the
// one the window takes), the access problems it names with their fixes, its
// colour test against simulated and pseudo-terminal lamps, and bad input.

#include "TestSupport.h"

#include "lamp/DeviceLibrary.h"
#include "lamp/FakeSerialTree.h"
#include "lamp/WindowLinkHost.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/PtyLamp.h"
#include "tools/quorvel-lamp/LampTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

// Paths given to the build as preprocessor definitions. listThroughTheDropInLibrary starts
// kToolProgram as a separate process, puts kSimLibraryDir on LD_LIBRARY_PATH and expects the
// canonical path of kSimLibrary in the tool's "geladen aus" line.
const char kToolProgram[] = QUORVEL_LAMP_TOOL_PATH;
const char kSimLibrary[] = QUORVEL_SIM_FTD2XX_PATH;
const char kSimLibraryDir[] = QUORVEL_SIM_FTD2XX_DIR;
// User and group id that RunToolAsNobody passes to setgid and setuid when the test runs as root.
constexpr uid_t kNobody = 65534;

// Result of one tool run. code stays -1 when RunToolAsNobody cannot make its pipe, and is set to
// -1 when the child does not exit normally; no exit code the tests expect is -1.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Converts each QString with toStdString, so every argument reaches the tool as UTF-8 (the colour
// name "grün" arrives as its UTF-8 bytes).
std::vector<std::string> Arguments(const QStringList& arguments)
{
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    return args;
}

// Calls RunLampTool in this process with two string streams, so standard output and standard error
// stay apart. The tool therefore sees whatever device library, serial roots and sleep function the
// test has installed.
ToolRun RunTool(const std::vector<std::string>& arguments)
{
    std::ostringstream out;
    std::ostringstream err;
    ToolRun run;
    run.code = RunLampTool(arguments, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

/// Runs the tool in a child process with only the rights of the user nobody
/// (root ignores file modes); the child inherits the test's device library and
/// roots.
ToolRun RunToolAsNobody(const std::vector<std::string>& arguments)
{
    // One pipe carries everything the child prints. The parent appends it all to run.out and
    // leaves run.err empty, so callers of this function check run.out only.
    int output[2];
    if (::pipe(output) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        // Order matters: once setuid drops root, setgroups and setgid would fail, so both run
        // first. Exit status 99 reports that the drop failed, and _exit skips the exit handlers of
        // the forked copy of the test process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(99);
        const ToolRun run = RunTool(arguments);
        const std::string text = run.out + run.err;
        // write may take fewer bytes than offered, so the loop resumes at done until the whole
        // text has gone out or a write fails.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(output[1], text.data() + done, text.size() - done);
            if (written <= 0)
                break;
            done += static_cast<std::size_t>(written);
        }
        ::_exit(run.code);
    }
    ::close(output[1]);
    ToolRun run;
    char chunk[4096];
    // The parent reads until end of file before it calls waitpid. A child whose output exceeds the
    // pipe's buffer then never stalls on a write the parent is not yet reading.
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;)
        run.out.append(chunk, static_cast<std::size_t>(got));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status and yields -1.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// The serial number in the list's closing line, or "-" when it names no lamp.
std::string ChosenSerial(const std::string& out)
{
    // marker is compared as UTF-8 bytes, so marker.size() also counts the bytes of the opening
    // quote „ and start lands on the serial's first byte. When the marker is absent, "?" comes
    // back unless the no-lamp result line is present; no case expects "?", so such output fails
    // the comparison.
    const std::string marker = "als Lampe (Seriennummer „";
    const std::size_t at = out.find(marker);
    if (at == std::string::npos)
        return out.find("Ergebnis: keine Lampe") != std::string::npos ? "-" : "?";
    const std::size_t start = at + marker.size();
    // The serial runs up to the closing quote “. If that quote is missing, find returns npos and
    // substr takes the rest of the output.
    return out.substr(start, out.find("“", start) - start);
}

/// A device in a case table, attached alike to every library.
struct TableDevice {
    // Filled positionally in the case tables: {kText, "Pavo-Trine", "SIM0001", true} sets
    // descriptionUnreadable, and a fifth true sets serialUnreadable.
    SimulatedBus::Kind kind;
    std::string description;
    std::string serial;
    bool descriptionUnreadable = false;  ///< simulated: the read fails; kernel: no product file
    bool serialUnreadable = false;       ///< simulated: the read fails; kernel: no serial file
};
using TableDevices = std::vector<TableDevice>;

// Short names for the three device kinds, so the case tables stay readable.
const auto kText = SimulatedBus::Kind::TextLamp;
const auto kBinary = SimulatedBus::Kind::BinaryLamp;
const auto kOther = SimulatedBus::Kind::Other;

// Resolves the usb-serial link of ttyUSB<tty> and removes the last two path parts. For a resolved
// path ending in .../1-1/1-1:1.0/ttyUSB0 it returns .../1-1, the USB device directory that holds
// the product and serial files. It returns an empty string if realpath fails.
std::string UsbDirectoryOf(FakeSerialTree& tree, int tty)
{
    char resolved[PATH_MAX];
    const std::string entry = tree.sysfsRoot() + "/bus/usb-serial/devices/ttyUSB" + std::to_string(tty);
    if (!::realpath(entry.c_str(), resolved))
        return {};
    std::string path = resolved;
    path.erase(path.find_last_of('/'));  // the tty's directory
    path.erase(path.find_last_of('/'));  // the interface's
    return path;
}

/// Attaches @p devices to the kernel driver's fake tree as ttyUSB0, 1, ...
bool AddToTree(FakeSerialTree& tree, const TableDevices& devices)
{
    // The table index becomes the tty number, so device i is ttyUSBi. The function stops at the
    // first device that addDevice refuses and returns false, which the caller checks with QVERIFY.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int tty = static_cast<int>(i);
        if (!tree.addDevice(tty, devices[i].description, devices[i].serial))
            return false;
        // The file is removed only after addDevice has written it. The kernel library then finds
        // no file, which the list reads as empty text rather than as a failed read.
        if (devices[i].descriptionUnreadable)
            ::unlink((UsbDirectoryOf(tree, tty) + "/product").c_str());
        if (devices[i].serialUnreadable)
            ::unlink((UsbDirectoryOf(tree, tty) + "/serial").c_str());
    }
    return true;
}

// Attaches in table order, so each device keeps its table index on the bus as well. Read faults
// are set per device on the id that attach returns.
void AddToBus(SimulatedBus& bus, const TableDevices& devices)
{
    for (const TableDevice& device : devices) {
        SimulatedBus::DeviceSetup setup;
        setup.kind = device.kind;
        setup.description = device.description;
        setup.serial = device.serial;
        const auto id = bus.attach(setup);
        bus.faults(id).descriptionReadFails = device.descriptionUnreadable;
        bus.faults(id).serialReadFails = device.serialUnreadable;
    }
}

/// A fake tree in a temporary directory that every user may read, installed
/// as the kernel driver's roots and the active library.
struct KernelBus {
    // Declared before tree, so the directory exists before the tree is built inside it and is
    // removed only after the tree is destroyed.
    QTemporaryDir directory;
    std::unique_ptr<FakeSerialTree> tree;

    // chmod 0755 lets a child running as nobody reach the tree. The constructor then points the
    // kernel driver's roots at the tree and makes LinuxSerialLibrary the active device library, so
    // the next tool run uses the fake tree.
    KernelBus()
    {
        ::chmod(directory.path().toLocal8Bit().constData(), 0755);
        tree = std::make_unique<FakeSerialTree>(directory.path().toStdString());
        SetLinuxSerialRoots(tree->sysfsRoot(), tree->devRoot());
        UseDeviceLibrary(LinuxSerialLibrary());
    }
};

// Each reception becomes one string, so the comparison sees every write on its own: "VER\r\n" and
// "CFF0000\r\n" stay two entries and are not joined.
std::vector<std::string> ReceivedBytes(const SimulatedBus::Device& device)
{
    std::vector<std::string> received;
    for (const auto& reception : device.received)
        received.emplace_back(reception.bytes.begin(), reception.bytes.end());
    return received;
}

// The colour codes the device showed, in the order it showed them; with "off" last this is {1, 2,
// 3, 11}.
std::vector<int> ShownCodes(const SimulatedBus::Device& device)
{
    std::vector<int> codes;
    for (const auto& shown : device.history)
        codes.push_back(shown.code);
    return codes;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Checks the size first, so text.size() - end.size() never wraps around for a text shorter than
// its ending.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// @p text as LampToolShownUtf8() shows a text that holds only its escapes
/// already: each backslash escaped once more, nothing else changed.
std::string WithBackslashesEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text)
        escaped += c == '\\' ? std::string("\\x5C") : std::string(1, c);
    return escaped;
}

// On failure the message quotes the missing part and the whole text. text must be a std::string,
// because it is joined to the message with +.
#define QVERIFY_CONTAINS(text, part) \
    QVERIFY2(Contains((text), (part)), ("missing \"" + std::string(part) + "\" in:\n" + (text)).c_str())

}  // namespace

// Registers the types with Qt's meta-type system, so case tables built from them can serve as
// QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(TableDevice)
Q_DECLARE_METATYPE(std::string)

class tst_LampTool : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row. It clears the module state and the kernel driver's roots, so no
    // library, sleep function or fake tree from an earlier row or test reaches this one.
    void init()
    {
        ResetModuleState();
        ResetLinuxSerialRoots();
    }
    // Runs after each data row, so the last row also leaves no installed library or fake roots
    // behind.
    void cleanup()
    {
        ResetModuleState();
        ResetLinuxSerialRoots();
    }

    void listNamesTheDeviceTheWindowTakes_data();
    void listNamesTheDeviceTheWindowTakes();
    void listThroughTheDropInLibrary_data();
    void listThroughTheDropInLibrary();
    void vendorLibraryWhileTheKernelDriverHoldsTheLamp();
    void kernelDriverNotBoundToAnFtdiDevice();
    void nodeThisUserMayNotOpen_data();
    void nodeThisUserMayNotOpen();
    void nodeHeldByAnotherProcess();
    void testShowsColoursOnASimulatedLamp_data();
    void testShowsColoursOnASimulatedLamp();
    void testAsksTheLampAgainOnEveryRun();
    void testDrivesAPseudoTerminalLamp();
    void testShowsTheReplyToItsOwnCommand();
    void lampThatCannotBeOpenedNamesTheLikelyCause_data();
    void lampThatCannotBeOpenedNamesTheLikelyCause();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void colourNamesAndCodes_data();
    void colourNamesAndCodes();
    void deviceTextIsShownSafely_data();
    void deviceTextIsShownSafely();
    void systemTextIsShownSafely_data();
    void systemTextIsShownSafely();
    void sysfsTextsAreUtf8();
    void deviceTextsAsTheLibraryDeliversThem_data();
    void deviceTextsAsTheLibraryDeliversThem();
    void joinGroupAdviceWithHostileNames_data();
    void joinGroupAdviceWithHostileNames();
    void unbindAdviceWithHostileInterfaceNames_data();
    void unbindAdviceWithHostileInterfaceNames();
    void shortBinaryWriteIsAFailure();
    void toolAndWindowJudgeAlike_data();
    void toolAndWindowJudgeAlike();
};

void tst_LampTool::listNamesTheDeviceTheWindowTakes_data()
{
    // shown is one line part that must appear in the list output. lampSerial is the serial both
    // the tool and the window must pick, or "-" when neither may pick a device.
    QTest::addColumn<QString>("library");
    QTest::addColumn<TableDevices>("devices");
    QTest::addColumn<QString>("lampSerial");  // "-": no lamp
    QTest::addColumn<QString>("shown");       // a line part the list must show

    struct Case {
        const char* name;
        TableDevices devices;
        const char* lampSerial;
        const char* shown;
    };
    // The table's expectations: a lamp description wins over an unrelated device and over a cable
    // listed after it; of two lamps the later one (L2) is taken; a description differing only in
    // letter case does not count; a serial shared with another device gives no lamp.
    const Case cases[] = {
        {"lamp beside an unrelated device",
         {{kOther, "FT232R USB UART", "A1"}, {kText, "Pavo-Trine", "SIM0001"}},
         "SIM0001",
         "nach der Beschreibung „Pavo-Trine“"},
        {"cable", {{kBinary, "TTL232R", "FT42"}}, "FT42", "als TTL232R-Kabel"},
        {"lamp before the cable",
         {{kText, "Pavo-Trine", "SIM0001"}, {kBinary, "TTL232R", "FT42"}},
         "SIM0001",
         "ein TTL232R-Kabel zählt nur"},
        {"two lamps", {{kText, "Pavo-Trine", "L1"}, {kText, "ZR0123456789VABCDEFGHI", "L2"}}, "L2", "höchsten Nummer"},
        {"unrelated device only", {{kOther, "FT232R USB UART", "A1"}}, "-", "passt zu keiner Regel"},
        {"lamp in another letter case", {{kText, "pavo-trine", "SIM0001"}}, "-", "Groß- und Kleinschreibung"},
        {"lamp whose description cannot be read, and a cable",
         {{kText, "Pavo-Trine", "SIM0001", true}, {kBinary, "TTL232R", "FT42"}},
         "FT42",
         "Gerät 0: Beschreibung "},
        {"lamp whose serial number cannot be read",
         {{kText, "Pavo-Trine", "SIM0001", false, true}},
         "-",
         "aber die Seriennummer ließ sich nicht lesen (FT_IO_ERROR)"},
        {"none at all", {}, "-", "Kein FTDI-Gerät zu sehen"},
        {"lamp sharing its serial number with an unrelated device",
         {{kOther, "FT232R USB UART", "SIM0001"}, {kText, "Pavo-Trine", "SIM0001"}},
         "-",
         "Ergebnis: keine Lampe; dieselbe Seriennummer „SIM0001“ tragen Gerät 1 (Beschreibung „Pavo-Trine“, "
         "Seriennummer „SIM0001“"},
    };
    for (const Case& c : cases) {
        // Each case becomes two rows, "name / simulated" and "name / kernel", with the same
        // devices and expected serial.
        for (const char* library : {"simulated", "kernel"}) {
            // The kernel driver reads a missing file as empty text, never as a failed read.
            const bool serialUnreadableOnKernel = std::string(library) == "kernel" && !c.devices.empty() &&
                                                  c.devices[0].serialUnreadable;
            QTest::newRow((std::string(c.name) + " / " + library).c_str())
                << QString(library) << c.devices << QString(c.lampSerial)
                << QString::fromUtf8(serialUnreadableOnKernel ? "Die Seriennummer ist leer" : c.shown);
        }
    }
}

void tst_LampTool::listNamesTheDeviceTheWindowTakes()
{
    QFETCH(QString, library);
    QFETCH(TableDevices, devices);
    QFETCH(QString, lampSerial);
    QFETCH(QString, shown);

    // KernelBus is built after FreshProgram, so the kernel library it selects is the one active
    // when the tool and the window run.
    FreshProgram program;
    std::unique_ptr<KernelBus> kernel;
    if (library == "kernel") {
        kernel = std::make_unique<KernelBus>();
        QVERIFY(AddToTree(*kernel->tree, devices));
    } else {
        AddToBus(program.bus, devices);
    }

    const ToolRun run = RunTool({"liste"});
    QVERIFY_CONTAINS(run.out, shown.toStdString());
    QCOMPARE(ChosenSerial(run.out), lampSerial.toStdString());
    // The exit code follows from the expected serial alone: kToolNoLamp whenever no device may be
    // picked, kToolSuccess otherwise.
    QCOMPARE(run.code, lampSerial == "-" ? kToolNoLamp : kToolSuccess);
    // The last line tells whether the window reaches the lamp.
    const std::string lastLine = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    // rfind with start position 0 can only match at the beginning, so this tests that the line
    // starts with "Ergebnis: ".
    QVERIFY2(lastLine.rfind("Ergebnis: ", 0) == 0, run.out.c_str());
    // Every device is listed with its index.
    for (std::size_t i = 0; i < devices.size(); ++i)
        QVERIFY_CONTAINS(run.out, "Gerät " + std::to_string(i) + ": Beschreibung");

    // The window, on the same bus, takes the same device.
    program.form().DetectLamp();
    QCOMPARE(Link().found ? Link().serial : std::string("-"), lampSerial.toStdString());

    // The tool left nothing open.
    QCOMPARE(program.bus.openHandleCount(), std::size_t(0));
    QCOMPARE(LinuxSerialOpenPortCount(), std::size_t(0));
}

void tst_LampTool::listThroughTheDropInLibrary_data()
{
    // devices is the text the simulated library reads from QUORVEL_SIM_DEVICES: entries
    // kind:description:serial separated by ';'. The empty string gives a bus with no device.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("devices");  // QUORVEL_SIM_DEVICES
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("shown");

    // In this row the lamp is the third entry, index 2, and is taken over the cable at index 1, as
    // the result line shows.
    QTest::newRow("lamp, cable and another device")
        << QStringList{"liste"} << "other:FT232R USB UART:A1;binary:TTL232R:FT42;text:Pavo-Trine:SIM0001"
        << kToolSuccess
        << QStringList{QString("geladen aus %1").arg(QFileInfo(kSimLibrary).canonicalFilePath()),
                       "Ergebnis: Quorvel nimmt Gerät 2 als Lampe (Seriennummer „SIM0001“)"};
    QTest::newRow("no devices") << QStringList{} << "" << kToolNoLamp
                                << QStringList{"FTDI-Geräte: 0", "Ergebnis: keine Lampe gefunden",
                                               "Anleitung (im Browser): file:///"};
    // The drop-in prints each colour its lamp shows.
    QTest::newRow("one colour reaches the lamp")
        << QStringList{"test", "--farbe", "orange"} << "text:Pavo-Trine:SIM0001" << kToolSuccess
        << QStringList{"Protokoll: Text", "Lampe SIM0001: orange #FF5800", "Ergebnis: der Befehl kam an."};
    // With --protokoll every library call is printed with its arguments, status and result, from
    // listing through opening to closing handle h1.
    QTest::newRow("every library call")
        << QStringList{"liste", "--protokoll"} << "text:Pavo-Trine:SIM0001" << kToolSuccess
        << QStringList{"FT_ListDevices(&n, NULL, 0x80000000) → FT_OK: 1", "FT_OpenEx(\"SIM0001\", 1) → FT_OK: h1",
                       "FT_Close(h1) → FT_OK"};
    QTest::newRow("help") << QStringList{"--help"} << "" << kToolSuccess
                          << QStringList{"Aufruf: quorvel-lamp", "Rückgabewerte:", "anleitung.html"};
    // The range check on the colour code applies in the separate process as well and gives
    // kToolBadInput, as in badInputChangesNothing.
    QTest::newRow("colour code out of range")
        << QStringList{"test", "--farbe", "13"} << "text:Pavo-Trine:SIM0001" << kToolBadInput
        << QStringList{"die Farbnummer „13“ liegt nicht zwischen 1 und 12"};
}

void tst_LampTool::listThroughTheDropInLibrary()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, devices);
    QFETCH(int, exitCode);
    QFETCH(QStringList, shown);

    // The child inherits the test's environment plus two variables. LD_LIBRARY_PATH is searched
    // before the default directories, so the tool loads the simulated library, which reads
    // QUORVEL_SIM_DEVICES.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_LIBRARY_PATH", kSimLibraryDir);
    environment.insert("QUORVEL_SIM_DEVICES", devices);
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(kToolProgram, arguments);
    // Waits up to 30 seconds. Standard output comes before standard error in the joined text, so
    // an expected part may come from either stream.
    QVERIFY(tool.waitForFinished(30000));
    const QString output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    for (const QString& part : shown)
        QVERIFY2(output.contains(part), qPrintable(output));
    QCOMPARE(tool.exitCode(), exitCode);
}

void tst_LampTool::vendorLibraryWhileTheKernelDriverHoldsTheLamp()
{
    // The simulated bus stands in for the vendor library, which lists a lamp
    // that ftdi_sio holds but cannot open it; the driver also holds a cable
    // that the vendor library does not list at all.
    FreshProgram program;
    // The lamp is listed by the bus, but every open of it fails, as the vendor library behaves
    // when the kernel driver holds the device.
    const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "SIM0001");
    program.bus.faults(lamp).openFails = true;
    DeviceLibrary vendor = program.bus.asDeviceLibrary();
    // The bus's library takes the name ftd2xx, so the tool reports it under the vendor library's
    // name.
    vendor.name = "ftd2xx";
    QVERIFY(UseDeviceLibrary(vendor));
    QTemporaryDir directory;
    FakeSerialTree tree(directory.path().toStdString());
    QVERIFY(tree.addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    QVERIFY(tree.addDevice(1, "TTL232R", std::string("FT42")));
    // The fake tree is not made the active library; only its roots are set, so the tool can also
    // inspect the kernel driver's devices beside the vendor list.
    SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());

    const ToolRun run = RunTool({"liste"});
    QVERIFY_CONTAINS(run.out, "Gerät 0: Beschreibung „Pavo-Trine“, Seriennummer „SIM0001“, Gerätedatei " +
                                  tree.devRoot() + "/ttyUSB0 (Kerneltreiber ftdi_sio)");
    QVERIFY_CONTAINS(run.out, "Öffnen über die Seriennummer: fehlgeschlagen (FT_DEVICE_NOT_OPENED).\n"
                              "    Problem: Der Kerneltreiber ftdi_sio hält dieses Gerät");
    QVERIFY_CONTAINS(run.out, "sudo modprobe -r ftdi_sio");
    // In these expectations the tree puts ttyUSB0 on interface 1-1:1.0 and ttyUSB1 on 1-2:1.0, so
    // each unbind command names the interface of its own tty.
    QVERIFY_CONTAINS(run.out, "echo -n 1-1:1.0 | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind");
    QVERIFY_CONTAINS(run.out, "die der Herstellertreiber nicht sieht:\n  " + tree.devRoot() +
                                  "/ttyUSB1: Beschreibung „TTL232R“");
    QVERIFY_CONTAINS(run.out, "echo -n 1-2:1.0 | sudo tee");
    // Found but never reached: the window would send it nothing.
    QVERIFY(run.out.rfind("Ergebnis: Quorvel findet die Lampe (Gerät 0) und zeigt „USB“, erreicht sie aber nicht: "
                          "das Öffnen über die Seriennummer schlug fehl (FT_DEVICE_NOT_OPENED).\n") != std::string::npos);
    QCOMPARE(run.code, kToolNoLamp);

    // The colour test names the same cause for the open that failed.
    const ToolRun test = RunTool({"test"});
    QVERIFY_CONTAINS(test.out, "Problem: Der Kerneltreiber ftdi_sio hält dieses Gerät");
    QCOMPARE(test.code, kToolNoLamp);
}

void tst_LampTool::kernelDriverNotBoundToAnFtdiDevice()
{
    // The tree's own device on ttyUSB0 is not a lamp; the lamp exists only as a bare USB device
    // built by hand below.
    KernelBus kernel;
    QVERIFY(kernel.tree->addDevice(0, "FT232R USB UART", std::string("A1")));
    // A lamp on the USB whose interface has no tty: ftdi_sio did not take it.
    const std::string root = kernel.directory.path().toStdString();
    // USB device 1-9 has interface directory 1-9:1.0 but no tty beneath it, so ftdi_sio has no
    // device file for it.
    const std::string device = root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9";
    QVERIFY(QDir().mkpath(QString::fromStdString(device + "/1-9:1.0")));
    QVERIFY(QDir().mkpath(QString::fromStdString(root + "/sys/bus/usb/devices")));
    // Each file ends in a newline, as sysfs files do; the expected output shows the values without
    // it.
    for (const auto& [name, text] : {std::pair<const char*, const char*>{"idVendor", "0403\n"},
                                     {"product", "Pavo-Trine\n"},
                                     {"serial", "SIM0009\n"}}) {
        QFile file(QString::fromStdString(device + "/" + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The links under bus/usb/devices are the entries through which the tool finds 1-9 and its
    // interface.
    QVERIFY(::symlink(device.c_str(), (root + "/sys/bus/usb/devices/1-9").c_str()) == 0);
    QVERIFY(::symlink((device + "/1-9:1.0").c_str(), (root + "/sys/bus/usb/devices/1-9:1.0").c_str()) == 0);
    // The device the kernel driver did bind is not named as unbound.
    QVERIFY(::symlink(UsbDirectoryOf(*kernel.tree, 0).c_str(), (root + "/sys/bus/usb/devices/1-1").c_str()) == 0);

    const ToolRun run = RunTool({"liste"});
    QVERIFY_CONTAINS(run.out, "FTDI-Geräte ohne Gerätedatei (der Kerneltreiber ftdi_sio ist nicht an sie "
                              "gebunden):\n  USB-Gerät 1-9: Beschreibung „Pavo-Trine“, Seriennummer „SIM0009“\n");
    QVERIFY_CONTAINS(run.out, "sudo modprobe ftdi_sio");
    QVERIFY(!Contains(run.out, "USB-Gerät 1-1"));
    QCOMPARE(run.code, kToolNoLamp);
}

void tst_LampTool::nodeThisUserMayNotOpen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Neither the list nor the test reaches a lamp this user cannot open.
    QTest::newRow("liste") << QStringList{"liste"} << kToolNoLamp;
    QTest::newRow("test") << QStringList{"test"} << kToolNoLamp;
}

// Each row runs the same setup and differs only in the command, so list and test must name the
// same access problem.
void tst_LampTool::nodeThisUserMayNotOpen()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const std::vector<std::string> args = Arguments(arguments);

    KernelBus kernel;
    QVERIFY(kernel.tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    // Root ignores file modes, so mode 0000 would not stop it. Root therefore keeps the node to
    // its owner with mode 0600 and runs the tool as nobody; any other user sets 0000 and is
    // refused itself.
    const bool root = ::geteuid() == 0;
    // Root may open any node; it runs the tool as nobody, who may not open a
    // node only its owner may.  Anybody else denies the node to itself.
    QVERIFY(::chmod(kernel.tree->slavePath(0).c_str(), root ? 0600 : 0000) == 0);
    // RunToolAsNobody puts standard error into run.out too, so the checks below read run.out
    // either way.
    const ToolRun run = root ? RunToolAsNobody(args) : RunTool(args);

    QVERIFY_CONTAINS(run.out, "Problem: Der Benutzer ");
    QVERIFY_CONTAINS(run.out, "darf die Gerätedatei " + kernel.tree->devRoot() +
                                  "/ttyUSB0 nicht zum Lesen und Schreiben öffnen");
    QVERIFY_CONTAINS(run.out, "70-quorvel-lamp.rules");
    QVERIFY_CONTAINS(run.out, "TAG+=\"uaccess\"");
    QVERIFY_CONTAINS(run.out, "dialout");
    QCOMPARE(run.code, exitCode);
    if (arguments.front() == "liste") {
        QVERIFY_CONTAINS(run.out, "Gerät 0: Beschreibung „Pavo-Trine“, Seriennummer „SIM0001“");
        QVERIFY_CONTAINS(run.out, "Ergebnis: keine Lampe erreichbar: Gerät 0 („Pavo-Trine“) passt als Lampe, aber der "
                                  "Benutzer ");
        // The output must end with the closing line and its newline, so the list's verdict is the
        // last thing printed.
        QVERIFY(EndsWith(run.out, "; Quorvel zeigt „keine Verbindung“.\n"));
    }
}

void tst_LampTool::nodeHeldByAnotherProcess()
{
    KernelBus kernel;
    QVERIFY(kernel.tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    // Another process holds the node as the kernel driver library does:
    // exclusive mode and an exclusive lock.
    int ready[2];
    int release[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
    const std::string slave = kernel.tree->slavePath(0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // A process chooses its own name; the report must not obey it.
        ::prctl(PR_SET_NAME, "hold\x1B[2Jer", 0, 0, 0);
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // 'h' means the node was opened, set to exclusive mode and locked; any failed step gives
        // 'x'.
        const bool held = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const char state = held ? 'h' : 'x';
        if (::write(ready[1], &state, 1) != 1)
            ::_exit(1);
        char end;
        // The loop ends only at end of file or error, that is once the parent closes release's
        // write end.
        while (::read(release[0], &end, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char state = 0;
    // Blocks until the child has reported, so both tool runs below start only after the node is
    // held or the attempt has failed.
    QVERIFY(::read(ready[0], &state, 1) == 1);
    ::close(ready[0]);

    const ToolRun list = RunTool({"liste"});
    const ToolRun test = RunTool({"test"});
    ::close(release[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    QCOMPARE(state, 'h');

    // List and test must both name the device file, the holder's pid and its escaped process name.
    for (const ToolRun& run : {list, test}) {
        QVERIFY_CONTAINS(run.out, "Problem: Die Gerätedatei " + kernel.tree->devRoot() +
                                      "/ttyUSB0 ist von einem anderen Programm belegt (Prozess " +
                                      std::to_string(holder) + " (hold\\x1B[2Jer))");
        QVERIFY_CONTAINS(run.out, "Abhilfe: Das andere Programm beenden");
    }
    QVERIFY_CONTAINS(list.out, "Öffnen über die Seriennummer: fehlgeschlagen (FT_DEVICE_NOT_OPENED)");
    QVERIFY(EndsWith(list.out, "erreicht sie aber nicht: " + kernel.tree->devRoot() +
                                   "/ttyUSB0 ist von einem anderen Programm belegt.\n"));
    QCOMPARE(list.code, kToolNoLamp);
    QCOMPARE(test.code, kToolNoLamp);
    // The tool's failed open attempts must not leave a port open.
    QCOMPARE(LinuxSerialOpenPortCount(), std::size_t(0));
}

void tst_LampTool::testShowsColoursOnASimulatedLamp_data()
{
    QTest::addColumn<TableDevices>("devices");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // received and shownCodes describe the last attached device, which is the cable in the cable
    // row and the unrelated device in the no-lamp row.
    QTest::addColumn<std::vector<std::string>>("received");  // by the last device
    QTest::addColumn<std::vector<int>>("shownCodes");
    // Text lamp: 200 for the VER reply, then 200 for each colour's reply and 1000 while it shows,
    // and 200 after "off", giving eight waits. The silent lamp waits 200 once for VER, then 1000
    // per colour. The cable gets no probe and keeps only the three 1000s.
    QTest::addColumn<std::vector<uint32_t>>("waits_ms");
    QTest::addColumn<QStringList>("shown");

    const std::string ver = "VER\r\n";
    // Each text command is C plus the colour's hex value: rot #FF0000 goes out as CFF0000 and grün
    // #00EC00 as C00EC00. The sequence is three colours, then off as C000000.
    QTest::newRow("text lamp")
        << TableDevices{{kText, "Pavo-Trine", "SIM0001"}} << QStringList{"test"} << kToolSuccess
        << std::vector<std::string>{ver, "CFF0000\r\n", "C00EC00\r\n", "C0000FF\r\n", "C000000\r\n"}
        << std::vector<int>{1, 2, 3, 11} << std::vector<uint32_t>{200, 200, 1000, 200, 1000, 200, 1000, 200}
        << QStringList{"FT_Write(h1, [56 45 52 0D 0A], 5) → FT_OK: 5",
                       "Antwort: 6 Bytes 56 31 2E 30 0D 0A „V1.0\\x0D\\x0A“",
                       "Protokoll: Text (die Lampe hat auf VER geantwortet)",
                       "FT_Write(h5, [43 30 30 30 30 30 30 0D 0A], 9) → FT_OK: 9", "Ergebnis: alle Befehle kamen an."};
    QTest::newRow("silent lamp")
        << TableDevices{{kBinary, "Pavo-Trine", "SIM0002"}} << QStringList{"test"} << kToolSuccess
        << std::vector<std::string>{"\xFF\x41", "\xFF\x42", "\xFF\x43", "\xFF\x4B"}  // VER went out at 115200 baud
        << std::vector<int>{1, 2, 3, 11} << std::vector<uint32_t>{200, 1000, 1000, 1000}
        << QStringList{"Antwort: keine (0 Bytes)", "Protokoll: binär (die Lampe schweigt auf VER)",
                       "FT_Write(h2, [FF 41], 2) → FT_OK: 2"};
    QTest::newRow("cable, without a probe")
        << TableDevices{{kOther, "FT232R USB UART", "A1"}, {kBinary, "TTL232R", "FT42"}} << QStringList{"test"}
        << kToolSuccess << std::vector<std::string>{"\xFF\x41", "\xFF\x42", "\xFF\x43", "\xFF\x4B"}
        << std::vector<int>{1, 2, 3, 11} << std::vector<uint32_t>{1000, 1000, 1000}
        << QStringList{"Protokoll: binär (TTL232R-Kabel: ohne VER-Abfrage", "FT_Write(h1, [FF 41], 2)"};
    QTest::newRow("one colour by name")
        << TableDevices{{kText, "Pavo-Trine", "SIM0001"}} << QStringList{"test", "--farbe", "grün"} << kToolSuccess
        << std::vector<std::string>{ver, "C00EC00\r\n"} << std::vector<int>{2} << std::vector<uint32_t>{200, 200}
        << QStringList{"Farbe 2 grün (#00EC00)", "Ergebnis: der Befehl kam an."};
    // A cable gets neither probe nor reply wait, so one binary command with no wait at all is
    // expected.
    QTest::newRow("one colour by code, cable")
        << TableDevices{{kBinary, "TTL232R", "FT42"}} << QStringList{"test", "--farbe=12"} << kToolSuccess
        << std::vector<std::string>{"\xFF\x4C"} << std::vector<int>{12} << std::vector<uint32_t>{}
        << QStringList{"Farbe 12 indigo (#280B35)"};
    QTest::newRow("off")
        << TableDevices{{kText, "Pavo-Trine", "SIM0001"}} << QStringList{"test", "--farbe", "aus"} << kToolSuccess
        << std::vector<std::string>{ver, "C000000\r\n"} << std::vector<int>{11} << std::vector<uint32_t>{200, 200}
        << QStringList{"Farbe 11 aus (#000000)"};
    // With no lamp nothing may be sent and no wait may happen.
    QTest::newRow("no lamp") << TableDevices{{kOther, "FT232R USB UART", "A1"}} << QStringList{"test"} << kToolNoLamp
                             << std::vector<std::string>{} << std::vector<int>{} << std::vector<uint32_t>{}
                             << QStringList{"Keine Lampe gefunden; „quorvel-lamp liste“ zeigt, warum."};
}

void tst_LampTool::testShowsColoursOnASimulatedLamp()
{
    QFETCH(TableDevices, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(std::vector<std::string>, received);
    QFETCH(std::vector<int>, shownCodes);
    QFETCH(std::vector<uint32_t>, waits_ms);
    QFETCH(QStringList, shown);

    FreshProgram program;
    AddToBus(program.bus, devices);
    std::vector<uint32_t> waits;
    // Records each wait and moves the bus's clock forward by it, so timeouts and replies happen on
    // simulated time and the test never sleeps.
    SetSleepFunction([&](uint32_t duration_ms) {
        waits.push_back(duration_ms);
        program.bus.advanceClock(duration_ms);
    });
    // Kept from before the run, so the comparison after it shows the tool put back the same
    // library it found.
    const FT_ListDevices_Fn busListing = ActiveDeviceLibrary().FT_ListDevices;
    const std::vector<std::string> args = Arguments(arguments);

    const ToolRun run = RunTool(args);
    for (const QString& part : shown)
        QVERIFY_CONTAINS(run.out, part.toStdString());
    QCOMPARE(run.code, exitCode);
    // attachedDevices().back() is the device the table lists last.
    const auto& lamp = program.bus.device(program.bus.attachedDevices().back());
    std::vector<std::string> bytes = ReceivedBytes(lamp);
    // A binary lamp ignores the probe; what it shows is what counts.
    if (lamp.setup.kind == kBinary && !bytes.empty() && bytes.front() == "VER\r\n")
        bytes.erase(bytes.begin());
    QCOMPARE(bytes, received);
    QCOMPARE(ShownCodes(lamp), shownCodes);
    QCOMPARE(waits, waits_ms);
    QCOMPARE(program.bus.openHandleCount(), std::size_t(0));
    // The call log is gone again: the window's library is the bus itself.
    QVERIFY(ActiveDeviceLibrary().FT_ListDevices == busListing);
}

void tst_LampTool::testAsksTheLampAgainOnEveryRun()
{
    // Runs in one process share the window's link: a lamp swapped for a silent
    // one with the same serial number is asked again, as at a treatment's start,
    // never taken for the text lamp of the run before.
    FreshProgram program;
    // The sleep only advances the bus clock, so the lamp's replies arrive on time without real
    // waits.
    SetSleepFunction([&](uint32_t duration_ms) { program.bus.advanceClock(duration_ms); });
    const auto textLamp = program.bus.attachTextLamp("Pavo-Trine", "SIM0001");
    // Codes come from the colour table: rot is 1, blau 3 and gelb 8, the values the checks below
    // expect.
    const ToolRun first = RunTool({"test", "--farbe", "rot"});
    QVERIFY_CONTAINS(first.out, "Protokoll: Text (die Lampe hat auf VER geantwortet)");
    QCOMPARE(first.code, kToolSuccess);

    program.bus.detach(textLamp);
    const auto silentLamp = program.bus.attachBinaryLamp("Pavo-Trine", "SIM0001");
    const ToolRun second = RunTool({"test", "--farbe", "blau"});
    QVERIFY_CONTAINS(second.out, "VER-Abfrage:");
    QVERIFY_CONTAINS(second.out, "Protokoll: binär (die Lampe schweigt auf VER)");
    QCOMPARE(second.code, kToolSuccess);
    // Only the new lamp's history is checked, so code 3 must have reached the device attached for
    // the second run.
    QCOMPARE(ShownCodes(program.bus.device(silentLamp)), std::vector<int>{3});

    // A cable is never asked, also after a lamp that was.
    program.bus.detach(silentLamp);
    const auto cable = program.bus.attachBinaryLamp("TTL232R", "SIM0001");
    const ToolRun third = RunTool({"test", "--farbe", "gelb"});
    QVERIFY(!Contains(third.out, "VER-Abfrage:"));
    QVERIFY_CONTAINS(third.out, "Protokoll: binär (TTL232R-Kabel: ohne VER-Abfrage, wie in Quorvel)");
    QCOMPARE(ShownCodes(program.bus.device(cable)), std::vector<int>{8});
    QCOMPARE(program.bus.openHandleCount(), std::size_t(0));
}

void tst_LampTool::testShowsTheReplyToItsOwnCommand()
{
    // A reply longer than the 20 bytes read leaves its rest in the queue; the
    // next command's reply is still that command's alone.
    FreshProgram program;
    SimulatedBus::DeviceSetup setup{kText, "Pavo-Trine", "SIM0001"};
    // The reply is 30 bytes: the 20-byte read takes the first 20 and leaves 10 in the queue.
    // flushedAtOpen = false keeps them there, so the tool itself has to drop them before the
    // colour's reply counts.
    setup.versionReply = "QUORVEL-LAMP V2.1 BUILD 0042\r\n";
    setup.flushedAtOpen = false;
    program.bus.attach(setup);
    SetSleepFunction([&](uint32_t duration_ms) { program.bus.advanceClock(duration_ms); });
    const ToolRun run = RunTool({"test", "--farbe", "rot"});
    QCOMPARE(run.code, kToolSuccess);
    QVERIFY_CONTAINS(run.out, "Antwort: 20 Bytes 51 55 4F 52");
    // The search for the reply starts at the colour's heading, so the VER reply printed earlier is
    // not matched.
    const std::size_t colour = run.out.find("Farbe 1 rot (#FF0000):");
    QVERIFY(colour != std::string::npos);
    const std::size_t reply = run.out.find("Antwort: ", colour);
    QCOMPARE(run.out.substr(reply, run.out.find('\n', reply) - reply),
             std::string("Antwort: 4 Bytes 4F 4B 0D 0A „OK\\x0D\\x0A“"));
}

void tst_LampTool::lampThatCannotBeOpenedNamesTheLikelyCause_data()
{
    // failingCloses is the number of FT_Close calls the bus fails; openFails makes every open
    // fail.
    QTest::addColumn<int>("failingCloses");
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("fix");
    // Listed but not to be opened: the window's treatment or a second copy
    // holds it far more often than a cable fails, so that comes first.
    QTest::newRow("held by another program") << 0 << true
        << "Wahrscheinlich hielt ein anderes Programm sie gerade geöffnet: eine laufende Behandlung im "
           "Quorvel-Fenster"
        << "Im Quorvel-Fenster Pause drücken oder das andere Programm beenden";
    // A failed close of the tool's own that closing again does not undo.
    QTest::newRow("left open by a failed close") << 3 << false
        << "Die Lampe ließ sich nach einem Befehl nicht schließen, auch nicht beim zweiten Versuch"
        << "Abhilfe: Die Lampe aus- und wieder einstecken.";
}

void tst_LampTool::lampThatCannotBeOpenedNamesTheLikelyCause()
{
    QFETCH(int, failingCloses);
    QFETCH(bool, openFails);
    QFETCH(QString, cause);
    QFETCH(QString, fix);
    FreshProgram program;
    const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "SIM0001");
    program.bus.faults(lamp).openFails = openFails;
    program.bus.faults(lamp).failingCloses = failingCloses;
    SetSleepFunction([&](uint32_t duration_ms) { program.bus.advanceClock(duration_ms); });
    const ToolRun run = RunTool({"test"});
    QCOMPARE(run.code, kToolNoLamp);
    const std::size_t causeAt = run.out.find(cause.toStdString());
    const std::size_t fixAt = run.out.find(fix.toStdString());
    QVERIFY2(causeAt != std::string::npos && fixAt != std::string::npos, run.out.c_str());
    QVERIFY(causeAt < fixAt);
    // The cable is the last thing to try, never the first.
    const std::size_t cableAt = run.out.find("aus- und wieder einstecken");
    QVERIFY(cableAt >= causeAt);
}

void tst_LampTool::testDrivesAPseudoTerminalLamp()
{
    KernelBus kernel;
    QVERIFY(kernel.tree->addDevice(0, "Pavo-Trine", std::string("PTY0001")));
    // Serves the lamp's side of the pseudo-terminal whose slave node stands for ttyUSB0 in the
    // tree.
    PtyLamp lamp(*kernel.tree);
    std::vector<uint32_t> waits;
    // Waits are recorded but not slept. Only a 200 ms wait, the kind the tool uses for a reply,
    // lets the lamp handle a line, so each reply is ready before the tool reads.
    SetSleepFunction([&](uint32_t duration_ms) {
        waits.push_back(duration_ms);
        // The lamp answers while the program waits for its reply.
        if (duration_ms == 200)
            lamp.serviceLine();
    });

    const ToolRun run = RunTool({"test"});
    // The lines and waits are the same as in the simulated text-lamp row, so the kernel library
    // drives the lamp the way the simulated one does.
    QCOMPARE(lamp.lines,
             (std::vector<std::string>{"VER\r\n", "CFF0000\r\n", "C00EC00\r\n", "C0000FF\r\n", "C000000\r\n"}));
    QVERIFY(lamp.lineSettingsRight);
    QCOMPARE(waits, (std::vector<uint32_t>{200, 200, 1000, 200, 1000, 200, 1000, 200}));
    QVERIFY_CONTAINS(run.out, "Gerätebibliothek: Kerneltreiber ftdi_sio");
    QVERIFY_CONTAINS(run.out, "Protokoll: Text");
    // The fifth handle reads "OK\r\n" after the closing off command.
    QVERIFY_CONTAINS(run.out, "FT_Read(h5, 20) → FT_OK: [4F 4B 0D 0A]");
    QCOMPARE(run.code, kToolSuccess);
    QCOMPARE(LinuxSerialOpenPortCount(), std::size_t(0));
}

void tst_LampTool::badInputChangesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Every row must stop before any device work: an error on standard error, nothing on standard
    // output, kToolBadInput, and no call on the bus.
    QTest::newRow("unknown command") << QStringList{"zeige"} << "unbekannter Befehl „zeige“";
    QTest::newRow("option of another command") << QStringList{"liste", "--farbe", "rot"}
                                               << "unbekannte Angabe „--farbe“ für liste";
    QTest::newRow("unknown colour") << QStringList{"test", "--farbe", "schwarz"} << "unbekannte Farbe „schwarz“";
    QTest::newRow("code 0") << QStringList{"test", "--farbe", "0"} << "die Farbnummer „0“ liegt nicht zwischen 1 und 12";
    QTest::newRow("code 13") << QStringList{"test", "--farbe=13"} << "die Farbnummer „13“ liegt nicht zwischen 1 und 12";
    QTest::newRow("colour missing") << QStringList{"test", "--farbe"} << "--farbe braucht einen Farbnamen";
    QTest::newRow("two colours") << QStringList{"test", "--farbe", "rot", "--farbe", "blau"}
                                 << "--farbe darf nur einmal stehen";
}

void tst_LampTool::badInputChangesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const std::vector<std::string> args = Arguments(arguments);

    FreshProgram program;
    AddToBus(program.bus, {{kText, "Pavo-Trine", "SIM0001"}});
    const ToolRun run = RunTool(args);
    QVERIFY_CONTAINS(run.err, "quorvel-lamp: " + message.toStdString());
    QVERIFY_CONTAINS(run.err, "„quorvel-lamp --help“ zeigt die Hilfe.");
    QVERIFY(run.out.empty());
    QCOMPARE(run.code, kToolBadInput);
    // An empty call list shows that the arguments are checked before the tool touches the device
    // library.
    QVERIFY(program.bus.calls().empty());
}

void tst_LampTool::colourNamesAndCodes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("code");

    // The name at index code - 1 has that colour code, so "aus" is 11 and "indigo" 12.
    const char* const names[] = {"rot", "grün", "blau", "weiß", "orange", "türkis",
                                 "violett", "gelb", "rosa", "magenta", "aus", "indigo"};
    // Each code gets two rows, one by its name and one by its decimal number.
    for (int code = 1; code <= 12; ++code) {
        QTest::newRow(names[code - 1]) << QString::fromUtf8(names[code - 1]) << code;
        QTest::newRow(qPrintable(QString::number(code))) << QString::number(code) << code;
    }
    // ASCII spellings for ü and ß, and upper or mixed case including the non-ASCII Ü, map to the
    // same codes. Empty text, numbers outside 1 to 12 and unknown names give 0.
    QTest::newRow("gruen") << "gruen" << 2;
    QTest::newRow("weiss") << "weiss" << 4;
    QTest::newRow("tuerkis") << "tuerkis" << 6;
    QTest::newRow("GRÜN") << QString::fromUtf8("GRÜN") << 2;
    QTest::newRow("Rot") << "Rot" << 1;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("13") << "13" << 0;
    QTest::newRow("-1") << "-1" << 0;
    QTest::newRow("99") << "99" << 0;
    QTest::newRow("schwarz") << "schwarz" << 0;
}

void tst_LampTool::colourNamesAndCodes()
{
    QFETCH(QString, input);
    QFETCH(int, code);
    QCOMPARE(LampToolColourCode(input.toStdString()), code);
}

// LampToolShownText reads device bytes as Windows-1252. Control bytes and the five bytes with no
// Windows-1252 character become \xNN. A backslash becomes \x5C, so a literal "\x41" in a name can
// never pass for an escape.
void tst_LampTool::deviceTextIsShownSafely_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("Pavo-Trine") << "Pavo-Trine";
    QTest::newRow("Windows-1252 letters") << QByteArray("Gr\xFCn \x80\x9C") << QString::fromUtf8("Grün €œ");
    QTest::newRow("control bytes") << QByteArray("A\x01\x1B[2J\x7F", 7) << "A\\x01\\x1B[2J\\x7F";
    QTest::newRow("unassigned bytes") << QByteArray("\x81\x8D\x8F\x90\x9D") << "\\x81\\x8D\\x8F\\x90\\x9D";
    QTest::newRow("backslash") << QByteArray("a\\x41") << "a\\x5Cx41";
    // The length 3 keeps the zero byte, which the char-pointer constructor would otherwise take as
    // the end.
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << "a\\x00b";
}

void tst_LampTool::deviceTextIsShownSafely()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(LampToolShownText(raw.toStdString())), shown);
}

void tst_LampTool::systemTextIsShownSafely_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QByteArray("minicom") << "minicom";
    QTest::newRow("UTF-8 letters") << QByteArray("Gr\xC3\xBCn \xE2\x82\xAC") << QString::fromUtf8("Grün €");
    QTest::newRow("terminal controls") << QByteArray("A\x1B[2J\x07\x7F") << "A\\x1B[2J\\x07\\x7F";
    QTest::newRow("C1 control as UTF-8") << QByteArray("a\xC2\x9B" "31m") << "a\\xC2\\x9B31m";
    QTest::newRow("text direction reversed") << QByteArray("a\xE2\x80\xAE" "b") << "a\\u202Eb";
    QTest::newRow("line separator") << QByteArray("a\xE2\x80\xA8" "b") << "a\\u2028b";
    QTest::newRow("Windows-1252 byte, no UTF-8") << QByteArray("Gr\xFCn") << "Gr\\xFCn";
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << "\\xC0\\xAF";
    QTest::newRow("cut sequence at the end") << QByteArray("a\xE2\x82") << "a\\xE2\\x82";
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << "\\xED\\xA0\\x80";
    QTest::newRow("backslash") << QByteArray("a\\b") << "a\\x5Cb";
    // Every mark that sets or turns the text direction, the separators that
    // end a line, and characters that show nothing.
    for (const char32_t cp : {0x061Cu, 0x200Bu, 0x200Cu, 0x200Du, 0x200Eu, 0x200Fu, 0x2028u, 0x2029u, 0x202Au,
                              0x202Bu, 0x202Cu, 0x202Du, 0x202Eu, 0x2060u, 0x2066u, 0x2067u, 0x2068u, 0x2069u,
                              0xFEFFu}) {
        const QString code = QStringLiteral("%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0')).toUpper();
        // The code point is sent as UTF-8 between "a" and "b", so the expected text shows exactly
        // where the escape has to stand.
        QTest::newRow(qPrintable("U+" + code)) << (QByteArray("a") + QString(QChar(cp)).toUtf8() + "b")
                                               << "a\\u" + code + "b";
    }
    QTest::newRow("Arabic letter mark inside a name") << QByteArray("anna\xD8\x9Cgpj.exe") << "anna\\u061Cgpj.exe";
    // Letters of other scripts and marks that join them stay as they are.
    QTest::newRow("Arabic letters") << QByteArray("\xD8\xB9\xD9\x84\xD9\x8A") << QString::fromUtf8("علي");
    QTest::newRow("no-break space") << QByteArray("a\xC2\xA0" "b") << QString::fromUtf8("a\u00A0b");
}

void tst_LampTool::systemTextIsShownSafely()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(LampToolShownUtf8(raw.toStdString())), shown);
}

void tst_LampTool::sysfsTextsAreUtf8()
{
    // sysfs holds the chip's strings as UTF-8: shown as such, controls visible.
    KernelBus kernel;
    // Device 0 is a lamp, so the run succeeds while device 1's texts are checked.
    QVERIFY(kernel.tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    // Description and serial hold UTF-8 for ü and ß and a terminal control sequence. The list
    // shows the letters unchanged and escapes only the ESC byte.
    QVERIFY(kernel.tree->addDevice(1, "Gr\xC3\xBCnlicht\x1B[2J", std::string("A\xC3\x9F")));
    const ToolRun run = RunTool({"liste"});
    QVERIFY_CONTAINS(run.out, "Gerät 1: Beschreibung „Grünlicht\\x1B[2J“, Seriennummer „Aß“");
    QCOMPARE(run.code, kToolSuccess);
}

void tst_LampTool::deviceTextsAsTheLibraryDeliversThem_data()
{
    QTest::addColumn<bool>("kernelDriver");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("shown");

    // The kernel driver hands over sysfs texts, UTF-8; the vendor library (and
    // the simulated bus in its place) the chip's 8-bit Windows-1252 bytes.  Both
    // commands read them alike.
    for (const QString command : {"liste", "test"}) {
        QTest::newRow(qPrintable("kernel driver, UTF-8, " + command))
            << true << command << QByteArray("SIM\xC3\x9F\xE2\x82\xAC") << QString::fromUtf8("„SIMß€“");
        QTest::newRow(qPrintable("kernel driver, bidi control, " + command))
            << true << command << QByteArray("SIM\xE2\x80\xAE" "1") << QString::fromUtf8("„SIM\\u202E1“");
        QTest::newRow(qPrintable("kernel driver, no UTF-8, " + command))
            << true << command << QByteArray("SIM\xDF") << QString::fromUtf8("„SIM\\xDF“");
        // The vendor library's bytes \xDF\x80 and the kernel driver's UTF-8 must both come out as
        // „SIMß€“.
        QTest::newRow(qPrintable("vendor library, Windows-1252, " + command))
            << false << command << QByteArray("SIM\xDF\x80") << QString::fromUtf8("„SIMß€“");
        QTest::newRow(qPrintable("vendor library, control byte, " + command))
            << false << command << QByteArray("SIM\x1B" "1") << QString::fromUtf8("„SIM\\x1B1“");
    }
}

void tst_LampTool::deviceTextsAsTheLibraryDeliversThem()
{
    QFETCH(bool, kernelDriver);
    QFETCH(QString, command);
    QFETCH(QByteArray, serial);
    QFETCH(QString, shown);

    // A sleep that does nothing, so the test command finishes at once. No row checks timing.
    SetSleepFunction([](uint32_t) {});
    std::unique_ptr<KernelBus> kernel;
    std::unique_ptr<FreshProgram> program;
    if (kernelDriver) {
        kernel = std::make_unique<KernelBus>();
        QVERIFY(kernel->tree->addDevice(0, "Pavo-Trine", serial.toStdString()));
    } else {
        program = std::make_unique<FreshProgram>();
        AddToBus(program->bus, {{kText, "Pavo-Trine", serial.toStdString()}});
    }
    const ToolRun run = RunTool({command.toStdString()});
    // The list prints the serial in its device line and the test in its lamp line; shown includes
    // the quotes, so both prefixes end just before them.
    const std::string expected = (command == "liste" ? "Gerät 0: Beschreibung „Pavo-Trine“, Seriennummer "
                                                     : "Lampe: Gerät 0, Seriennummer ") +
                                 shown.toStdString();
    QVERIFY_CONTAINS(run.out, expected);
}

void tst_LampTool::joinGroupAdviceWithHostileNames_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("command");  // whether a command to run is suggested

    // Start of the text shown when the advice offers no command; the rows where command is false
    // expect it together with the reason.
    const QString no = QString::fromUtf8("Einen fertigen Befehl schlägt quorvel-lamp nicht vor: ");
    // A plain name appears as it is. A name with any shell character is put in single quotes, and
    // an apostrophe becomes '\'' (close, escaped quote, reopen), giving 'o'\''neil'.
    QTest::newRow("plain") << QByteArray("dialout") << QByteArray("anna")
                           << "sudo usermod -aG dialout anna, danach ab- und wieder anmelden." << true;
    QTest::newRow("dot, dash, dollar") << QByteArray("dialout") << QByteArray("a.b-c$")
                                       << "sudo usermod -aG dialout 'a.b-c$'," << true;
    QTest::newRow("shell syntax") << QByteArray("dialout") << QByteArray("anna; rm -rf ~")
                                  << "sudo usermod -aG dialout 'anna; rm -rf ~'," << true;
    QTest::newRow("apostrophe") << QByteArray("dialout") << QByteArray("o'neil")
                                << "sudo usermod -aG dialout 'o'\\''neil'," << true;
    QTest::newRow("umlaut") << QByteArray("dialout") << QByteArray("j\xC3\xBCrgen")
                            << QString::fromUtf8("sudo usermod -aG dialout 'jürgen',") << true;
    // Names with controls, direction or invisible marks, invalid UTF-8, a backslash, a newline or
    // a leading dash get no command; the advice only shows the escaped name with its reason.
    QTest::newRow("terminal control") << QByteArray("dialout") << QByteArray("an\x1B[2Jna")
                                      << no + QString::fromUtf8("der Name des Benutzers „an\\x1B[2Jna“ enthält Zeichen")
                                      << false;
    QTest::newRow("direction reversed") << QByteArray("dialout") << QByteArray("anna\xE2\x80\xAE" "gpj")
                                        << QString::fromUtf8("Benutzers „anna\\u202Egpj“ enthält Zeichen") << false;
    QTest::newRow("Arabic letter mark") << QByteArray("dialout") << QByteArray("anna\xD8\x9C")
                                        << QString::fromUtf8("Benutzers „anna\\u061C“ enthält Zeichen") << false;
    QTest::newRow("zero-width space in the group") << QByteArray("dial\xE2\x80\x8Bout") << QByteArray("anna")
                                                   << QString::fromUtf8("Gruppe „dial\\u200Bout“ enthält Zeichen")
                                                   << false;
    QTest::newRow("no UTF-8") << QByteArray("dialout") << QByteArray("j\xFCrgen")
                              << QString::fromUtf8("Benutzers „j\\xFCrgen“ enthält Zeichen") << false;
    QTest::newRow("backslash") << QByteArray("dialout") << QByteArray("dom\\anna")
                               << QString::fromUtf8("Benutzers „dom\\x5Canna“ enthält Zeichen") << false;
    QTest::newRow("newline") << QByteArray("dialout") << QByteArray("anna\nroot")
                             << QString::fromUtf8("Benutzers „anna\\x0Aroot“ enthält Zeichen") << false;
    QTest::newRow("an option") << QByteArray("dialout") << QByteArray("-ohne")
                               << QString::fromUtf8("Benutzers „-ohne“ beginnt mit einem Bindestrich") << false;
    // When both names are refused, the advice gives the group's reason first, then the user's.
    QTest::newRow("both") << QByteArray("dial\x07out") << QByteArray("an\x07na")
                          << QString::fromUtf8("der Name der Gruppe „dial\\x07out“ enthält Zeichen, die hier nur umschrieben "
                                               "erscheinen; der Name des Benutzers „an\\x07na“ enthält Zeichen")
                          << false;
}

void tst_LampTool::joinGroupAdviceWithHostileNames()
{
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, user);
    QFETCH(QString, shown);
    QFETCH(bool, command);
    const std::string advice = LampToolJoinGroupAdvice(group.toStdString(), user.toStdString());
    QVERIFY_CONTAINS(advice, shown.toStdString());
    // The suggested command is the only place "sudo usermod" appears, so its presence must equal
    // the row's command flag.
    QCOMPARE(Contains(advice, "sudo usermod"), command);
    // Whatever the names, nothing in the advice is left for the terminal to obey.
    QCOMPARE(LampToolShownUtf8(advice), WithBackslashesEscaped(advice));
}

void tst_LampTool::unbindAdviceWithHostileInterfaceNames_data()
{
    QTest::addColumn<QByteArray>("usbInterface");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("command");

    // An interface name of the kernel's form goes into the command unquoted. An empty name gets
    // the placeholder <USB-Schnittstelle>, and shell syntax is single-quoted.
    QTest::newRow("kernel's name") << QByteArray("1-1.4:1.0")
                                   << ": echo -n 1-1.4:1.0 | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind (" << true;
    QTest::newRow("unknown") << QByteArray("") << ": echo -n <USB-Schnittstelle> | sudo tee" << true;
    QTest::newRow("shell syntax") << QByteArray("1-1;reboot") << "echo -n '1-1;reboot' | sudo tee" << true;
    // Escape sequences and direction marks in the interface name suppress the command and show the
    // name escaped.
    QTest::newRow("terminal control") << QByteArray("1-1\x1B]0;x\x07")
                                      << QString::fromUtf8("USB-Schnittstelle „1-1\\x1B]0;x\\x07“ enthält Zeichen")
                                      << false;
    QTest::newRow("direction reversed") << QByteArray("1-1\xE2\x81\xA7:1.0")
                                        << QString::fromUtf8("„1-1\\u2067:1.0“") << false;
}

void tst_LampTool::unbindAdviceWithHostileInterfaceNames()
{
    QFETCH(QByteArray, usbInterface);
    QFETCH(QString, shown);
    QFETCH(bool, command);
    const std::string advice = LampToolUnbindAdvice(usbInterface.toStdString());
    QVERIFY_CONTAINS(advice, shown.toStdString());
    // "sudo tee" appears only in the suggested command, so its presence must equal the row's
    // command flag.
    QCOMPARE(Contains(advice, "sudo tee"), command);
    QCOMPARE(LampToolShownUtf8(advice), WithBackslashesEscaped(advice));
}

void tst_LampTool::shortBinaryWriteIsAFailure()
{
    FreshProgram program;
    const auto lamp = program.bus.attachBinaryLamp("TTL232R", "C1");
    // The write reports success but only one of the two bytes went out.
    SimulatedBus::FaultRule shortWrite;
    shortWrite.function = "FT_Write";
    shortWrite.status = FT_OK;
    shortWrite.reportedCount = 1;
    program.bus.addFault(shortWrite);
    const ToolRun run = RunTool({"test", "--farbe", "rot"});
    QVERIFY_CONTAINS(run.out, "Geschrieben: 1 von 2 Bytes.\n  Fehlgeschlagen.");
    QVERIFY(EndsWith(run.out, "Ergebnis: die Farbe kam nicht an.\n"));
    QCOMPARE(run.code, kToolNoLamp);
    // The device's shown is still empty, so the colour never reached the lamp.
    QVERIFY(!program.bus.device(lamp).shown);
}

namespace {

/// Builds the devices of a case of toolAndWindowJudgeAlike on @p bus and
/// switches its fault on; returns the lamp.
SimulatedBus::DeviceId SetUpJudgement(SimulatedBus& bus, const QString& fault)
{
    SimulatedBus::DeviceSetup lamp;
    lamp.kind = fault.startsWith("binary") ? kBinary : kText;
    lamp.description = "Pavo-Trine";
    lamp.serial = "L1";
    if (fault == "binary, stray byte on open")
        lamp.sentOnOpen = std::string(1, '\0');
    const auto id = bus.attach(lamp);
    SimulatedBus::FaultRule rule;
    // kAlways applies the rule to every call of the named function, not just the first.
    rule.times = SimulatedBus::kAlways;
    if (fault.endsWith("read fails")) {
        rule.function = "FT_Read";
        bus.addFault(rule);
    } else if (fault.endsWith("time-outs fail")) {
        rule.function = "FT_SetTimeouts";
        bus.addFault(rule);
    } else if (fault.endsWith("close fails")) {
        rule.function = "FT_Close";
        bus.addFault(rule);
    } else if (fault.endsWith("short write")) {
        // Only the next write on this device is cut to one byte.
        bus.faults(id).nextWriteDelivers_bytes = 1;
    } else if (fault.endsWith("unreadable serial beside it")) {
        // The device added beside the lamp has a serial that cannot be read.
        const auto other = bus.attachOther("FT232R USB UART", "A1");
        bus.faults(other).serialReadFails = true;
    }
    return id;
}

}  // namespace

void tst_LampTool::toolAndWindowJudgeAlike_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("arrives");
    // Each fault runs once for a text lamp and once for a binary lamp; the stray-byte case is
    // added for the binary lamp only.
    for (const char* kind : {"text", "binary"}) {
        const QString k = QString::fromLatin1(kind);
        QTest::addRow("%s, no fault", kind) << k + ", no fault" << true;
        QTest::addRow("%s, time-outs fail", kind) << k + ", time-outs fail" << true;
        QTest::addRow("%s, close fails", kind) << k + ", close fails" << true;
        QTest::addRow("%s, short write", kind) << k + ", short write" << false;
        QTest::addRow("%s, unreadable serial beside it", kind) << k + ", unreadable serial beside it" << false;
        // Without a read that works no probe is heard: no protocol, no colour.
        QTest::addRow("%s, read fails", kind) << k + ", read fails" << false;
    }
    QTest::newRow("binary, stray byte on open") << "binary, stray byte on open" << true;
}

// The two blocks each build their own program and setup, so the tool's run and the window's
// SetLampColour start from equal buses, and each must deliver colour 1 exactly when arrives says
// so.
void tst_LampTool::toolAndWindowJudgeAlike()
{
    QFETCH(QString, fault);
    QFETCH(bool, arrives);
    {
        FreshProgram program;
        const auto lamp = SetUpJudgement(program.bus, fault);
        const ToolRun run = RunTool({"test", "--farbe", "rot"});
        const auto& shown = program.bus.device(lamp).shown;
        QCOMPARE(bool(shown && shown->code == 1), arrives);
        // The tool's exit code must agree with what the lamp actually showed.
        QCOMPARE(run.code, arrives ? kToolSuccess : kToolNoLamp);
    }
    {
        FreshProgram program;
        const auto lamp = SetUpJudgement(program.bus, fault);
        program.form().SetLampColour(1);
        const auto& shown = program.bus.device(lamp).shown;
        QCOMPARE(bool(shown && shown->code == 1), arrives);
        // ComboBox1 stays at index 0 only in the unreadable-serial case and moves off it for every
        // other fault.
        QCOMPARE(program.form().ComboBox1->currentIndex() != 0, !fault.endsWith("beside it"));
    }
}

QUORVEL_TEST_MAIN(tst_LampTool)
#include "tst_lamptool.moc"
