// The simulated bus itself: what its lamps accept and answer at which line
// settings, its listing, exclusive opens, unplugging, the virtual clock, the
// fault rules and the call record that the lamp tests build on.

#include "lamp/simulated/SimulatedBus.h"

#include <QtTest>

// Registers the line settings with Qt's meta-type system, so the data-driven tests can store a
// LineSettings value in a QTest column and read it back with QFETCH.
Q_DECLARE_METATYPE(SimulatedBus::LineSettings)

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the raw bytes into the vector form that the bus uses in its device records, so a test can
// compare a record's bytes with a literal string.
Bytes ToBytes(const QByteArray& text)
{
    return Bytes(text.begin(), text.end());
}

// Wraps one handle on the shared bus so that each test can open, write, read and close in one
// call. The handle stays null until an open succeeds. The status of a write, read or queue query
// is dropped, and only the count comes back. A Port holds a reference, so it must not outlive the
// bus.
struct Port {
    SimulatedBus& bus;
    FT_HANDLE handle = nullptr;

    FT_STATUS open(const std::string& serial)
    {
        // The bus takes a non-const char pointer, as the D2XX call it mirrors does. The string
        // only has to last for the duration of the call.
        return bus.openEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    }
    // Opens the device and sets its line, as a lamp protocol starts.
    FT_STATUS openAt(const std::string& serial, const SimulatedBus::LineSettings& line)
    {
        // The line is set only after a successful open, and only the open's status is returned. A
        // refused baud rate or data setting is not reported here; it shows up only in what the
        // lamp answers.
        const FT_STATUS status = open(serial);
        if (status == FT_OK) {
            bus.setBaudRate(handle, line.baud_bd);
            bus.setDataCharacteristics(handle, line.wordLength, line.stopBits, line.parity);
        }
        return status;
    }
    uint32_t write(const QByteArray& bytes)
    {
        uint32_t written = 0;
        // The bus reports how many bytes it took, which can be fewer than were offered. Under a
        // short-write fault, a 9-byte write returns 3.
        bus.write(handle, const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &written);
        return written;
    }
    QByteArray read(uint32_t count)
    {
        // Reads into a zero-filled buffer and then cuts it to the bytes actually received. A read
        // that gets nothing therefore equals an empty QByteArray, which is what the tests compare
        // against.
        QByteArray bytes(static_cast<int>(count), '\0');
        uint32_t got = 0;
        bus.read(handle, bytes.data(), count, &got);
        return bytes.left(static_cast<int>(got));
    }
    uint32_t queued()
    {
        // Starts at zero, so a query that fails counts as nothing waiting.
        uint32_t waiting = 0;
        bus.getQueueStatus(handle, &waiting);
        return waiting;
    }
    FT_STATUS close() { return bus.close(handle); }
};

// Takes the fields in the order baud, word length, stop bits, parity. The numbers follow the D2XX
// codes: stop bits 0 means one and 2 means two, and parity 0 means none and 2 means even.
SimulatedBus::LineSettings Line(uint32_t baud_bd, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    return SimulatedBus::LineSettings{baud_bd, wordLength, stopBits, parity};
}

// A lamp's own line, lampBaud_bd 8N2, which it accepts, and lines that differ
// from it in one setting each, which it must not.
void AddLineRows(uint32_t lampBaud_bd, uint32_t otherBaud_bd)
{
    QTest::addColumn<SimulatedBus::LineSettings>("line");
    QTest::addColumn<bool>("accepted");
    // The only accepted row. Each row below changes exactly one field of it: the speed, the stop
    // bits, the word length or the parity.
    QTest::addRow("%u 8N2", lampBaud_bd) << Line(lampBaud_bd, 8, 2, 0) << true;
    QTest::addRow("%u 8N2", otherBaud_bd) << Line(otherBaud_bd, 8, 2, 0) << false;
    QTest::addRow("%u 8N1", lampBaud_bd) << Line(lampBaud_bd, 8, 0, 0) << false;
    QTest::addRow("%u 7N2", lampBaud_bd) << Line(lampBaud_bd, 7, 2, 0) << false;
    QTest::addRow("%u 8E2", lampBaud_bd) << Line(lampBaud_bd, 8, 2, 2) << false;
}

}  // namespace

