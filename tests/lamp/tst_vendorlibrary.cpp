// Binding the vendor library by name at run time: all nine functions or none,
// each missing one named; the fallback to the kernel driver at program start;
// the drop-in simulated library driven through the call layer, and found by the
// program only through the loader's search path.

#include "SystemTestSupport.h"

#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/System.h"
#include "lamp/devices/VendorLibrary.h"

#include <QtTest>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const char kSimLibrary[] = QUORVEL_SIM_FTD2XX_PATH;
const char kSimLibraryDir[] = QUORVEL_SIM_FTD2XX_DIR;
const char kPartialLibrary[] = QUORVEL_PARTIAL_FTD2XX_PATH;
const char kProbe[] = QUORVEL_D2XX_PROBE_PATH;
const char kMissingFile[] = "/nonexistent/libftd2xx.so";

// Collects what is printed on stdout (file descriptor 1) between its creation
// and text().
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture()
    {
        restore();
        std::fclose(file_);
    }
    QByteArray text()
    {
        restore();
        QByteArray bytes;
        std::rewind(file_);
        char chunk[256];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            bytes.append(chunk, int(got));
        return bytes;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// The library the program falls back to when no vendor library binds: the
// kernel driver's on Linux, none on Windows.
QString FallbackName()
{
    return QString(LinuxSerialLibrary().name);
}

void StoreLampLine(uint32_t baud_bd)
{
    D2XXUnit::CurrentBaudRate = baud_bd;
    D2XXUnit::CurrentWordLength = FT_BITS_8;
    D2XXUnit::CurrentStopBits = FT_STOP_BITS_2;
    D2XXUnit::CurrentParity = FT_PARITY_NONE;
}

}  // namespace

class VendorLibraryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void refusesALibraryThatLacksFunctions();
    void triesCandidatesInOrder_data();
    void triesCandidatesInOrder();
    void boundDropInDrivesTheCallLayer();
    void dropInMemoryStaysBoundedOverLongRuns();
    void startFallsBackToTheKernelDriver();
    void windowChoosesTheLibraryOnFirstUse();
    void programFindsTheDropInOnlyThroughTheLoaderPath_data();
    void programFindsTheDropInOnlyThroughTheLoaderPath();
};

void VendorLibraryTest::initTestCase()
{
    // Read by the drop-in library at its first call.
    qputenv("QUORVEL_SIM_DEVICES", "other:FT232R USB UART:A1;text:Pavo-Trine:SIM0001;binary:TTL232R:SIM0002");
}

void VendorLibraryTest::cleanup()
{
    UseDeviceLibrary(NoDeviceLibrary());
    D2XXUnit::ResetD2XXUnitState();
}

void VendorLibraryTest::refusesALibraryThatLacksFunctions()
{
    VendorLibrary vendor;
    QVERIFY(!vendor.load({kPartialLibrary}));

    QVERIFY(!vendor.isLoaded());
    QVERIFY(!vendor.functions().complete());
    QVERIFY(vendor.functions().FT_ListDevices == nullptr);
    QVERIFY(vendor.loadedName().empty());
    QCOMPARE(QString::fromStdString(vendor.diagnostic()),
             QString("%1: missing FT_SetTimeouts, FT_Read\n").arg(kPartialLibrary));
    QVERIFY(!LibraryIsLoaded(kPartialLibrary));
}

void VendorLibraryTest::triesCandidatesInOrder_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QStringList>("diagnosticLinesStartWith");

    QTest::newRow("first binds") << QStringList{kSimLibrary, kPartialLibrary} << kSimLibrary << QStringList{};
    QTest::newRow("missing file, then complete") << QStringList{kMissingFile, kSimLibrary} << kSimLibrary
                                                 << QStringList{};
    QTest::newRow("incomplete, then complete") << QStringList{kPartialLibrary, kSimLibrary} << kSimLibrary
                                               << QStringList{};
    QTest::newRow("none binds") << QStringList{kMissingFile, kPartialLibrary} << QString()
                                << QStringList{QString(kMissingFile) + ": ",
                                               QString(kPartialLibrary) + ": missing FT_SetTimeouts, FT_Read"};
    QTest::newRow("no candidates") << QStringList{} << QString() << QStringList{"no candidate names"};
}

