// The USB call layer against the simulated bus: the one library call each
// operation makes, the text buffer rules, results on failure.

#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/simulated/SimulatedBus.h"

#include <QtTest>

#include <algorithm>
#include <cstring>

using namespace D2XXUnit;

namespace {

// One enumerator per wrapper under test. Run turns each into a call with fixed arguments, and
// addOperationRows pairs each with the call text the simulated bus records for it.
enum class Operation {
    Count,
    SerialNo,
    Description,
    Open,
    Close,
    BaudRate,
    DataCharacteristics,
    Timeouts,
    QueueStatus,
    Write,
    Read,
};

// kLampSerial matches the serial init gives the text lamp and is the serial Run opens.
// kOtherSerial matches the other device, so tests can hold a handle without taking the lamp.
const char* kLampSerial = "SIM0001";
const char* kOtherSerial = "A1";

// The line settings the text lamp takes, as the program stores them before
// setting the line.
void StoreTextLampLine()
{
    // The rows expect "FT_SetBaudRate(h1, 115200)" and "FT_SetDataCharacteristics(h1, 8, 2, 0)",
    // and these are the values those calls read. writeAndReadMoveBytesThroughBuffers needs the
    // same settings for the lamp to answer.
    CurrentBaudRate = 115200;
    CurrentWordLength = FT_BITS_8;
    CurrentStopBits = FT_STOP_BITS_2;
    CurrentParity = FT_PARITY_NONE;
}

// Runs one operation with the arguments the rows of this file expect; returns
// its result (a status or a byte count).
int64_t Run(Operation operation)
{
    // The arguments here are the ones the expected call texts spell out: index 1 for the serial
    // and 0 for the description, timeouts 100 and 250, 2 bytes written (the caller fills OutBuffer
    // with FF 45) and 20 bytes read.
    switch (operation) {
    case Operation::Count: return GetFTDeviceCount();
    case Operation::SerialNo: return GetFTDeviceSerialNo(1);
    case Operation::Description: return GetFTDeviceDescription(0);
    case Operation::Open: return Open_USB_Device_By_Serial_Number(kLampSerial);
    case Operation::Close: return CloseFTDevice();
    case Operation::BaudRate: return SetFTDeviceBaudRate();
    case Operation::DataCharacteristics: return SetFTDeviceDataCharacteristics();
    case Operation::Timeouts: return SetFTDeviceTimeouts(100, 250);
    case Operation::QueueStatus: return GetFTDeviceQueueStatus();
    case Operation::Write: return WriteFTDevice(2);
    case Operation::Read: return ReadFTDevice(20);
    }
    // Only reached by a value outside the listed enumerators; -1 gives the function a result after
    // the switch.
    return -1;
}

}  // namespace

// Registers Operation so it can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Operation)

class D2XXUnitTest : public QObject {
    Q_OBJECT

    SimulatedBus bus;
    // init attaches other first and lamp second, so other is listing index 0 and lamp is index 1,
    // as the listing and count tests assume.
    SimulatedBus::DeviceId other = 0;
    SimulatedBus::DeviceId lamp = 0;

    // With withTransfers false, the Write and Read rows are left out because those wrappers return
    // byte counts, not statuses.
    void addOperationRows(bool withTransfers);

private slots:
    void init();
    void cleanup();

    void eachOperationMakesExactlyItsCall_data();
    void eachOperationMakesExactlyItsCall();
    void statusesPassThroughUnchanged_data();
    void statusesPassThroughUnchanged();
    void countComesFromTheLibrary();
    void failedCountLeavesWhatTheLibraryLeft();
    void listedTextBecomesDeviceString_data();
    void listedTextBecomesDeviceString();
    void failedListingKeepsEarlierText_data();
    void failedListingKeepsEarlierText();
    void serialReachesOpenCutAndTerminated_data();
    void serialReachesOpenCutAndTerminated();
    void openWritesHandleAndCloseKeepsIt();
    void writeAndReadMoveBytesThroughBuffers();
    void countsAreZeroWhenTheLibraryFails_data();
    void countsAreZeroWhenTheLibraryFails();
    void transferCountsStayInsideTheBuffers_data();
    void transferCountsStayInsideTheBuffers();
    void resetMakesStateAsAtProgramStart();
};

