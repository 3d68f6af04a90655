// The vendor library contract, run against every device library the program
// can use: the simulated bus, the same bus as the drop-in libftd2xx.so bound by
// the loader, and the kernel serial driver over a fake sysfs tree with a
// pseudo-terminal lamp.  Every library attaches the same two devices:
//   index 0: "FT232R USB UART", serial A1 (not a lamp)
//   index 1: "Pavo-Trine", serial SIM0001 (a text-protocol lamp)

#include "lamp/DeviceLibrary.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/devices/VendorLibrary.h"
#include "lamp/simulated/SimulatedBus.h"
#include "tests/lamp/FakeSerialTree.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// The path of the simulated library built as a drop-in vendor library; initTestCase loads it.
const char kSimLibrary[] = QUORVEL_SIM_FTD2XX_PATH;
const char kLampSerial[] = "SIM0001";
// The lamp's tty number in the fake tree, matching its listing index 1; chip ports take the ttys
// after it.
constexpr int kLampTty = 1;
constexpr int kDeviceWaitLimit_ms = 2000;  // only bounds a failing test; nothing is timed

// One device library with the two devices attached.
class Backend {
public:
    // The three libraries differ only in how the test drives the far side of the line. The
    // defaults mean the library cannot do it, so the drop-in overrides only library().
    virtual ~Backend() = default;
    virtual const DeviceLibrary& library() const = 0;
    /// Lets the lamp handle the "VER" line it was sent, as a lamp at the other
    /// end of the line would: answer only at 115200 baud 8N2.
    virtual void lampAnswersVersion() {}
    /// Plugs in a chip with @p ports ports after the two devices; false when
    /// the library's devices cannot be changed.
    virtual bool attachChip(const std::string&, const std::string&, int) { return false; }
    // With false, unpluggedLampReportsIoErrors skips this library.
    virtual bool canUnplug() const { return false; }
    virtual void unplugLamp() {}
    /// Handles still open, or -1 when the library cannot tell.
    virtual int openHandles() const { return -1; }
};

// Attaches in the order the header lists, and takes the bus's function table only after both
// devices exist.
class SimulatedBackend : public Backend {
public:
    SimulatedBackend()
    {
        bus_.attachOther("FT232R USB UART", "A1");
        lamp_ = bus_.attachTextLamp("Pavo-Trine", kLampSerial);
        library_ = bus_.asDeviceLibrary();
    }
    const DeviceLibrary& library() const override { return library_; }
    bool attachChip(const std::string& description, const std::string& serial, int ports) override
    {
        SimulatedBus::DeviceSetup chip;
        chip.description = description;
        chip.serial = serial;
        // Succeeds only if the bus made one device per requested port.
        return bus_.attachChip(chip, ports).size() == std::size_t(ports);
    }
    bool canUnplug() const override { return true; }
    void unplugLamp() override { bus_.detach(lamp_); }
    int openHandles() const override { return int(bus_.openHandleCount()); }

private:
    SimulatedBus bus_;
    SimulatedBus::DeviceId lamp_ = 0;
    DeviceLibrary library_;
};

// The drop-in keeps its bus for the life of the process; every test closes what
// it opens, so the devices stay as the environment made them.
class DropInBackend : public Backend {
public:
    // A function-local static, loaded once per process and shared by every drop-in row; tests must
    // close what they open because its devices never reset.
    static VendorLibrary& vendor()
    {
        static VendorLibrary loaded;
        return loaded;
    }
    const DeviceLibrary& library() const override { return vendor().functions(); }
};