void VendorLibraryTest::triesCandidatesInOrder()
{
    QFETCH(QStringList, candidates);
    QFETCH(QString, bound);
    QFETCH(QStringList, diagnosticLinesStartWith);

    std::vector<std::string> names;
    for (const QString& candidate : candidates)
        names.push_back(candidate.toStdString());
    VendorLibrary vendor;
    QCOMPARE(vendor.load(names), !bound.isEmpty());
    QCOMPARE(QString::fromStdString(vendor.loadedName()), bound);
    QCOMPARE(vendor.functions().complete(), !bound.isEmpty());

    const QStringList lines = QString::fromStdString(vendor.diagnostic()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), diagnosticLinesStartWith.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].startsWith(diagnosticLinesStartWith[i]), qPrintable(lines[i]));

    vendor.unload();
    QVERIFY(!vendor.isLoaded());
}

void VendorLibraryTest::boundDropInDrivesTheCallLayer()
{
    using namespace D2XXUnit;
    VendorLibrary vendor;
    QVERIFY(vendor.load({kSimLibrary}));
    QVERIFY(UseDeviceLibrary(vendor.functions()));
    QCOMPARE(QString(ActiveDeviceLibrary().name), QString("ftd2xx"));

    QCOMPARE(GetFTDeviceCount(), FT_OK);
    QCOMPARE(DeviceCount, 3u);
    QCOMPARE(GetFTDeviceDescription(1), FT_OK);
    QCOMPARE(QString::fromStdString(DeviceString), QString("Pavo-Trine"));
    QCOMPARE(GetFTDeviceSerialNo(1), FT_OK);
    QCOMPARE(QString::fromStdString(DeviceString), QString("SIM0001"));

    StdoutCapture capture;

    QCOMPARE(Open_USB_Device_By_Serial_Number("SIM0001"), FT_OK);
    StoreLampLine(115200);
    SetFTDeviceBaudRate();
    SetFTDeviceTimeouts(100, 100);
    SetFTDeviceDataCharacteristics();
    std::memcpy(OutBuffer, "CFF5800\r\n", 9);
    QCOMPARE(WriteFTDevice(9), 9);
    QCOMPARE(GetFTDeviceQueueStatus(), FT_OK);
    QCOMPARE(ReadFTDevice(20), 4);
    QCOMPARE(CloseFTDevice(), FT_OK);

    QCOMPARE(Open_USB_Device_By_Serial_Number("SIM0002"), FT_OK);
    StoreLampLine(9600);
    SetFTDeviceBaudRate();
    SetFTDeviceDataCharacteristics();
    OutBuffer[0] = 0xFF;
    OutBuffer[1] = 3 + 64;
    QCOMPARE(WriteFTDevice(2), 2);
    QCOMPARE(CloseFTDevice(), FT_OK);

    // A tty would also get a coloured block; a file gets the bare lines.
    QCOMPARE(capture.text(), QByteArray("Lampe SIM0001: orange #FF5800\nLampe SIM0002: blau #0000FF\n"));

    UseDeviceLibrary(NoDeviceLibrary());
}

void VendorLibraryTest::dropInMemoryStaysBoundedOverLongRuns()
{
    using namespace D2XXUnit;
    VendorLibrary vendor;
    QVERIFY(vendor.load({kSimLibrary}));
    QVERIFY(UseDeviceLibrary(vendor.functions()));
    StdoutCapture capture;

    // One text-lamp exchange and one binary-lamp command, as a treatment sends
    // them; the first round sets up what stays (listing, buffers).
    const auto sendColours = [] {
        Open_USB_Device_By_Serial_Number("SIM0001");
        StoreLampLine(115200);
        SetFTDeviceBaudRate();
        SetFTDeviceTimeouts(100, 100);
        SetFTDeviceDataCharacteristics();
        std::memcpy(OutBuffer, "C00EC00\r\n", 9);
        WriteFTDevice(9);
        GetFTDeviceQueueStatus();
        ReadFTDevice(20);
        CloseFTDevice();
        Open_USB_Device_By_Serial_Number("SIM0002");
        StoreLampLine(9600);
        SetFTDeviceBaudRate();
        SetFTDeviceDataCharacteristics();
        OutBuffer[0] = 0xFF;
        OutBuffer[1] = 2 + 64;
        WriteFTDevice(2);
        CloseFTDevice();
    };
    sendColours();
    const std::size_t before_bytes = HeapInUse_bytes();
    constexpr int kRounds = 4000;
    for (int i = 0; i < kRounds; ++i)
        sendColours();
    const std::size_t after_bytes = HeapInUse_bytes();
    const QByteArray printed = capture.text();
    QCOMPARE(printed.count('\n'), 2 * kRounds + 2);

    // A record of every call would take kilobytes per round.
    const std::size_t grown_bytes = after_bytes > before_bytes ? after_bytes - before_bytes : 0;
    QVERIFY2(grown_bytes < 64 * 1024, qPrintable(QString("heap grew by %1 bytes").arg(grown_bytes)));
    UseDeviceLibrary(NoDeviceLibrary());
}