void D2XXUnitTest::init()
{
    // The bus is emptied of devices, calls and faults first, then the module globals are zeroed,
    // so no row sees a handle or text left by the previous one.
    bus.reset();
    ResetD2XXUnitState();
    // The library must be installed before devices are attached and before any wrapper runs, since
    // every wrapper goes through it.
    QVERIFY(UseDeviceLibrary(bus.asDeviceLibrary()));
    other = bus.attachOther("FT232R USB UART", kOtherSerial);
    lamp = bus.attachTextLamp("Pavo-Trine", kLampSerial);
}

void D2XXUnitTest::cleanup()
{
    // Uninstalls the bus so nothing outside these tests calls into a bus that the next init
    // resets.
    UseDeviceLibrary(NoDeviceLibrary());
}

void D2XXUnitTest::addOperationRows(bool withTransfers)
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("expectedCall");

    // In these texts, h1 is how the bus names the handle from the open of the other device in the
    // test body, and buf stands for the text buffer pointer, which the test body checks
    // separately.
    QTest::newRow("GetFTDeviceCount") << Operation::Count << "FT_ListDevices(&n, NULL, 0x80000000)";
    QTest::newRow("GetFTDeviceSerialNo") << Operation::SerialNo << "FT_ListDevices(1, buf, 0x40000001)";
    QTest::newRow("GetFTDeviceDescription") << Operation::Description << "FT_ListDevices(0, buf, 0x40000002)";
    QTest::newRow("Open_USB_Device_By_Serial_Number") << Operation::Open << "FT_OpenEx(\"SIM0001\", 1)";
    QTest::newRow("CloseFTDevice") << Operation::Close << "FT_Close(h1)";
    QTest::newRow("SetFTDeviceBaudRate") << Operation::BaudRate << "FT_SetBaudRate(h1, 115200)";
    QTest::newRow("SetFTDeviceDataCharacteristics") << Operation::DataCharacteristics
                                                    << "FT_SetDataCharacteristics(h1, 8, 2, 0)";
    QTest::newRow("SetFTDeviceTimeouts") << Operation::Timeouts << "FT_SetTimeouts(h1, 100, 250)";
    QTest::newRow("GetFTDeviceQueueStatus") << Operation::QueueStatus << "FT_GetQueueStatus(h1)";
    if (!withTransfers)
        return;
    // The bytes in brackets are the two OutBuffer bytes the test body sets before Run.
    QTest::newRow("WriteFTDevice") << Operation::Write << "FT_Write(h1, [FF 45], 2)";
    QTest::newRow("ReadFTDevice") << Operation::Read << "FT_Read(h1, 20)";
}

void D2XXUnitTest::eachOperationMakesExactlyItsCall_data()
{
    addOperationRows(true);
}

void D2XXUnitTest::eachOperationMakesExactlyItsCall()
{
    QFETCH(Operation, operation);
    QFETCH(QString, expectedCall);

    // The per-device operations address whatever DeviceHandle holds: h1, a
    // handle on the other device, so that the lamp is still free to be opened.
    QCOMPARE(Open_USB_Device_By_Serial_Number(kOtherSerial), FT_OK);
    // Clearing after the open leaves only the operation's own call; without it calls() would hold
    // two entries and the size check would fail.
    bus.clearCalls();
    StoreTextLampLine();
    // Set on every row because one body serves all rows; only the Write row reads them.
    OutBuffer[0] = 0xFF;
    OutBuffer[1] = 0x45;

    // The result is ignored here; statusesPassThroughUnchanged checks results.
    Run(operation);

    // Exactly one call: a wrapper that made a second library call, such as a status query before a
    // transfer, fails here.
    QCOMPARE(bus.calls().size(), std::size_t(1));
    const SimulatedBus::Call& call = bus.calls().front();
    QCOMPARE(QString::fromStdString(call.text()), expectedCall);
    // The call text cannot show pointers, so this checks that each wrapper hands the library the
    // module's own globals: DeviceCount for the count, DeviceStringBuffer for listing and for the
    // open's serial, OutBuffer and InBuffer for transfers.
    switch (operation) {
    case Operation::Count: QCOMPARE(call.arg1, static_cast<void*>(&DeviceCount)); break;
    case Operation::SerialNo:
    case Operation::Description: QCOMPARE(call.arg2, static_cast<void*>(DeviceStringBuffer)); break;
    case Operation::Open: QCOMPARE(call.arg1, static_cast<void*>(DeviceStringBuffer)); break;
    case Operation::Write: QCOMPARE(call.buffer, static_cast<const void*>(OutBuffer)); break;
    case Operation::Read: QCOMPARE(call.buffer, static_cast<const void*>(InBuffer)); break;
    default: break;
    }
}

