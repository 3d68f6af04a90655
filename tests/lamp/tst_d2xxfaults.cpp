// Faults injected into the call sequences the program makes through the USB
// call layer: a discovery pass (count, descriptions by index, a serial number)
// and the two kinds of lamp exchange.  Each library call fails in turn, or the
// lamp disappears after a number of calls; the layer must not crash, nothing may
// stay open, and every result must be what the contract says.

#include "lamp/D2XXUnit.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/simulated/SimulatedBus.h"

#include <QtTest>

#include <cstring>
#include <optional>

using namespace D2XXUnit;

namespace {

constexpr uint32_t kTextBaud_bd = 115200;
constexpr uint32_t kBinaryBaud_bd = 9600;
constexpr uint32_t kTextTimeout_ms = 100;
constexpr uint64_t kTextReplyWait_ms = 200;
constexpr int32_t kReplyMax_bytes = 20;

const char kLampSerial[] = "SIM0001";
const char kOrangeLine[] = "CFF5800\r\n";

void StoreLampLine(uint32_t baud_bd)
{
    CurrentBaudRate = baud_bd;
    CurrentWordLength = FT_BITS_8;
    CurrentStopBits = FT_STOP_BITS_2;
    CurrentParity = FT_PARITY_NONE;
}

struct ExchangeResult {
    uint32_t openStatus = 0;
    int32_t written = -1;
    int32_t read = -1;
};

// The order of calls of a binary-protocol colour send.
ExchangeResult BinaryExchange(uint8_t code)
{
    ExchangeResult result;
    result.openStatus = Open_USB_Device_By_Serial_Number(kLampSerial);
    if (result.openStatus != FT_OK)
        return result;
    StoreLampLine(kBinaryBaud_bd);
    SetFTDeviceBaudRate();
    SetFTDeviceDataCharacteristics();
    OutBuffer[0] = 0xFF;
    OutBuffer[1] = static_cast<unsigned char>(code + 64);
    result.written = WriteFTDevice(2);
    CloseFTDevice();
    return result;
}

// The order of calls of a text-protocol exchange; the bus's clock stands in
// for the wait before the reply is read.
ExchangeResult TextExchange(SimulatedBus& bus, const char* line)
{
    ExchangeResult result;
    result.openStatus = Open_USB_Device_By_Serial_Number(kLampSerial);
    if (result.openStatus != FT_OK)
        return result;
    StoreLampLine(kTextBaud_bd);
    SetFTDeviceBaudRate();
    SetFTDeviceTimeouts(kTextTimeout_ms, kTextTimeout_ms);
    SetFTDeviceDataCharacteristics();
    const std::size_t length = std::strlen(line);
    std::memcpy(OutBuffer, line, length);
    result.written = WriteFTDevice(static_cast<int32_t>(length));
    bus.advanceClock(kTextReplyWait_ms);
    GetFTDeviceQueueStatus();
    result.read = ReadFTDevice(kReplyMax_bytes);
    CloseFTDevice();
    return result;
}

std::vector<FT_STATUS> Statuses(const SimulatedBus& bus)
{
    std::vector<FT_STATUS> statuses;
    for (const SimulatedBus::Call& call : bus.calls())
        statuses.push_back(call.status);
    return statuses;
}

// FT_OK for each of the first calls but the one at failingCall (-1: none),
// which reports FT_IO_ERROR.
std::vector<FT_STATUS> OneFailing(int calls, int failingCall)
{
    std::vector<FT_STATUS> statuses(static_cast<std::size_t>(calls), FT_OK);
    if (failingCall >= 0 && failingCall < calls)
        statuses[static_cast<std::size_t>(failingCall)] = FT_IO_ERROR;
    return statuses;
}

// Makes the call failingCall calls from now fail with FT_IO_ERROR, the library
// storing the count (count listings, transfers, queue queries) and leaving the
// text (listings by index) all the same.
void FailCallLeaving(SimulatedBus& bus, int failingCall, uint32_t count,
                     std::optional<std::string> text = std::nullopt)
{
    SimulatedBus::FaultRule rule;
    rule.skip = failingCall;
    rule.status = FT_IO_ERROR;
    rule.reportedCount = count;
    rule.leavesText = std::move(text);
    bus.addFault(rule);
}

constexpr int kNothingShown = -1;

// The colour code the device shows, kNothingShown before its first command.
int ShownCode(const SimulatedBus& bus, SimulatedBus::DeviceId id)
{
    const auto& shown = bus.device(id).shown;
    return shown ? shown->code : kNothingShown;
}

const std::vector<std::string> kBinaryCalls = {"FT_OpenEx", "FT_SetBaudRate", "FT_SetDataCharacteristics",
                                               "FT_Write", "FT_Close"};
const std::vector<std::string> kTextCalls = {"FT_OpenEx",         "FT_SetBaudRate", "FT_SetTimeouts",
                                             "FT_SetDataCharacteristics", "FT_Write",
                                             "FT_GetQueueStatus", "FT_Read",        "FT_Close"};

std::vector<std::string> FirstCalls(const std::vector<std::string>& calls, int count)
{
    return std::vector<std::string>(calls.begin(), calls.begin() + count);
}

}  // namespace