void VendorLibraryTest::startFallsBackToTheKernelDriver()
{
    const DeviceLibrary& fallback = SelectDeviceLibraryAtStart({kPartialLibrary});
    QCOMPARE(QString(fallback.name), FallbackName());
    QCOMPARE(QString(ActiveDeviceLibrary().name), FallbackName());
    QVERIFY(DeviceLibrarySelectionDiagnostic().find("missing FT_SetTimeouts, FT_Read") != std::string::npos);
    // A library that is there but unusable is a problem, not the ordinary case.
    QVERIFY(!VendorLibraryAbsentAtSelection());

    const DeviceLibrary& vendor = SelectDeviceLibraryAtStart({kSimLibrary});
    QCOMPARE(QString(vendor.name), QString("ftd2xx"));
    QVERIFY(DeviceLibrarySelectionDiagnostic().empty());
    QVERIFY(ActiveDeviceLibrary().FT_ListDevices == vendor.FT_ListDevices);

    // A second selection lets go of the library bound before.
    QCOMPARE(QString(SelectDeviceLibraryAtStart({kMissingFile}).name), FallbackName());
    QVERIFY(!LibraryIsLoaded(kSimLibrary));
    // No file at all: the vendor library is simply not installed.
    QVERIFY(VendorLibraryAbsentAtSelection());
    SelectDeviceLibraryAtStart({kMissingFile, kPartialLibrary});
    QVERIFY(!VendorLibraryAbsentAtSelection());
}

void VendorLibraryTest::windowChoosesTheLibraryOnFirstUse()
{
    // Nothing is loaded until the lamp link first calls the library.
    SelectDeviceLibraryOnFirstUse({kSimLibrary});
    QVERIFY(!LibraryIsLoaded(kSimLibrary));
    QCOMPARE(QString(ActiveDeviceLibrary().name), QString("ftd2xx"));
    QVERIFY(LibraryIsLoaded(kSimLibrary));
    QVERIFY(DeviceLibrarySelectionDiagnostic().empty());
    // Chosen once: a later call does not choose again.
    const auto listDevices = ActiveDeviceLibrary().FT_ListDevices;
    QVERIFY(ActiveDeviceLibrary().FT_ListDevices == listDevices);

    // A question about the selection makes it as well.
    SelectDeviceLibraryOnFirstUse({kMissingFile});
    QVERIFY(VendorLibraryAbsentAtSelection());
    QVERIFY(!LibraryIsLoaded(kSimLibrary));
    QCOMPARE(QString(ActiveDeviceLibrary().name), FallbackName());

    // A library put in place before the first use stands.
    SelectDeviceLibraryOnFirstUse({kSimLibrary});
    QVERIFY(UseDeviceLibrary(NoDeviceLibrary()));
    QCOMPARE(QString(ActiveDeviceLibrary().name), QString(NoDeviceLibrary().name));
    QVERIFY(!LibraryIsLoaded(kSimLibrary));
}

void VendorLibraryTest::programFindsTheDropInOnlyThroughTheLoaderPath_data()
{
    QTest::addColumn<bool>("searchPath");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::newRow("no search path") << false << QStringList{"library " + FallbackName()};
    // Without QUORVEL_SIM_DEVICES the drop-in has one text lamp.
    QTest::newRow("search path set") << true
                                     << QStringList{"library ftd2xx", "device 0 Pavo-Trine|SIM0001",
                                                    "Lampe SIM0001: grün #00EC00", "sent 9 reply 4"};
}

void VendorLibraryTest::programFindsTheDropInOnlyThroughTheLoaderPath()
{
    QFETCH(bool, searchPath);
    QFETCH(QStringList, expectedLines);

    if (!searchPath) {
        std::string error;
        bool absent = false;
        if (void* installed = OpenSharedLibrary(VendorLibraryFileNames().front(), error, absent)) {
            CloseSharedLibrary(installed);
            QSKIP("a vendor library is installed on this machine");
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUORVEL_SIM_DEVICES");
    ClearLoaderPath(environment);
    if (searchPath)
        PutOnLoaderPath(environment, kSimLibraryDir);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    // Text mode: the probe's lines end in CR LF on Windows.
    probe.start(kProbe, {}, QIODevice::ReadOnly | QIODevice::Text);
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);

    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= expectedLines.size());
    if (searchPath)
        QCOMPARE(lines, expectedLines);
    else
        QCOMPARE(lines.front(), expectedLines.front());
}

QTEST_GUILESS_MAIN(VendorLibraryTest)
#include "tst_vendorlibrary.moc"