void D2XXUnitTest::statusesPassThroughUnchanged_data()
{
    // Write and read hand out a byte count instead: countsAreZeroWhenTheLibraryFails.
    addOperationRows(false);
}

void D2XXUnitTest::statusesPassThroughUnchanged()
{
    QFETCH(Operation, operation);

    // Per-device operations need a handle; the open happens before the fault is armed, so it
    // succeeds.
    QCOMPARE(Open_USB_Device_By_Serial_Number(kOtherSerial), FT_OK);
    // A status the contract does not name must reach the caller too.
    constexpr FT_STATUS kUnnamedStatus = 77;
    // 77 is not one of the named statuses, so a wrapper that mapped statuses onto a known set
    // would change it. Both runs must return exactly the status the library returned.
    bus.failCallAt(0, kUnnamedStatus);
    QCOMPARE(Run(operation), int64_t(kUnnamedStatus));
    bus.failCallAt(0, FT_INSUFFICIENT_RESOURCES);
    QCOMPARE(Run(operation), int64_t(FT_INSUFFICIENT_RESOURCES));
}

void D2XXUnitTest::countComesFromTheLibrary()
{
    // A third device gives 3. Detaching one gives 2, so the count is asked of the library each
    // time and not kept from an earlier call.
    bus.attachBinaryLamp("TTL232R", "FT0003");
    QCOMPARE(GetFTDeviceCount(), FT_OK);
    QCOMPARE(DeviceCount, 3u);
    bus.detach(other);
    QCOMPARE(GetFTDeviceCount(), FT_OK);
    QCOMPARE(DeviceCount, 2u);
}

void D2XXUnitTest::failedCountLeavesWhatTheLibraryLeft()
{
    QCOMPARE(GetFTDeviceCount(), FT_OK);
    // With no count given, the failing library leaves the count alone, so DeviceCount keeps the 2
    // from the first call. With 7, the library writes 7 before failing, and the wrapper passes
    // that through unchanged rather than zeroing it.
    bus.failCount(FT_IO_ERROR, std::nullopt, 1);
    QCOMPARE(GetFTDeviceCount(), FT_IO_ERROR);
    QCOMPARE(DeviceCount, 2u);
    bus.failCount(FT_IO_ERROR, 7u, 1);
    QCOMPARE(GetFTDeviceCount(), FT_IO_ERROR);
    QCOMPARE(DeviceCount, 7u);
}

void D2XXUnitTest::listedTextBecomesDeviceString_data()
{
    QTest::addColumn<bool>("serialNumber");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // The rows show the cut. Texts of up to 49 characters pass whole, while 50, 64 and 100
    // characters all come out as their first 49. For example, 49 a's plus Z gives 49 a's.
    const QByteArray fortyNine(49, 'a');
    const QByteArray sixtyFour = QByteArray(49, 'b') + QByteArray(15, 'c');
    // The length is given explicitly, and the row expects these bytes back unchanged, so the
    // wrapper does no character conversion.
    const QByteArray raw8Bit("L\xFC" "ckenlampe \x80\xFF", 14);
    for (const bool serial : {false, true}) {
        const char* what = serial ? "serial" : "description";
        QTest::addRow("%s: short", what) << serial << QByteArray("Pavo-Trine") << QByteArray("Pavo-Trine");
        QTest::addRow("%s: 49 characters", what) << serial << fortyNine << fortyNine;
        QTest::addRow("%s: 50 characters cut", what) << serial << (fortyNine + "Z") << fortyNine;
        QTest::addRow("%s: 64 bytes, no zero", what) << serial << sixtyFour << sixtyFour.left(49);
        QTest::addRow("%s: longer than the library writes", what) << serial << QByteArray(100, 'd')
                                                                  << QByteArray(49, 'd');
        QTest::addRow("%s: raw 8-bit bytes", what) << serial << raw8Bit << raw8Bit;
        QTest::addRow("%s: empty", what) << serial << QByteArray() << QByteArray();
    }
}