class D2XXFaultsTest : public QObject {
    Q_OBJECT

    SimulatedBus bus;
    SimulatedBus::DeviceId other = 0;
    SimulatedBus::DeviceId textLamp = 0;

private slots:
    void init();
    void cleanup();

    void discoveryPassWithOneCallFailing_data();
    void discoveryPassWithOneCallFailing();
    void binaryExchangeWithOneCallFailing_data();
    void binaryExchangeWithOneCallFailing();
    void textExchangeWithOneCallFailing_data();
    void textExchangeWithOneCallFailing();
    void textLampDisappearingMidExchange_data();
    void textLampDisappearingMidExchange();
    void lampDisappearingBetweenExchanges();
};

void D2XXFaultsTest::init()
{
    bus.reset();
    ResetD2XXUnitState();
    QVERIFY(UseDeviceLibrary(bus.asDeviceLibrary()));
    other = bus.attachOther("FT232R USB UART", "A1");
    textLamp = bus.attachTextLamp("Pavo-Trine", kLampSerial);
}

void D2XXFaultsTest::cleanup()
{
    QCOMPARE(bus.openHandleCount(), std::size_t(0));
    UseDeviceLibrary(NoDeviceLibrary());
}

void D2XXFaultsTest::discoveryPassWithOneCallFailing_data()
{
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<uint32_t>("deviceCount");
    // DeviceString after each of the three listings by index.
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("nothing fails") << -1 << 2u
                                   << QStringList{"FT232R USB UART", "Pavo-Trine", kLampSerial};
    QTest::newRow("count fails") << 0 << 5u << QStringList{"FT232R USB UART", "Pavo-Trine", kLampSerial};
    QTest::newRow("first description fails") << 1 << 2u << QStringList{"", "Pavo-Trine", kLampSerial};
    QTest::newRow("second description fails") << 2 << 2u
                                              << QStringList{"FT232R USB UART", "FT232R USB UART", kLampSerial};
    QTest::newRow("serial number fails") << 3 << 2u
                                         << QStringList{"FT232R USB UART", "Pavo-Trine", "Pavo-Trine"};
}