// Builds a fake sysfs and dev tree in a temporary directory and points the serial library at it.
// tree_ is declared after directory_, so it is destroyed first while the directory still exists.
class KernelBackend : public Backend {
public:
    KernelBackend()
    {
        tree_ = std::make_unique<FakeSerialTree>(directory_.path().toStdString());
        tree_->addDevice(0, "FT232R USB UART", std::string("A1"));
        tree_->addDevice(kLampTty, "Pavo-Trine", std::string(kLampSerial));
        SetLinuxSerialRoots(tree_->sysfsRoot(), tree_->devRoot());
    }
    // Restores the serial library's roots, so nothing keeps reading a tree that is about to be
    // deleted.
    ~KernelBackend() override { ResetLinuxSerialRoots(); }
    const DeviceLibrary& library() const override { return LinuxSerialLibrary(); }
    void lampAnswersVersion() override
    {
        // Reads the 5 bytes of "VER\r\n" as they arrive at the lamp's side of the pseudo-terminal.
        const std::string line = tree_->readFromDevice(kLampTty, 5, kDeviceWaitLimit_ms);
        const termios settings = tree_->lineSettings(kLampTty);
        // Checks what the library put on the port: 115200 out, 8 bits, 2 stop bits and no parity.
        // If any differ, the lamp stays silent and the queue check of 6 fails.
        const bool lampLine = cfgetospeed(&settings) == B115200 && (settings.c_cflag & CSIZE) == CS8 &&
                              (settings.c_cflag & CSTOPB) && !(settings.c_cflag & PARENB);
        if (line == "VER\r\n" && lampLine) {
            tree_->sendFromDevice(kLampTty, "V1.0\r\n");
            // Waits until all 6 reply bytes are pending on the library's side, so GetQueueStatus
            // does not race the reply.
            tree_->waitUntilPending(kLampTty, 6, kDeviceWaitLimit_ms);
        }
    }
    bool attachChip(const std::string& description, const std::string& serial, int ports) override
    {
        // The chip's first port is added with the description and serial, and further ports are
        // added as ports of that first tty. After the first failure, nothing more is added.
        constexpr int kFirstChipTty = kLampTty + 1;
        bool made = tree_->addDevice(kFirstChipTty, description, serial);
        for (int port = 1; port < ports; ++port)
            made = made && tree_->addPort(kFirstChipTty + port, kFirstChipTty);
        return made;
    }
    bool canUnplug() const override { return true; }
    void unplugLamp() override { tree_->unplug(kLampTty); }
    int openHandles() const override { return int(LinuxSerialOpenPortCount()); }

private:
    QTemporaryDir directory_;
    std::unique_ptr<FakeSerialTree> tree_;
};

// Any name other than the two checked builds the kernel backend.
std::unique_ptr<Backend> MakeBackend(const QString& name)
{
    if (name == "simulated")
        return std::make_unique<SimulatedBackend>();
    if (name == "drop-in")
        return std::make_unique<DropInBackend>();
    return std::make_unique<KernelBackend>();
}

// One row per library; init() builds the library that the row names.
void AddBackendColumns()
{
    // Row tags are the bare library names, which init reads back.
    QTest::addColumn<QString>("backend");
    for (const char* backend : {"simulated", "drop-in", "kernel"})
        QTest::newRow(backend) << QString(backend);
}

// Listing by index takes the index in the pointer argument; going through intptr_t keeps -1 as -1
// in the pointer's width.
void* Index(int32_t index)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(index));
}

}  // namespace

class DeviceContractTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Backend> backend;
    // Points into backend and is valid only between init and cleanup.
    const DeviceLibrary* lib = nullptr;

    FT_HANDLE openLamp();

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void countsAndListsByIndex_data() { AddBackendColumns(); }
    void countsAndListsByIndex();
    void portsOfAChipAreNamedAlike_data();
    void portsOfAChipAreNamedAlike();
    void indexBeyondTheCountIsNotFound_data() { AddBackendColumns(); }
    void indexBeyondTheCountIsNotFound();
    void opensOnlyTheExactSerialNumber_data();
    void opensOnlyTheExactSerialNumber();
    void openHoldsTheDeviceUntilClosed_data() { AddBackendColumns(); }
    void openHoldsTheDeviceUntilClosed();
    void textExchangeWithTheLamp_data() { AddBackendColumns(); }
    void textExchangeWithTheLamp();
    void readWithNothingArrivedReturnsNothing_data() { AddBackendColumns(); }
    void readWithNothingArrivedReturnsNothing();
    void closedOrForeignHandleIsInvalid_data() { AddBackendColumns(); }
    void closedOrForeignHandleIsInvalid();
    void unpluggedLampReportsIoErrors_data() { AddBackendColumns(); }
    void unpluggedLampReportsIoErrors();
};