void D2XXUnitTest::listedTextBecomesDeviceString()
{
    QFETCH(bool, serialNumber);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);

    // init's two devices are replaced by a single device whose description or serial is the row's
    // text, so index 0 lists that text.
    bus.reset();
    UseDeviceLibrary(bus.asDeviceLibrary());
    const std::string bytes = text.toStdString();
    // Only the field under test carries the row's text; the other field keeps an ordinary value.
    bus.attachOther(serialNumber ? "FT232R USB UART" : bytes, serialNumber ? bytes : "A1");
    // Bytes past what the library may write must stay as they were: the buffer
    // has to hold the longest text the library writes.
    std::memset(DeviceStringBuffer, 0xAA, sizeof DeviceStringBuffer);
    // A wrapper that appended to the old text, or kept it, would show "earlier" in the result.
    DeviceString = "earlier";

    const uint32_t status = serialNumber ? GetFTDeviceSerialNo(0) : GetFTDeviceDescription(0);

    QCOMPARE(status, FT_OK);
    QCOMPARE(QByteArray::fromStdString(DeviceString), expected);
    // Whatever the library writes, DeviceString never holds more than kDeviceStringMax_chars
    // characters.
    QVERIFY(DeviceString.size() <= kDeviceStringMax_chars);
    for (std::size_t i = kListText_bytes; i < sizeof DeviceStringBuffer; ++i)
        QCOMPARE(static_cast<unsigned char>(DeviceStringBuffer[i]), 0xAA);
}

void D2XXUnitTest::failedListingKeepsEarlierText_data()
{
    QTest::addColumn<bool>("serialNumber");
    QTest::addColumn<QString>("failure");
    for (const bool serial : {false, true}) {
        const char* what = serial ? "serial" : "description";
        QTest::addRow("%s: device cannot be read", what) << serial << "device fault";
        // A library may have written part of a text before it failed.
        QTest::addRow("%s: fails after writing", what) << serial << "fails after writing";
        QTest::addRow("%s: beyond the count", what) << serial << "beyond the count";
    }
}

void D2XXUnitTest::failedListingKeepsEarlierText()
{
    QFETCH(bool, serialNumber);
    QFETCH(QString, failure);

    // Sets the earlier text, the other device's description, that each failing listing below must
    // leave in place.
    QCOMPARE(GetFTDeviceDescription(0), FT_OK);
    QCOMPARE(QString::fromStdString(DeviceString), QString("FT232R USB UART"));

    // Index 1 is the lamp. The two fault rows fail with FT_IO_ERROR; the third row moves the index
    // past the end.
    int32_t index = 1;
    uint32_t expected = FT_IO_ERROR;
    if (failure == "device fault") {
        // Only the field being listed fails on the lamp, so the other field would still read and
        // cannot mask the fault.
        bus.faults(lamp).descriptionReadFails = !serialNumber;
        bus.faults(lamp).serialReadFails = serialNumber;
    } else if (failure == "fails after writing") {
        // The library writes "half-writ" into the buffer and then returns FT_IO_ERROR, so copying
        // the buffer after a failure would change DeviceString.
        SimulatedBus::FaultRule rule;
        rule.function = "FT_ListDevices";
        rule.status = FT_IO_ERROR;
        rule.leavesText = "half-writ";
        bus.addFault(rule);
    } else {
        // Index 2 is one past the two devices, and the library reports it as not found rather than
        // as an I/O error.
        index = 2;
        expected = FT_DEVICE_NOT_FOUND;
    }
    QCOMPARE(serialNumber ? GetFTDeviceSerialNo(index) : GetFTDeviceDescription(index), expected);
    QCOMPARE(QString::fromStdString(DeviceString), QString("FT232R USB UART"));
}

void D2XXUnitTest::serialReachesOpenCutAndTerminated_data()
{
    QTest::addColumn<QByteArray>("earlierSerial");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("expectedText");

    const QByteArray fortyNine(49, 's');
    QTest::newRow("ordinary") << QByteArray() << QByteArray("SIM0001") << QByteArray("SIM0001");
    QTest::newRow("49 characters") << QByteArray() << fortyNine << fortyNine;
    QTest::newRow("50 characters cut") << QByteArray() << (fortyNine + "X") << fortyNine;
    QTest::newRow("80 characters cut") << QByteArray() << QByteArray(80, 't') << QByteArray(49, 't');
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    // A 60-character earlier serial fills the buffer to its 49-character cut. The next, shorter
    // serial must end at its own length and not show that serial's tail.
    QTest::newRow("empty after a long one") << QByteArray(60, 'u') << QByteArray() << QByteArray();
    QTest::newRow("short after a long one") << QByteArray(60, 'u') << QByteArray("A1") << QByteArray("A1");
}