void D2XXFaultsTest::discoveryPassWithOneCallFailing()
{
    QFETCH(int, failingCall);
    QFETCH(uint32_t, deviceCount);
    QFETCH(QStringList, texts);

    // A failing count stores a count all the same, and a failing listing
    // leaves part of a text: neither may pass for a result.
    if (failingCall >= 0)
        FailCallLeaving(bus, failingCall, 5, "half-writ");

    const uint32_t countStatus = GetFTDeviceCount();
    QCOMPARE(DeviceCount, deviceCount);
    const uint32_t firstStatus = GetFTDeviceDescription(0);
    QCOMPARE(QString::fromStdString(DeviceString), texts[0]);
    const uint32_t secondStatus = GetFTDeviceDescription(1);
    QCOMPARE(QString::fromStdString(DeviceString), texts[1]);
    const uint32_t serialStatus = GetFTDeviceSerialNo(1);
    QCOMPARE(QString::fromStdString(DeviceString), texts[2]);

    const std::vector<uint32_t> statuses = {countStatus, firstStatus, secondStatus, serialStatus};
    QCOMPARE(statuses, OneFailing(4, failingCall));
    QCOMPARE(Statuses(bus), statuses);
    QVERIFY(!bus.isOpen(textLamp));
}

void D2XXFaultsTest::binaryExchangeWithOneCallFailing_data()
{
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<int>("callsMade");
    QTest::addColumn<int32_t>("written");
    QTest::addColumn<bool>("lampShowsOrange");

    QTest::newRow("nothing fails") << -1 << 5 << 2 << true;
    QTest::newRow("FT_OpenEx") << 0 << 1 << -1 << false;
    // The port opens at 9600 baud: a lost baud rate does not matter here.
    QTest::newRow("FT_SetBaudRate") << 1 << 5 << 2 << true;
    // One stop bit instead of two: the lamp hears garbage.
    QTest::newRow("FT_SetDataCharacteristics") << 2 << 5 << 2 << false;
    QTest::newRow("FT_Write") << 3 << 5 << 0 << false;
    QTest::newRow("FT_Close") << 4 << 5 << 2 << true;
}

void D2XXFaultsTest::binaryExchangeWithOneCallFailing()
{
    QFETCH(int, failingCall);
    QFETCH(int, callsMade);
    QFETCH(int32_t, written);
    QFETCH(bool, lampShowsOrange);

    bus.reset();
    UseDeviceLibrary(bus.asDeviceLibrary());
    const auto binaryLamp = bus.attachBinaryLamp("TTL232R", kLampSerial);
    if (failingCall >= 0)
        bus.failCallAt(static_cast<std::size_t>(failingCall), FT_IO_ERROR);

    const ExchangeResult result = BinaryExchange(5);

    QCOMPARE(result.openStatus, failingCall == 0 ? FT_IO_ERROR : FT_OK);
    QCOMPARE(result.written, written);
    QCOMPARE(bus.callNames(), FirstCalls(kBinaryCalls, callsMade));
    QCOMPARE(Statuses(bus), OneFailing(callsMade, failingCall));
    QCOMPARE(ShownCode(bus, binaryLamp), lampShowsOrange ? 5 : kNothingShown);
    QVERIFY(!bus.isOpen(binaryLamp));
}

void D2XXFaultsTest::textExchangeWithOneCallFailing_data()
{
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<int>("callsMade");
    QTest::addColumn<int32_t>("written");
    QTest::addColumn<int32_t>("read");
    QTest::addColumn<uint32_t>("queueBytes");
    QTest::addColumn<bool>("lampShowsOrange");

    QTest::newRow("nothing fails") << -1 << 8 << 9 << 4 << 4u << true;
    QTest::newRow("FT_OpenEx") << 0 << 1 << -1 << -1 << 0u << false;
    // Left at 9600 baud the lamp hears garbage and stays silent.
    QTest::newRow("FT_SetBaudRate") << 1 << 8 << 9 << 0 << 0u << false;
    QTest::newRow("FT_SetTimeouts") << 2 << 8 << 9 << 4 << 4u << true;
    QTest::newRow("FT_SetDataCharacteristics") << 3 << 8 << 9 << 0 << 0u << false;
    QTest::newRow("FT_Write") << 4 << 8 << 0 << 0 << 0u << false;
    // QueueBytes is the library's to fill: it keeps what the failing library left.
    QTest::newRow("FT_GetQueueStatus") << 5 << 8 << 9 << 4 << 3u << true;
    QTest::newRow("FT_Read") << 6 << 8 << 9 << 0 << 4u << true;
    QTest::newRow("FT_Close") << 7 << 8 << 9 << 4 << 4u << true;
}