// Every test slot shares one bus. Qt calls init before each test function and before each data
// row, so every case starts from a reset bus.
class SimulatedBusTest : public QObject {
    Q_OBJECT

    SimulatedBus bus;

private slots:
    void init() { bus.reset(); }

    void textLampTakesLinesOnlyAtItsSettings_data();
    void textLampTakesLinesOnlyAtItsSettings();
    void textLampAnswersOnlyWellFormedLines_data();
    void textLampAnswersOnlyWellFormedLines();
    void binaryLampTakesCommandsOnlyAtItsSettings_data();
    void binaryLampTakesCommandsOnlyAtItsSettings();
    void otherDeviceIgnoresEverything();
    void deviceSendsItsNoiseOnEveryOpen();
    void shortWriteLeavesATextLampAFragment();
    void listsInAttachOrderAndReattachGoesLast();
    void opensOnlyAFreeDeviceByExactSerial();
    void unpluggedDeviceFailsUntilClosed();
    void readWaitsOnTheVirtualClockOnly();
    void faultRulesMatchCountAndSkip();
    void closeThatFailsStillReleases();
    void callRecordOfATextExchange();
    void colourListenerAndConsoleLine();
    void namesEveryColourAsTheProgramsDo_data();
    void namesEveryColourAsTheProgramsDo();
    void withoutRecordsLongRunsKeepNothing();
};

void SimulatedBusTest::textLampTakesLinesOnlyAtItsSettings_data()
{
    // The text lamp runs at 115200 8N2; 9600 is the row with the wrong speed.
    AddLineRows(115200, 9600);
}

void SimulatedBusTest::textLampTakesLinesOnlyAtItsSettings()
{
    QFETCH(SimulatedBus::LineSettings, line);
    QFETCH(bool, accepted);

    const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    Port port{bus};
    // The open and every write succeed at any line setting. Only the replies and the shown colour
    // depend on whether the line matches.
    QCOMPARE(port.openAt("SIM0001", line), FT_OK);
    QCOMPARE(port.write("VER\r\n"), 5u);
    QCOMPARE(port.read(20), accepted ? QByteArray("V1.0\r\n") : QByteArray());
    QCOMPARE(port.write("C280B35\r\n"), 9u);
    QCOMPARE(port.read(20), accepted ? QByteArray("OK\r\n") : QByteArray());
    port.close();

    // Writes are recorded whether or not the lamp took them, and each record carries the line
    // settings in force when it was written.
    const SimulatedBus::Device& device = bus.device(lamp);
    QCOMPARE(device.received.size(), std::size_t(2));
    QCOMPARE(device.received[1].bytes, ToBytes("C280B35\r\n"));
    QVERIFY(device.received[1].line == line);
    QCOMPARE(device.shown.has_value(), accepted);
    if (accepted) {
        // The command is C followed by RR GG BB in hex, so C280B35 gives red 0x28, green 0x0B and
        // blue 0x35. That is indigo, code 12 in the colour table further down.
        QCOMPARE(device.shown->code, 12);
        QCOMPARE(int(device.shown->red), 0x28);
        QCOMPARE(int(device.shown->green), 0x0B);
        QCOMPARE(int(device.shown->blue), 0x35);
    }
}