void D2XXUnitTest::serialReachesOpenCutAndTerminated()
{
    QFETCH(QByteArray, earlierSerial);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, expectedText);

    // No device has the earlier serial; only what the open leaves in DeviceStringBuffer matters,
    // so its status is ignored.
    if (!earlierSerial.isEmpty())
        Open_USB_Device_By_Serial_Number(earlierSerial.toStdString());
    bus.clearCalls();

    const uint32_t status = Open_USB_Device_By_Serial_Number(serial.toStdString());

    // The buffer holds the cut serial with a zero right after it. For example, 80 t's leave 49
    // t's, then '\0' at position 49.
    QCOMPARE(QByteArray(DeviceStringBuffer), expectedText);
    QCOMPARE(DeviceStringBuffer[expectedText.size()], '\0');
    if (serial.isEmpty()) {
        // An empty serial number names no device: the library is never asked.
        QCOMPARE(status, FT_DEVICE_NOT_FOUND);
        QVERIFY(bus.calls().empty());
        return;
    }
    // The library receives the cut text, not the full serial, and is asked to open by serial
    // number.
    QCOMPARE(bus.calls().size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(bus.calls().front().openText), expectedText);
    QCOMPARE(bus.calls().front().flags, FT_OPEN_BY_SERIAL_NUMBER);
}

void D2XXUnitTest::openWritesHandleAndCloseKeepsIt()
{
    // init's reset leaves DeviceHandle null.
    QVERIFY(DeviceHandle == nullptr);
    QCOMPARE(Open_USB_Device_By_Serial_Number(kLampSerial), FT_OK);
    // The bus records the handle it handed out on the open call, the last one made.
    const FT_HANDLE opened = bus.calls().back().handle;
    QVERIFY(opened != nullptr);
    QCOMPARE(DeviceHandle, opened);
    QVERIFY(bus.isOpen(lamp));

    QCOMPARE(CloseFTDevice(), FT_OK);
    // Closing leaves DeviceHandle holding the closed handle; only the bus side changes.
    QCOMPARE(DeviceHandle, opened);
    QVERIFY(!bus.isOpen(lamp));

    // A failed open leaves the handle as the library left it; this library leaves it alone.
    QCOMPARE(Open_USB_Device_By_Serial_Number("NO-SUCH-DEVICE"), FT_DEVICE_NOT_FOUND);
    QCOMPARE(DeviceHandle, opened);
}

void D2XXUnitTest::writeAndReadMoveBytesThroughBuffers()
{
    QCOMPARE(Open_USB_Device_By_Serial_Number(kLampSerial), FT_OK);
    // The line settings are stored and then applied, because the lamp answers only on its line,
    // which is checked at the end.
    StoreTextLampLine();
    QCOMPARE(SetFTDeviceBaudRate(), FT_OK);
    QCOMPARE(SetFTDeviceDataCharacteristics(), FT_OK);
    std::memcpy(OutBuffer, "VER\r\n", 5);

    // WriteFTDevice returns the byte count written, 5 for "VER\r\n".
    QCOMPARE(WriteFTDevice(5), 5);
    QCOMPARE(GetFTDeviceQueueStatus(), FT_OK);
    // The 6 queued bytes are the lamp's reply "V1.0\r\n".
    QCOMPARE(QueueBytes, 6u);
    // 20 bytes are asked for and 6 are returned: the read returns what has arrived, not what was
    // asked.
    QCOMPARE(ReadFTDevice(20), 6);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(InBuffer), 6), QByteArray("V1.0\r\n"));
    QCOMPARE(CloseFTDevice(), FT_OK);

    // The lamp received exactly one write, with the bytes and the line settings in force when they
    // were sent.
    QCOMPARE(bus.device(lamp).received.size(), std::size_t(1));
    QCOMPARE(bus.device(lamp).received.front().bytes, (std::vector<uint8_t>{'V', 'E', 'R', '\r', '\n'}));
    QVERIFY(bus.device(lamp).received.front().line == SimulatedBus::lampLine(115200));
}

void D2XXUnitTest::countsAreZeroWhenTheLibraryFails_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("fault");
    for (const bool write : {true, false}) {
        const char* what = write ? "write" : "read";
        QTest::addRow("%s: fails with a count stored", what) << write << "count stored";
        QTest::addRow("%s: device fault", what) << write << "device fault";
        QTest::addRow("%s: device gone", what) << write << "device gone";
        QTest::addRow("%s: handle closed", what) << write << "handle closed";
    }
}