void D2XXFaultsTest::textExchangeWithOneCallFailing()
{
    QFETCH(int, failingCall);
    QFETCH(int, callsMade);
    QFETCH(int32_t, written);
    QFETCH(int32_t, read);
    QFETCH(uint32_t, queueBytes);
    QFETCH(bool, lampShowsOrange);

    // Failing transfers and queue queries store a count anyway; the layer
    // must not pass it on.
    if (failingCall >= 0)
        FailCallLeaving(bus, failingCall, 3);

    const ExchangeResult result = TextExchange(bus, kOrangeLine);

    QCOMPARE(result.openStatus, failingCall == 0 ? FT_IO_ERROR : FT_OK);
    QCOMPARE(result.written, written);
    QCOMPARE(result.read, read);
    QCOMPARE(bus.callNames(), FirstCalls(kTextCalls, callsMade));
    QCOMPARE(Statuses(bus), OneFailing(callsMade, failingCall));
    QCOMPARE(QueueBytes, queueBytes);
    QCOMPARE(ShownCode(bus, textLamp), lampShowsOrange ? 5 : kNothingShown);
    if (read > 0)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(InBuffer), read), QByteArray("OK\r\n"));
}

void D2XXFaultsTest::textLampDisappearingMidExchange_data()
{
    QTest::addColumn<int>("callsBeforeGone");
    QTest::addColumn<bool>("lampShowsOrange");
    for (int calls = 0; calls <= 8; ++calls)
        QTest::addRow("gone after %d calls", calls) << calls << (calls >= 5);
}

void D2XXFaultsTest::textLampDisappearingMidExchange()
{
    QFETCH(int, callsBeforeGone);
    QFETCH(bool, lampShowsOrange);

    bus.detachAfterCalls(textLamp, callsBeforeGone);
    const ExchangeResult result = TextExchange(bus, kOrangeLine);

    if (callsBeforeGone == 0) {
        QCOMPARE(result.openStatus, FT_DEVICE_NOT_FOUND);
        QCOMPARE(bus.callNames(), std::vector<std::string>{"FT_OpenEx"});
        return;
    }
    QCOMPARE(result.openStatus, FT_OK);
    QCOMPARE(bus.callNames(), kTextCalls);
    for (int i = 0; i < static_cast<int>(kTextCalls.size()); ++i) {
        const bool closeOrBefore = i < callsBeforeGone || kTextCalls[i] == "FT_Close";
        QCOMPARE(bus.calls()[i].status, closeOrBefore ? FT_OK : FT_IO_ERROR);
    }
    QCOMPARE(result.written, callsBeforeGone >= 5 ? 9 : 0);
    QCOMPARE(result.read, callsBeforeGone >= 7 ? 4 : 0);
    QCOMPARE(bus.device(textLamp).shown.has_value(), lampShowsOrange);
    QVERIFY(!bus.device(textLamp).attached);
}

void D2XXFaultsTest::lampDisappearingBetweenExchanges()
{
    QCOMPARE(TextExchange(bus, kOrangeLine).read, 4);
    bus.detach(textLamp);
    const ExchangeResult gone = TextExchange(bus, kOrangeLine);
    QCOMPARE(gone.openStatus, FT_DEVICE_NOT_FOUND);
    QCOMPARE(GetFTDeviceCount(), FT_OK);
    QCOMPARE(DeviceCount, 1u);

    bus.reattach(textLamp);
    const ExchangeResult back = TextExchange(bus, "C0000FF\r\n");
    QCOMPARE(back.openStatus, FT_OK);
    QCOMPARE(back.read, 4);
    QCOMPARE(bus.device(textLamp).history.size(), std::size_t(2));
    QCOMPARE(bus.device(textLamp).shown->code, 3);
}

QTEST_GUILESS_MAIN(D2XXFaultsTest)
#include "tst_d2xxfaults.moc"