void SimulatedBusTest::textLampAnswersOnlyWellFormedLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("shownCode");  // -1: nothing shown

    QTest::newRow("version") << QByteArray("VER\r\n") << QByteArray("V1.0\r\n") << -1;
    // FF5800 is orange, which is code 5.
    QTest::newRow("colour") << QByteArray("CFF5800\r\n") << QByteArray("OK\r\n") << 5;
    // A colour that is not in the table is still answered with OK, and it is shown with code 0.
    QTest::newRow("colour outside the table") << QByteArray("C123456\r\n") << QByteArray("OK\r\n") << 0;
    // Both lines are answered in order, and the last one decides the colour: 000000 is code 11.
    QTest::newRow("two lines in one write") << QByteArray("VER\r\nC000000\r\n") << QByteArray("V1.0\r\nOK\r\n")
                                            << 11;
    // These lines are refused silently: hex must be upper case, the line must end in CR LF, and
    // the colour must have exactly six digits.
    QTest::newRow("lower-case hex") << QByteArray("Cff5800\r\n") << QByteArray() << -1;
    QTest::newRow("no CR") << QByteArray("CFF5800\n") << QByteArray() << -1;
    QTest::newRow("no line end") << QByteArray("CFF5800") << QByteArray() << -1;
    QTest::newRow("five digits") << QByteArray("CFF580\r\n") << QByteArray() << -1;
    QTest::newRow("unknown command") << QByteArray("HELLO\r\n") << QByteArray() << -1;
}

void SimulatedBusTest::textLampAnswersOnlyWellFormedLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    QFETCH(int, shownCode);

    const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    Port port{bus};
    QCOMPARE(port.openAt("SIM0001", SimulatedBus::lampLine(115200)), FT_OK);
    port.write(sent);
    // The answer is already queued right after the write, with no clock advance, because this lamp
    // has no reply delay.
    QCOMPARE(port.queued(), static_cast<uint32_t>(answer.size()));
    QCOMPARE(port.read(20), answer);
    port.close();
    QCOMPARE(bus.device(lamp).shown ? bus.device(lamp).shown->code : -1, shownCode);
}

void SimulatedBusTest::binaryLampTakesCommandsOnlyAtItsSettings_data()
{
    // The binary lamp is the reverse case: it runs at 9600 8N2 and refuses 115200.
    AddLineRows(9600, 115200);
}

void SimulatedBusTest::binaryLampTakesCommandsOnlyAtItsSettings()
{
    QFETCH(SimulatedBus::LineSettings, line);
    QFETCH(bool, accepted);

    const auto lamp = bus.attachBinaryLamp("TTL232R", "FT01");
    Port port{bus};
    QCOMPARE(port.openAt("FT01", line), FT_OK);
    // A binary command is 0xFF followed by 64 plus the colour code. 0x45 gives 5, 0xA3 gives 99
    // and 0x4B gives 11.
    port.write(QByteArray("\xFF\x45", 2));
    port.write(QByteArray("\xFF\xA3", 2));  // code 99: no colour of the lamp's
    port.write(QByteArray("\xFF\x4B", 2));
    port.write("VER\r\n");
    // A binary lamp sends nothing back, not even to a text line.
    QCOMPARE(port.queued(), 0u);
    port.close();

    const SimulatedBus::Device& device = bus.device(lamp);
    // All four writes are recorded, including the refused code 99 and the text line.
    QCOMPARE(device.received.size(), std::size_t(4));
    QCOMPARE(device.received[1].bytes, (Bytes{0xFF, 0xA3}));
    if (accepted) {
        // Only real colours enter the history, so code 99 adds nothing between 5 and 11.
        QCOMPARE(device.history.size(), std::size_t(2));
        QCOMPARE(device.history[0].code, 5);
        QCOMPARE(device.history[1].code, 11);
        QCOMPARE(device.shown->code, 11);
    } else {
        QVERIFY(device.history.empty());
        QVERIFY(!device.shown);
    }
}