void DeviceContractTest::initTestCase()
{
    // Read by the drop-in library at its first call.
    qputenv("QUORVEL_SIM_DEVICES", "other:FT232R USB UART:A1;text:Pavo-Trine:SIM0001");
    // On failure, the loader's diagnostic text becomes the failure message.
    QVERIFY2(DropInBackend::vendor().load({kSimLibrary}), DropInBackend::vendor().diagnostic().c_str());
}

void DeviceContractTest::init()
{
    // Tags look like "simulated" or "kernel: four ports"; the part before the first ':' names the
    // library, so every data function must start its tags with it.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).section(':', 0, 0);
    backend = MakeBackend(name);
    lib = &backend->library();
}

void DeviceContractTest::cleanup()
{
    // -1 means the library cannot tell, which is the drop-in case, so no check is made. A test
    // that leaves a handle open fails here.
    if (backend && backend->openHandles() >= 0)
        QCOMPARE(backend->openHandles(), 0);
    // Destroys the backend, which for the kernel restores the serial library's roots.
    backend.reset();
    lib = nullptr;
}

FT_HANDLE DeviceContractTest::openLamp()
{
    // Returns null on any failure, so callers can check with QVERIFY.
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = lib->FT_OpenEx(const_cast<char*>(kLampSerial), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    return status == FT_OK ? handle : nullptr;
}

void DeviceContractTest::countsAndListsByIndex()
{
    uint32_t count = 0;
    QCOMPARE(lib->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 2u);

    const char* descriptions[] = {"FT232R USB UART", "Pavo-Trine"};
    const char* serials[] = {"A1", kLampSerial};
    for (int32_t i = 0; i < 2; ++i) {
        char text[kListText_bytes];
        QCOMPARE(lib->FT_ListDevices(Index(i), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
        QCOMPARE(QByteArray(text), QByteArray(descriptions[i]));
        QCOMPARE(lib->FT_ListDevices(Index(i), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
        QCOMPARE(QByteArray(text), QByteArray(serials[i]));
    }
}

// The vendor library names each port of a chip with several ports by the
// chip's description and serial number with the port's letter; every library
// must, or they would disagree about which device is the lamp ("Pavo-Trine A"
// is none).
void DeviceContractTest::portsOfAChipAreNamedAlike_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QStringList>("serials");
    // The drop-in is left out because its devices are fixed by its environment and attachChip
    // returns false.
    for (const char* backend : {"simulated", "kernel"}) {
        const QString name = backend;
        QTest::newRow(qPrintable(name + ": one port")) << 1 << QStringList{"Pavo-Trine"} << QStringList{"FT4ABC12"};
        QTest::newRow(qPrintable(name + ": two ports"))
            << 2 << QStringList{"Pavo-Trine A", "Pavo-Trine B"} << QStringList{"FT4ABC12A", "FT4ABC12B"};
        QTest::newRow(qPrintable(name + ": four ports"))
            << 4 << QStringList{"Pavo-Trine A", "Pavo-Trine B", "Pavo-Trine C", "Pavo-Trine D"}
            << QStringList{"FT4ABC12A", "FT4ABC12B", "FT4ABC12C", "FT4ABC12D"};
    }
}

void DeviceContractTest::portsOfAChipAreNamedAlike()
{
    QFETCH(int, ports);
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, serials);
    QVERIFY(backend->attachChip("Pavo-Trine", "FT4ABC12", ports));
    uint32_t count = 0;
    QCOMPARE(lib->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // The chip's ports come after the two devices. For example, four ports give a count of 6, and
    // the loop lists indexes 2 to 5.
    QCOMPARE(count, uint32_t(2 + ports));
    QStringList listedDescriptions, listedSerials;
    for (int32_t i = 2; i < int32_t(count); ++i) {
        // One extra zeroed byte keeps the text terminated even if a library fills all
        // kListText_bytes without a zero.
        char text[kListText_bytes + 1] = {};
        QCOMPARE(lib->FT_ListDevices(Index(i), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
        listedDescriptions << QString::fromLatin1(text);
        QCOMPARE(lib->FT_ListDevices(Index(i), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
        listedSerials << QString::fromLatin1(text);
    }
    QCOMPARE(listedDescriptions, descriptions);
    QCOMPARE(listedSerials, serials);
    // Each port opens by its own serial number; the chip's bare one opens none.
    for (const QString& serial : serials) {
        FT_HANDLE handle = nullptr;
        QCOMPARE(lib->FT_OpenEx(serial.toLatin1().data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
        QCOMPARE(lib->FT_Close(handle), FT_OK);
    }
    // A one-port chip's serial is the bare one, which opened above, so the bare-serial check only
    // applies to chips with several ports.
    if (ports > 1) {
        FT_HANDLE handle = nullptr;
        QCOMPARE(lib->FT_OpenEx(const_cast<char*>("FT4ABC12"), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_DEVICE_NOT_FOUND);
    }
}

void DeviceContractTest::indexBeyondTheCountIsNotFound()
{
    char text[kListText_bytes];
    // 2 is the first index past the two devices; 1000 is far past them, and -1 is below 0.
    for (const int32_t index : {2, 1000, -1}) {
        QCOMPARE(lib->FT_ListDevices(Index(index), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
                 FT_DEVICE_NOT_FOUND);
        QCOMPARE(lib->FT_ListDevices(Index(index), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
                 FT_DEVICE_NOT_FOUND);
    }
}

void DeviceContractTest::opensOnlyTheExactSerialNumber_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<uint32_t>("status");
    const std::pair<const char*, const char*> cases[] = {
        {"exact", kLampSerial}, {"prefix", "SIM000"}, {"longer", "SIM00011"}, {"other case", "sim0001"}, {"empty", ""}};
    for (const char* backend : {"simulated", "drop-in", "kernel"})
        for (const auto& [name, serial] : cases)
            QTest::addRow("%s: %s", backend, name)
                << QString(backend) << QByteArray(serial) << (std::strcmp(name, "exact") == 0 ? FT_OK : FT_DEVICE_NOT_FOUND);
}

void DeviceContractTest::opensOnlyTheExactSerialNumber()
{
    QFETCH(QByteArray, serial);
    QFETCH(uint32_t, status);
    FT_HANDLE handle = nullptr;
    QCOMPARE(lib->FT_OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle), status);
    if (status == FT_OK) {
        QVERIFY(handle != nullptr);
        QCOMPARE(lib->FT_Close(handle), FT_OK);
    }
}

void DeviceContractTest::openHoldsTheDeviceUntilClosed()
{
    const FT_HANDLE first = openLamp();
    QVERIFY(first != nullptr);
    FT_HANDLE second = nullptr;
    // A second open of a held device may fail with any status; after the close, the same serial
    // must open again.
    QVERIFY(lib->FT_OpenEx(const_cast<char*>(kLampSerial), FT_OPEN_BY_SERIAL_NUMBER, &second) != FT_OK);
    QCOMPARE(lib->FT_Close(first), FT_OK);

    const FT_HANDLE again = openLamp();
    QVERIFY(again != nullptr);
    QCOMPARE(lib->FT_Close(again), FT_OK);
}

void DeviceContractTest::textExchangeWithTheLamp()
{
    const FT_HANDLE handle = openLamp();
    QVERIFY(handle != nullptr);
    // The lamp answers only at 115200 baud 8N2, so all three settings must be applied before the
    // write.
    QCOMPARE(lib->FT_SetBaudRate(handle, 115200), FT_OK);
    QCOMPARE(lib->FT_SetTimeouts(handle, 100, 100), FT_OK);
    QCOMPARE(lib->FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);

    char line[] = "VER\r\n";
    uint32_t written = 0;
    QCOMPARE(lib->FT_Write(handle, line, 5, &written), FT_OK);
    QCOMPARE(written, 5u);
    // The default does nothing; the kernel backend plays the lamp here.
    backend->lampAnswersVersion();

    uint32_t queued = 0;
    QCOMPARE(lib->FT_GetQueueStatus(handle, &queued), FT_OK);
    QCOMPARE(queued, 6u);
    char reply[20];
    uint32_t read = 0;
    QCOMPARE(lib->FT_Read(handle, reply, sizeof reply, &read), FT_OK);
    // Only the bytes the read reports are compared, since the reply is shorter than the buffer.
    QCOMPARE(QByteArray(reply, int(read)), QByteArray("V1.0\r\n"));
    QCOMPARE(lib->FT_Close(handle), FT_OK);
}

void DeviceContractTest::readWithNothingArrivedReturnsNothing()
{
    const FT_HANDLE handle = openLamp();
    QVERIFY(handle != nullptr);
    // Short timeouts bound how long the read waits when nothing is queued.
    QCOMPARE(lib->FT_SetTimeouts(handle, 10, 10), FT_OK);
    char reply[20];
    // 99 is set first, so a library that left the count unwritten would fail the check.
    uint32_t read = 99;
    QCOMPARE(lib->FT_Read(handle, reply, sizeof reply, &read), FT_OK);
    QCOMPARE(read, 0u);
    uint32_t queued = 99;
    QCOMPARE(lib->FT_GetQueueStatus(handle, &queued), FT_OK);
    QCOMPARE(queued, 0u);
    QCOMPARE(lib->FT_Close(handle), FT_OK);
}

void DeviceContractTest::closedOrForeignHandleIsInvalid()
{
    const FT_HANDLE closed = openLamp();
    QVERIFY(closed != nullptr);
    QCOMPARE(lib->FT_Close(closed), FT_OK);

    char buffer[20] = {};
    uint32_t count = 0;
    // Three handles to reject: one already closed, null, and a pointer to a stack buffer that no
    // open returned. Every call must refuse each one, Close included.
    for (const FT_HANDLE handle : {closed, static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(buffer)}) {
        QCOMPARE(lib->FT_Close(handle), FT_INVALID_HANDLE);
        QCOMPARE(lib->FT_SetBaudRate(handle, 9600), FT_INVALID_HANDLE);
        QCOMPARE(lib->FT_SetDataCharacteristics(handle, 8, 2, 0), FT_INVALID_HANDLE);
        QCOMPARE(lib->FT_SetTimeouts(handle, 100, 100), FT_INVALID_HANDLE);
        QCOMPARE(lib->FT_GetQueueStatus(handle, &count), FT_INVALID_HANDLE);
        QCOMPARE(lib->FT_Write(handle, buffer, 2, &count), FT_INVALID_HANDLE);
        QCOMPARE(lib->FT_Read(handle, buffer, 2, &count), FT_INVALID_HANDLE);
    }
}

void DeviceContractTest::unpluggedLampReportsIoErrors()
{
    if (!backend->canUnplug())
        QSKIP("the drop-in library's devices come from its environment and stay attached");
    const FT_HANDLE handle = openLamp();
    QVERIFY(handle != nullptr);
    // The handle stays held after the unplug. Every call on it must report an I/O error except
    // Close, which must still succeed so cleanup finds no handle open.
    backend->unplugLamp();

    char buffer[20] = "VER\r\n";
    uint32_t count = 0;
    QCOMPARE(lib->FT_SetBaudRate(handle, 115200), FT_IO_ERROR);
    QCOMPARE(lib->FT_SetTimeouts(handle, 10, 10), FT_IO_ERROR);
    QCOMPARE(lib->FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_IO_ERROR);
    QCOMPARE(lib->FT_Write(handle, buffer, 5, &count), FT_IO_ERROR);
    QCOMPARE(lib->FT_GetQueueStatus(handle, &count), FT_IO_ERROR);
    QCOMPARE(lib->FT_Read(handle, buffer, sizeof buffer, &count), FT_IO_ERROR);
    QCOMPARE(lib->FT_Close(handle), FT_OK);

    uint32_t devices = 0;
    QCOMPARE(lib->FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // Only the other device is listed now, and the lamp's serial no longer opens.
    QCOMPARE(devices, 1u);
    FT_HANDLE again = nullptr;
    QCOMPARE(lib->FT_OpenEx(const_cast<char*>(kLampSerial), FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_FOUND);
}

QTEST_GUILESS_MAIN(DeviceContractTest)
#include "tst_devicecontract.moc"