void D2XXUnitTest::countsAreZeroWhenTheLibraryFails()
{
    QFETCH(bool, write);
    QFETCH(QString, fault);

    QCOMPARE(Open_USB_Device_By_Serial_Number(kLampSerial), FT_OK);
    // Bytes are waiting, so a read that returns 0 does so because the call failed, not because
    // nothing had arrived.
    bus.deviceSends(lamp, "waiting bytes");
    if (fault == "count stored") {
        SimulatedBus::FaultRule rule;
        rule.function = write ? "FT_Write" : "FT_Read";
        rule.status = FT_IO_ERROR;
        // The library stores 7 in its count and still fails; the wrapper must return 0, not the
        // stored count.
        rule.reportedCount = 7;
        bus.addFault(rule);
    } else if (fault == "device fault") {
        bus.faults(lamp).writeFails = write;
        bus.faults(lamp).readFails = !write;
    } else if (fault == "device gone") {
        bus.detach(lamp);
    } else {
        // DeviceHandle still holds the closed handle, so the transfer goes to a handle the bus has
        // closed.
        CloseFTDevice();
    }

    QCOMPARE(write ? WriteFTDevice(9) : ReadFTDevice(20), 0);
    // Checks that the library call was really made and failed, so the 0 comes from the failure
    // path.
    QVERIFY(bus.calls().back().status != FT_OK);
}

void D2XXUnitTest::transferCountsStayInsideTheBuffers_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<uint32_t>("handedOver");
    // Negative and zero counts hand over 0 bytes. Counts above the 32768-byte buffers are cut to
    // 32768, so 40000 hands over 32768.
    QTest::newRow("negative") << -1 << 0u;
    QTest::newRow("zero") << 0 << 0u;
    QTest::newRow("whole buffer") << 32768 << 32768u;
    QTest::newRow("beyond the buffer") << 40000 << 32768u;
}

void D2XXUnitTest::transferCountsStayInsideTheBuffers()
{
    QFETCH(int, n);
    QFETCH(uint32_t, handedOver);

    QCOMPARE(Open_USB_Device_By_Serial_Number(kOtherSerial), FT_OK);
    bus.clearCalls();
    // Its call takes index 0 after the clear, so the write and read sit at indexes 1 and 2.
    SetFTDeviceTimeouts(0, 0);
    WriteFTDevice(n);
    ReadFTDevice(n);

    QCOMPARE(bus.calls().at(1).function, std::string("FT_Write"));
    QCOMPARE(bus.calls().at(1).requested, handedOver);
    QCOMPARE(bus.calls().at(2).function, std::string("FT_Read"));
    QCOMPARE(bus.calls().at(2).requested, handedOver);
}

void D2XXUnitTest::resetMakesStateAsAtProgramStart()
{
    // Every piece of module state is given a value other than zero, including bytes deep in each
    // buffer, so the reset below must clear all of it.
    QCOMPARE(Open_USB_Device_By_Serial_Number(kLampSerial), FT_OK);
    GetFTDeviceCount();
    GetFTDeviceDescription(1);
    CurrentBaudRate = 9600;
    CurrentWordLength = 8;
    CurrentStopBits = 2;
    CurrentParity = 1;
    QueueBytes = 3;
    InBuffer[32767] = 1;
    OutBuffer[100] = 1;
    DeviceStringBuffer[200] = 'x';
    // Frees the lamp on the bus; DeviceHandle stays non-null, so the reset must null it.
    CloseFTDevice();

    ResetD2XXUnitState();

    QVERIFY(DeviceHandle == nullptr);
    QCOMPARE(CurrentBaudRate, 0u);
    QCOMPARE(int(CurrentWordLength), 0);
    QCOMPARE(int(CurrentStopBits), 0);
    QCOMPARE(int(CurrentParity), 0);
    QCOMPARE(QueueBytes, 0u);
    QCOMPARE(DeviceCount, 0u);
    QVERIFY(DeviceString.empty());
    // Checks every byte of a buffer, not just the ones set above.
    const auto allZero = [](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
    };
    QVERIFY(allZero(InBuffer, sizeof InBuffer));
    QVERIFY(allZero(OutBuffer, sizeof OutBuffer));
    QVERIFY(allZero(DeviceStringBuffer, sizeof DeviceStringBuffer));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(D2XXUnitTest)
#include "tst_d2xxunit.moc"