void SimulatedBusTest::otherDeviceIgnoresEverything()
{
    const auto device = bus.attachOther("FT232R USB UART", "A1");
    Port port{bus};
    QCOMPARE(port.openAt("A1", SimulatedBus::lampLine(115200)), FT_OK);
    // All 14 bytes are taken and recorded as a single entry, yet nothing is answered or shown.
    QCOMPARE(port.write("VER\r\nCFF0000\r\n"), 14u);
    QCOMPARE(port.read(20), QByteArray());
    port.close();
    QVERIFY(!bus.device(device).shown);
    QCOMPARE(bus.device(device).received.size(), std::size_t(1));
}

void SimulatedBusTest::deviceSendsItsNoiseOnEveryOpen()
{
    // The fields are, in order, kind, description and serial. The noise set next is a single zero
    // byte.
    SimulatedBus::DeviceSetup setup{SimulatedBus::Kind::BinaryLamp, "Pavo-Trine", "B1"};
    setup.sentOnOpen = std::string(1, '\0');
    bus.attach(setup);
    Port port{bus};
    // Two rounds show that the noise is queued again on every open, not only on the first one. The
    // line is not this binary lamp's own, so VER draws no answer, and the one byte read is the
    // noise.
    for (int open = 0; open < 2; ++open) {
        QCOMPARE(port.openAt("B1", SimulatedBus::lampLine(115200)), FT_OK);
        QCOMPARE(port.queued(), 1u);
        port.write("VER\r\n");
        QCOMPARE(port.read(20), QByteArray(1, '\0'));
        port.close();
    }
}

void SimulatedBusTest::shortWriteLeavesATextLampAFragment()
{
    const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    // The next write delivers only 3 bytes. The rule then clears itself, as the check after the
    // write shows.
    bus.faults(lamp).nextWriteDelivers_bytes = 3;
    Port port{bus};
    QCOMPARE(port.openAt("SIM0001", SimulatedBus::lampLine(115200)), FT_OK);
    QCOMPARE(port.write("CFF0000\r\n"), 3u);
    QVERIFY(!bus.faults(lamp).nextWriteDelivers_bytes);
    port.close();
    // Only the delivered bytes are recorded.
    QCOMPARE(bus.device(lamp).received.back().bytes, ToBytes("CFF"));

    // The fragment outlives the close: the next line glues to it and is refused.
    QCOMPARE(port.openAt("SIM0001", SimulatedBus::lampLine(115200)), FT_OK);
    // The bytes "CFF" and "C000000\r\n" join into CFFC000000 CR LF. That line has too many digits,
    // so it gets no answer.
    QCOMPARE(port.write("C000000\r\n"), 9u);
    QCOMPARE(port.read(20), QByteArray());
    QVERIFY(!bus.device(lamp).shown);
    // A line end first ends the fragment; the command after it is taken.
    QCOMPARE(port.write("\r\nC000000\r\n"), 11u);
    QCOMPARE(port.read(20), QByteArray("OK\r\n"));
    port.close();
    QCOMPARE(bus.device(lamp).shown->code, 11);
}

void SimulatedBusTest::listsInAttachOrderAndReattachGoesLast()
{
    const auto a = bus.attachOther("A", "1");
    const auto b = bus.attachTextLamp("B", "2");
    const auto c = bus.attachBinaryLamp("C", "3");
    // Devices are listed in the order they were attached. Detaching and reattaching a device moves
    // it to the end of the list.
    QCOMPARE(bus.attachedDevices(), (std::vector<SimulatedBus::DeviceId>{a, b, c}));

    bus.detach(a);
    bus.reattach(a);
    QCOMPARE(bus.attachedDevices(), (std::vector<SimulatedBus::DeviceId>{b, c, a}));

    uint32_t count = 0;
    // With FT_LIST_NUMBER_ONLY, the device count is written through the first argument.
    QCOMPARE(bus.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 3u);
    char text[kListText_bytes + 8];
    // Following the D2XX convention, the index is passed as the pointer value itself. Index 2 is
    // now device a, whose description is "A".
    QCOMPARE(bus.listDevices(reinterpret_cast<void*>(2), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    QCOMPARE(QByteArray(text), QByteArray("A"));
    // Only indices 0 to 2 exist among the three devices.
    QCOMPARE(bus.listDevices(reinterpret_cast<void*>(3), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
             FT_DEVICE_NOT_FOUND);
    // A description request without FT_LIST_BY_INDEX is refused.
    QCOMPARE(bus.listDevices(&count, text, FT_OPEN_BY_DESCRIPTION), FT_INVALID_PARAMETER);
}

void SimulatedBusTest::opensOnlyAFreeDeviceByExactSerial()
{
    const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    bus.attachOther("No serial", "");
    Port first{bus};
    Port second{bus};
    // Serials must match exactly: no prefix matches and case counts. An empty serial does not even
    // find the device that has an empty serial.
    QCOMPARE(first.open(""), FT_DEVICE_NOT_FOUND);
    QCOMPARE(first.open("SIM000"), FT_DEVICE_NOT_FOUND);
    QCOMPARE(first.open("sim0001"), FT_DEVICE_NOT_FOUND);
    QCOMPARE(first.open("SIM0001"), FT_OK);
    // A device that is already open cannot be opened a second time.
    QCOMPARE(second.open("SIM0001"), FT_DEVICE_NOT_OPENED);
    QCOMPARE(first.close(), FT_OK);
    // After a close, the same handle is no longer known to the bus.
    QCOMPARE(first.close(), FT_INVALID_HANDLE);

    // While openFails is set, opening a free device fails with the same status as opening a busy
    // one.
    bus.faults(lamp).openFails = true;
    QCOMPARE(second.open("SIM0001"), FT_DEVICE_NOT_OPENED);
    bus.faults(lamp).openFails = false;
    QCOMPARE(second.open("SIM0001"), FT_OK);
    QCOMPARE(second.close(), FT_OK);
    QCOMPARE(bus.openHandleCount(), std::size_t(0));
}

void SimulatedBusTest::unpluggedDeviceFailsUntilClosed()
{
    const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    Port port{bus};
    QCOMPARE(port.open("SIM0001"), FT_OK);
    // Unplugging the device leaves the handle open but dead. Every call on it fails with
    // FT_IO_ERROR, and a write delivers nothing.
    bus.detach(lamp);

    uint32_t count = 0;
    char buffer[20];
    QCOMPARE(bus.setBaudRate(port.handle, 115200), FT_IO_ERROR);
    QCOMPARE(bus.setDataCharacteristics(port.handle, 8, 2, 0), FT_IO_ERROR);
    QCOMPARE(bus.setTimeouts(port.handle, 100, 100), FT_IO_ERROR);
    QCOMPARE(bus.getQueueStatus(port.handle, &count), FT_IO_ERROR);
    QCOMPARE(bus.write(port.handle, buffer, 2, &count), FT_IO_ERROR);
    QCOMPARE(bus.read(port.handle, buffer, 20, &count), FT_IO_ERROR);
    QVERIFY(bus.device(lamp).received.empty());

    // Plugged back in, the old handle stays dead and holds nothing; a new open works.
    bus.reattach(lamp);
    QCOMPARE(bus.setBaudRate(port.handle, 115200), FT_IO_ERROR);
    Port again{bus};
    QCOMPARE(again.open("SIM0001"), FT_OK);
    QCOMPARE(bus.setBaudRate(again.handle, 115200), FT_OK);
    QCOMPARE(again.close(), FT_OK);
    // The dead handle still counts as open until it is closed, and closing it succeeds.
    QCOMPARE(bus.openHandleCount(), std::size_t(1));
    QCOMPARE(port.close(), FT_OK);
    QCOMPARE(bus.openHandleCount(), std::size_t(0));
}

void SimulatedBusTest::readWaitsOnTheVirtualClockOnly()
{
    SimulatedBus::DeviceSetup setup;
    setup.kind = SimulatedBus::Kind::TextLamp;
    setup.description = "Pavo-Trine";
    setup.serial = "SLOW";
    // A reply becomes readable 500 ms of virtual time after the line arrives. Time moves only
    // through advanceClock and through reads that wait.
    setup.replyDelay_ms = 500;
    bus.attach(setup);
    Port port{bus};
    QCOMPARE(port.openAt("SLOW", SimulatedBus::lampLine(115200)), FT_OK);
    bus.setTimeouts(port.handle, 100, 100);

    port.write("VER\r\n");
    // The write happens at 0 and the clock moves to 200, before the reply is due at 500.
    bus.advanceClock(200);
    QCOMPARE(port.queued(), 0u);
    // The first time-out is the read time-out, and it is spent in full: 200 + 100 = 300.
    QCOMPARE(port.read(20), QByteArray());  // waits out its 100 ms
    QCOMPARE(bus.now_ms(), uint64_t(300));
    bus.advanceClock(200);
    // At 500 the reply has arrived.
    QCOMPARE(port.queued(), 6u);
    // Fewer than asked for: the read still waits its time-out.
    QCOMPARE(port.read(20), QByteArray("V1.0\r\n"));
    // The read wants 20 bytes but only 6 come, so it still waits its 100 ms: 500 + 100 = 600.
    QCOMPARE(bus.now_ms(), uint64_t(600));

    // A read that can be satisfied stops at the arrival of the last byte it needs.
    port.write("VER\r\n");
    bus.setTimeouts(port.handle, 1000, 100);
    // The reply to the write at 600 arrives at 1100. The read needs exactly 6 bytes, so it returns
    // at 1100 instead of running to 600 + 1000 = 1600.
    QCOMPARE(port.read(6), QByteArray("V1.0\r\n"));
    QCOMPARE(bus.now_ms(), uint64_t(1100));
    port.close();
}

void SimulatedBusTest::faultRulesMatchCountAndSkip()
{
    bus.attachOther("A", "1");
    uint32_t count = 0;
    char text[kListText_bytes];

    // The next two FT_ListDevices calls fail with FT_IO_ERROR, whatever their arguments. The third
    // call succeeds.
    bus.failNext("FT_ListDevices", FT_IO_ERROR, 2);
    QCOMPARE(bus.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_IO_ERROR);
    QCOMPARE(bus.listDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_IO_ERROR);
    QCOMPARE(bus.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);

    // This rule applies only to count requests. It still writes 9 through the count pointer, and
    // it keeps failing until clearFaults.
    bus.failCount(FT_INSUFFICIENT_RESOURCES, 9u);
    QCOMPARE(bus.listDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    QCOMPARE(bus.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_INSUFFICIENT_RESOURCES);
    QCOMPARE(count, 9u);
    QCOMPARE(bus.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_INSUFFICIENT_RESOURCES);
    bus.clearFaults();

    // The call at index 2 counts the calls that follow this rule: the list call, then the open,
    // then the first setBaudRate. Only that one call fails, and with status 42. The next call
    // succeeds.
    bus.failCallAt(2, 42);
    QCOMPARE(bus.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    FT_HANDLE handle = nullptr;
    QCOMPARE(bus.openEx(const_cast<char*>("1"), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    QCOMPARE(bus.setBaudRate(handle, 9600), FT_STATUS(42));
    QCOMPARE(bus.setBaudRate(handle, 9600), FT_OK);
    bus.close(handle);
}

void SimulatedBusTest::closeThatFailsStillReleases()
{
    const auto lamp = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    Port port{bus};
    QCOMPARE(port.open("SIM0001"), FT_OK);
    bus.failNext("FT_Close");
    // The failed close still frees the device, so it can be opened again straight away.
    QCOMPARE(port.close(), FT_IO_ERROR);
    QVERIFY(!bus.isOpen(lamp));
    QCOMPARE(port.open("SIM0001"), FT_OK);
    QCOMPARE(port.close(), FT_OK);
}

void SimulatedBusTest::callRecordOfATextExchange()
{
    bus.attachTextLamp("Pavo-Trine", "SIM0001");
    Port port{bus};
    port.openAt("SIM0001", SimulatedBus::lampLine(115200));
    bus.setTimeouts(port.handle, 100, 100);
    port.write("CFF5800\r\n");
    port.queued();
    port.read(20);
    port.close();

    // Handles appear as h followed by a number. The 1 in FT_OpenEx is the open-by-serial flag.
    // Written bytes are shown in hex, and the last number is the requested length.
    const std::vector<std::string> expected = {
        "FT_OpenEx(\"SIM0001\", 1)",
        "FT_SetBaudRate(h1, 115200)",
        "FT_SetDataCharacteristics(h1, 8, 2, 0)",
        "FT_SetTimeouts(h1, 100, 100)",
        "FT_Write(h1, [43 46 46 35 38 30 30 0D 0A], 9)",
        "FT_GetQueueStatus(h1)",
        "FT_Read(h1, 20)",
        "FT_Close(h1)",
    };
    QCOMPARE(bus.callTexts(), expected);
    // Entry 5 is the queue query. It records the 4 bytes of "OK\r\n" that were waiting, and the
    // read after it records those same bytes.
    QCOMPARE(bus.calls()[5].transferred, 4u);
    QCOMPARE(bus.calls()[6].data, ToBytes("OK\r\n"));
}

void SimulatedBusTest::colourListenerAndConsoleLine()
{
    const auto lamp = bus.attachBinaryLamp("TTL232R", "SIM0002");
    std::vector<std::string> lines;
    // The listener is called once for each colour shown, even when the same colour is sent twice.
    bus.setColourListener([&lines](const SimulatedBus::Device& device, const SimulatedBus::Shown& colour) {
        lines.push_back(SimulatedBus::colourLine(device.setup.serial, colour, false));
    });
    Port port{bus};
    port.openAt("SIM0002", SimulatedBus::lampLine(9600));
    // Three commands go in one write: 0x42 is code 2 (grün) twice, then 0x46 is code 6 (türkis).
    port.write(QByteArray("\xFF\x42\xFF\x42\xFF\x46", 6));
    port.close();

    QCOMPARE(lines, (std::vector<std::string>{"Lampe SIM0002: grün #00EC00", "Lampe SIM0002: grün #00EC00",
                                               "Lampe SIM0002: türkis #00FFEC"}));
    QCOMPARE(bus.device(lamp).history.size(), std::size_t(3));

    // A colour with only RGB set is named unbekannt and shown as its hex value.
    SimulatedBus::Shown unknown;
    unknown.red = 0x12;
    unknown.green = 0x34;
    unknown.blue = 0x56;
    QCOMPARE(SimulatedBus::colourLine("X", unknown, false), std::string("Lampe X: unbekannt #123456"));
    const std::string withBlock = SimulatedBus::colourLine("X", unknown, true);
    // The rfind at position 0 is a starts-with check. With the block turned on, the plain text
    // comes first, followed by an escape sequence that sets a 24-bit background with decimal RGB
    // 18, 52, 86 (0x12, 0x34, 0x56) and then resets it.
    QVERIFY(withBlock.rfind("Lampe X: unbekannt #123456", 0) == 0);
    QVERIFY(withBlock.find("\x1b[48;2;18;52;86m") != std::string::npos);
    QVERIFY(withBlock.find("\x1b[0m") != std::string::npos);
}

void SimulatedBusTest::namesEveryColourAsTheProgramsDo_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");

    // The names quorvel-lamp takes and shows, with the lamp's RGB of each code.
    const char* const shown[] = {"rot #FF0000",     "grün #00EC00",   "blau #0000FF",    "weiß #FFFFFF",
                                 "orange #FF5800",  "türkis #00FFEC", "violett #7C009E", "gelb #FFAF00",
                                 "rosa #FF5A8C",    "magenta #FF0086", "aus #000000",    "indigo #280B35"};
    // Row i holds code i + 1, and each row is named after the line it expects.
    for (int code = 1; code <= 12; ++code)
        QTest::newRow(shown[code - 1]) << code << QString::fromUtf8(shown[code - 1]);
}

void SimulatedBusTest::namesEveryColourAsTheProgramsDo()
{
    QFETCH(int, code);
    QFETCH(QString, shown);
    bus.attachBinaryLamp("TTL232R", "SIM0002");
    std::vector<std::string> lines;
    bus.setColourListener([&lines](const SimulatedBus::Device& device, const SimulatedBus::Shown& colour) {
        lines.push_back(SimulatedBus::colourLine(device.setup.serial, colour, false));
    });
    Port port{bus};
    port.openAt("SIM0002", SimulatedBus::lampLine(9600));
    // The command for code 1 is 0xFF followed by 65.
    const char command[] = {'\xFF', static_cast<char>(64 + code)};
    port.write(QByteArray(command, 2));
    port.close();

    QCOMPARE(lines, (std::vector<std::string>{"Lampe SIM0002: " + shown.toStdString()}));
}

void SimulatedBusTest::withoutRecordsLongRunsKeepNothing()
{
    const auto text = bus.attachTextLamp("Pavo-Trine", "SIM0001");
    const auto binary = bus.attachBinaryLamp("TTL232R", "SIM0002");
    Port first{bus};
    QCOMPARE(first.openAt("SIM0001", SimulatedBus::lampLine(115200)), FT_OK);
    first.write("C0000FF\r\n");
    first.close();
    QVERIFY(!bus.calls().empty());
    QCOMPARE(bus.device(text).history.size(), std::size_t(1));

    // Switching the records off drops what was kept.
    bus.setKeepRecords(false);
    QVERIFY(!bus.keepsRecords());
    QVERIFY(bus.calls().empty());
    QVERIFY(bus.device(text).history.empty() && bus.device(text).received.empty());

    int heard = 0;
    bus.setColourListener([&heard](const SimulatedBus::Device&, const SimulatedBus::Shown&) { ++heard; });
    constexpr int kSends = 3000;
    // Each round opens both lamps with a fresh Port and sends one colour to each. Odd rounds send
    // red (code 1) and even rounds send green (code 2). The binary lamp gets code 1 + i % 12.
    for (int i = 0; i < kSends; ++i) {
        Port lamp{bus};
        QCOMPARE(lamp.openAt("SIM0001", SimulatedBus::lampLine(115200)), FT_OK);
        lamp.write(i % 2 ? "CFF0000\r\n" : "C00EC00\r\n");
        QCOMPARE(lamp.read(20), QByteArray("OK\r\n"));
        lamp.close();
        Port cable{bus};
        QCOMPARE(cable.openAt("SIM0002", SimulatedBus::lampLine(9600)), FT_OK);
        cable.write(QByteArray("\xFF") + char(64 + 1 + i % 12));
        cable.close();
    }
    // Nothing is kept, yet the listener still hears every colour and the shown colour still
    // updates.
    QVERIFY(bus.calls().empty());
    for (const auto id : {text, binary}) {
        QVERIFY(bus.device(id).history.empty());
        QVERIFY(bus.device(id).received.empty());
    }
    QCOMPARE(heard, 2 * kSends);
    // The last round, i = 2999, is odd, so it sends red, code 1. The binary lamp's code is 1 +
    // 2999 % 12 = 12.
    QCOMPARE(bus.device(text).shown->code, 1);
    QCOMPARE(bus.device(binary).shown->code, 1 + (kSends - 1) % 12);
    QCOMPARE(bus.openHandleCount(), std::size_t(0));

    // A reset turns records back on, so the next test starts with them kept.
    bus.reset();
    QVERIFY(bus.keepsRecords());
}

QTEST_GUILESS_MAIN(SimulatedBusTest)
#include "tst_simulatedbus.moc"
