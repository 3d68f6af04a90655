// Lamp colour protocols: the exact exchanges on the wire, the "VER" probe and
// what failures do, checked through the simulated bus's call record.

#include "TestSupport.h"

#include "lamp/WindowLinkHost.h"

#include <QLocale>

namespace {

using Strings = std::vector<std::string>;

// The listing calls recorded before each exchange when the bus holds one lamp; noLampAtAll and
// cableIsNeverProbed show how this sequence changes for other devices.
const Strings kDiscoveryOfOneLamp = {
    "FT_ListDevices(&n, NULL, 0x80000000)",
    "FT_ListDevices(0, buf, 0x40000002)",
    "FT_ListDevices(0, buf, 0x40000001)",
    "FT_ListDevices(0, buf, 0x40000002)",
};

Strings Concat(std::initializer_list<Strings> parts)
{
    Strings all;
    for (const Strings& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One text-protocol exchange on a handle named by the bus; handles count up across opens (h1, h2,
// h3). The count is the number of bytes written, 5 for the probe and 9 for a colour line, and the
// read asks for at most 20 bytes.
Strings TextExchange(const std::string& handle, const std::string& bytes, int count)
{
    return {
        "FT_OpenEx(\"L1\", 1)",
        "FT_SetBaudRate(" + handle + ", 115200)",
        "FT_SetTimeouts(" + handle + ", 100, 100)",
        "FT_SetDataCharacteristics(" + handle + ", 8, 2, 0)",
        "FT_GetQueueStatus(" + handle + ")",
        "FT_Write(" + handle + ", [" + bytes + "], " + std::to_string(count) + ")",
        "sleep 200",
        "FT_GetQueueStatus(" + handle + ")",
        "FT_Read(" + handle + ", 20)",
        "FT_Close(" + handle + ")",
    };
}

// A binary exchange runs at 9600 baud with no timeouts, queue checks or read, and it always writes
// 2 bytes.
Strings BinaryExchange(const std::string& handle, const std::string& bytes)
{
    return {
        "FT_OpenEx(\"L1\", 1)",
        "FT_SetBaudRate(" + handle + ", 9600)",
        "FT_SetDataCharacteristics(" + handle + ", 8, 2, 0)",
        "FT_Write(" + handle + ", [" + bytes + "], 2)",
        "FT_Close(" + handle + ")",
    };
}

// Byte strings in the form the bus's call record writes them; kVer is written with count 5, the
// two colour lines with 9.
const std::string kVer = "56 45 52 0D 0A";
const std::string kOrange = "43 46 46 35 38 30 30 0D 0A";
const std::string kOff = "43 30 30 30 30 30 30 0D 0A";

/// The program with the bus's calls and the waits in one record.
class Wire
{
public:
    explicit Wire(FreshProgram& program)
        : m_program(program)
    {
        // Every wait in the window advances the bus's clock, so timeouts on the simulated bus pass
        // without real time, and each wait is noted at its place among the calls.
        SetSleepFunction([this](uint32_t duration_ms) {
            m_program.bus.advanceClock(duration_ms);
            m_sleeps.emplace_back(m_program.bus.calls().size(), duration_ms);
        });
    }

    void clear()
    {
        m_program.bus.clearCalls();
        m_sleeps.clear();
    }

    Strings record() const
    {
        Strings texts = m_program.bus.callTexts();
        // Sleeps are inserted from the last one backwards, so earlier positions stay valid: with
        // sleeps after 3 and 5 calls, inserting at 5 and then at 3 puts both in the right place,
        // whereas going forwards would shift the second sleep by one.
        for (auto it = m_sleeps.rbegin(); it != m_sleeps.rend(); ++it)
            texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(it->first), "sleep " + std::to_string(it->second));
        return texts;
    }

private:
    // A reference to the program, so a Wire must not outlive the FreshProgram it was built on.
    FreshProgram& m_program;
    // Each pair holds the number of calls made before the sleep and the sleep's duration.
    std::vector<std::pair<size_t, uint32_t>> m_sleeps;
};

}  // namespace

class tst_LampProtocols : public QObject
{
    Q_OBJECT

private slots:
    void colourCommands_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("command");
        const char* commands[] = {"CFF0000", "C00EC00", "C0000FF", "CFFFFFF", "CFF5800", "C00FFEC",
                                  "C7C009E", "CFFAF00", "CFF5A8C", "CFF0086", "C000000", "C280B35"};
        for (int code = 1; code <= 12; ++code)
            QTest::addRow("%d", code) << code << QByteArray(commands[code - 1]);
        QTest::newRow("99 has no colour: off") << 99 << QByteArray("C000000");
    }

    void colourCommands()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, command);
        // Locale-independent: the hex digits are never localised.
        QLocale::setDefault(QLocale(QLocale::Turkish));
        std::setlocale(LC_ALL, "tr_TR.UTF-8");
        QCOMPARE(QByteArray::fromStdString(ColourCommandText(code)), command);
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }

    void workedExampleText()
    {
        FreshProgram program;
        Wire wire(program);
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        // Because the protocol is already marked as probed, the record holds only the colour
        // exchange and no "VER".
        AssumeLampProbed("L1", LampProtocol::Text);  // the lamp probed before
        program.form().SetLampColour(5);
        QCOMPARE(wire.record(), Concat({kDiscoveryOfOneLamp, TextExchange("h1", kOrange, 9)}));
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        // The lamp received the line at the text protocol's 115200 baud, as the exchange's
        // SetBaudRate call shows.
        QCOMPARE(program.bus.device(lamp).received.back().line, SimulatedBus::lampLine(115200));
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
    }

    void workedExampleBinary()
    {
        FreshProgram program;
        Wire wire(program);
        const auto lamp = program.bus.attachBinaryLamp("Pavo-Trine", "L1");
        AssumeLampProbed("L1", LampProtocol::Binary);  // the lamp probed before
        program.form().SetLampColour(5);
        QCOMPARE(wire.record(), Concat({kDiscoveryOfOneLamp, BinaryExchange("h1", "FF 45")}));
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        QCOMPARE(program.bus.device(lamp).received.back().line, SimulatedBus::lampLine(9600));
    }

    void probeThenColourThenColourOnly()
    {
        FreshProgram program;
        Wire wire(program);
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(5);
        QCOMPARE(wire.record(),
                 Concat({kDiscoveryOfOneLamp, TextExchange("h1", kVer, 5), TextExchange("h2", kOrange, 9)}));
        QCOMPARE(Link().protocol, LampProtocol::Text);
        wire.clear();
        program.form().SetLampColour(5);
        QCOMPARE(wire.record(), Concat({kDiscoveryOfOneLamp, TextExchange("h3", kOrange, 9)}));
        QCOMPARE(program.bus.device(lamp).history.size(), size_t(2));
        // The next pass shows the protocol: item 3 for the text protocol.
        program.form().DetectLamp();
        QCOMPARE(program.form().ComboBox1->currentIndex(), 3);
    }

    void silentLampGetsTheBinaryProtocol()
    {
        FreshProgram program;
        Wire wire(program);
        const auto lamp = program.bus.attachBinaryLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(5);
        QCOMPARE(wire.record(),
                 Concat({kDiscoveryOfOneLamp, TextExchange("h1", kVer, 5), BinaryExchange("h2", "FF 45")}));
        QCOMPARE(Link().protocol, LampProtocol::Binary);
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        program.form().DetectLamp();
        QCOMPARE(program.form().ComboBox1->currentIndex(), 2);
    }

    void lampOff_data()
    {
        QTest::addColumn<LampProtocol>("protocol");
        QTest::addColumn<Strings>("exchange");
        QTest::newRow("binary") << LampProtocol::Binary << BinaryExchange("h1", "FF 4B");
        QTest::newRow("text") << LampProtocol::Text << TextExchange("h1", kOff, 9);
    }

    void lampOff()
    {
        QFETCH(LampProtocol, protocol);
        QFETCH(Strings, exchange);
        FreshProgram program;
        Wire wire(program);
        if (protocol == LampProtocol::Binary)
            program.bus.attachBinaryLamp("Pavo-Trine", "L1");
        else
            program.bus.attachTextLamp("Pavo-Trine", "L1");
        AssumeLampProbed("L1", protocol);  // the lamp probed before
        program.form().LampOff();
        QCOMPARE(wire.record(), Concat({kDiscoveryOfOneLamp, exchange}));
    }

    void unknownColour_data()
    {
        QTest::addColumn<LampProtocol>("protocol");
        QTest::addColumn<Strings>("exchange");
        // In binary the code is sent plus 64: 99 + 64 = 163, written as A3.
        QTest::newRow("binary sends code + 64") << LampProtocol::Binary << BinaryExchange("h1", "FF A3");
        QTest::newRow("text switches off") << LampProtocol::Text << TextExchange("h1", kOff, 9);
    }

    void unknownColour()
    {
        QFETCH(LampProtocol, protocol);
        QFETCH(Strings, exchange);
        FreshProgram program;
        Wire wire(program);
        // A text lamp is attached for both rows; the protocol marked by AssumeLampProbed alone
        // decides how the colour is encoded.
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        AssumeLampProbed("L1", protocol);  // the lamp probed before
        program.form().SetLampColour(99);
        QCOMPARE(wire.record(), Concat({kDiscoveryOfOneLamp, exchange}));
    }

    void probeReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<LampProtocol>("protocol");
        QTest::addColumn<int>("bytesRead");
        // The text protocol is chosen only if the reply holds a printable character from space to
        // tilde, wherever it sits; bytesRead is the reply's length, capped at the 20 bytes
        // requested.
        QTest::newRow("one byte") << QByteArray("X") << LampProtocol::Text << 1;
        // A stray byte, as a binary lamp's microcontroller may emit when the line
        // is opened, is no version reply: only a printable character is.
        QTest::newRow("a zero byte") << QByteArray(1, '\0') << LampProtocol::Binary << 1;
        QTest::newRow("a 0xFF byte") << QByteArray(1, '\xFF') << LampProtocol::Binary << 1;
        QTest::newRow("control bytes only") << QByteArray("\x00\x1B\x7F\xFF\r\n", 6) << LampProtocol::Binary << 6;
        QTest::newRow("a stray byte before a reply") << QByteArray("\x00V1\r\n", 5) << LampProtocol::Text << 5;
        QTest::newRow("a space") << QByteArray(" ") << LampProtocol::Text << 1;
        QTest::newRow("a tilde, the last printable character") << QByteArray("~") << LampProtocol::Text << 1;
        QTest::newRow("CR LF only") << QByteArray("\r\n") << LampProtocol::Binary << 2;
        QTest::newRow("nothing") << QByteArray() << LampProtocol::Binary << 0;
        // A 27-byte reply is cut to 20 bytes, and those still include printable characters.
        QTest::newRow("more than 20 bytes") << QByteArray("V2.0 build 1234567890 XYZ\r\n") << LampProtocol::Text << 20;
    }

    void probeReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(LampProtocol, protocol);
        QFETCH(int, bytesRead);
        FreshProgram program;
        SimulatedBus::DeviceSetup setup;
        setup.kind = SimulatedBus::Kind::TextLamp;
        setup.description = "Pavo-Trine";
        setup.serial = "L1";
        setup.versionReply = reply.toStdString();
        program.bus.attach(setup);
        program.form().SetLampColour(3);
        QCOMPARE(Link().protocol, protocol);
        // calls() holds no sleeps, so the probe's FT_Read is at index 4 + 7 = 11: the four listing
        // calls, then open, baud rate, timeouts, data characteristics, queue status, write and
        // queue status.
        const auto& probeRead = program.bus.calls()[kDiscoveryOfOneLamp.size() + 7];
        QCOMPARE(QString::fromStdString(probeRead.function), QStringLiteral("FT_Read"));
        QCOMPARE(probeRead.requested, 20u);
        QCOMPARE(int(probeRead.transferred), bytesRead);
    }

    void failedOpenAtTheProbeLeavesTheProtocolUnknown()
    {
        FreshProgram program;
        Wire wire(program);
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.bus.failNext("FT_OpenEx", FT_DEVICE_NOT_OPENED);
        program.form().SetLampColour(2);
        // The lamp was busy: no answer, no guess, and no colour in a guessed protocol.
        QCOMPARE(Link().protocol, LampProtocol::Unknown);
        // Only the failed open is recorded, with no close, because no device was opened.
        QCOMPARE(wire.record(), Concat({kDiscoveryOfOneLamp, {"FT_OpenEx(\"L1\", 1)"}}));
        QVERIFY(program.bus.device(lamp).received.empty());
        // The next send probes again and reaches the lamp.
        program.form().SetLampColour(2);
        QCOMPARE(Link().protocol, LampProtocol::Text);
        QCOMPARE(program.bus.device(lamp).shown->code, 2);
    }

    void noLampAtAll()
    {
        FreshProgram program;
        Wire wire(program);
        program.bus.attachOther("FT232R USB UART", "A1");
        program.form().SetLampColour(4);
        // The device's description does not make it a lamp, so no serial number is taken from it.
        QCOMPARE(Link().serial, std::string());
        // Without a lamp of this pass nothing is opened, least of all by the
        // empty serial number held before any lamp was found.
        QCOMPARE(wire.record(), (Strings{
            "FT_ListDevices(&n, NULL, 0x80000000)",
            "FT_ListDevices(0, buf, 0x40000002)",
            "FT_ListDevices(0, buf, 0x40000002)",
        }));
        QCOMPARE(Link().protocol, LampProtocol::Unknown);
        QVERIFY(program.bus.device(program.bus.attachedDevices().front()).received.empty());
    }

    void cableIsNeverProbed()
    {
        FreshProgram program;
        Wire wire(program);
        // A lamp behind the TTL232R cable goes straight to the binary protocol, with no "VER"
        // probe, and the listing queries one more description than it does for a lamp alone.
        const auto cable = program.bus.attachBinaryLamp("TTL232R", "L1");
        program.form().SetLampColour(7);
        QCOMPARE(wire.record(), Concat({
            {"FT_ListDevices(&n, NULL, 0x80000000)", "FT_ListDevices(0, buf, 0x40000002)",
             "FT_ListDevices(0, buf, 0x40000002)", "FT_ListDevices(0, buf, 0x40000001)",
             "FT_ListDevices(0, buf, 0x40000002)"},
            BinaryExchange("h1", "FF 47"),
        }));
        QCOMPARE(program.bus.device(cable).shown->code, 7);
    }

    void pollingTimerIsRestartedAfterATextExchange_data()
    {
        QTest::addColumn<bool>("openFails");
        QTest::newRow("complete exchange") << false;
        QTest::newRow("failed open") << true;
    }

    void pollingTimerIsRestartedAfterATextExchange()
    {
        QFETCH(bool, openFails);
        FreshProgram program;
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        AssumeLampProbed("L1", LampProtocol::Text);  // the lamp probed before
        auto& timer2 = EngineOf(program.form().Timer2);
        const int starts = timer2.starts();
        bool offDuringExchange = false;
        // Polling is checked inside the exchange's wait; a failed open never reaches that wait, so
        // that row checks only the restart.
        SetSleepFunction([&](uint32_t) { offDuringExchange = !timer2.isActive(); });
        if (openFails)
            program.bus.failNext("FT_OpenEx", FT_DEVICE_NOT_OPENED);
        program.form().SetLampColour(1);
        QVERIFY(timer2.isActive());
        // The polling timer is started exactly once by the send, whether or not the exchange
        // completes.
        QCOMPARE(timer2.starts(), starts + 1);
        if (!openFails)
            QVERIFY(offDuringExchange);
    }

    void everyCallFailingInTurn_data()
    {
        QTest::addColumn<LampProtocol>("protocol");
        QTest::addColumn<QString>("function");
        // 3 protocols × 9 functions make 27 rows, each making one function fail every time it is
        // called.
        for (LampProtocol protocol : {LampProtocol::Unknown, LampProtocol::Binary, LampProtocol::Text}) {
            for (const char* function : {"FT_ListDevices", "FT_OpenEx", "FT_Close", "FT_SetBaudRate",
                                         "FT_SetDataCharacteristics", "FT_SetTimeouts", "FT_GetQueueStatus",
                                         "FT_Write", "FT_Read"})
                QTest::addRow("protocol %d, %s", int(protocol), function) << protocol << QString(function);
        }
    }

    void everyCallFailingInTurn()
    {
        QFETCH(LampProtocol, protocol);
        QFETCH(QString, function);
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().DetectLamp();
        AssumeLampProbed("L1", protocol);  // the lamp probed before
        // Calls are cleared after detection, so the counts below cover only the send.
        program.bus.clearCalls();
        SimulatedBus::FaultRule rule;
        rule.function = function.toStdString();
        rule.times = SimulatedBus::kAlways;
        program.bus.addFault(rule);
        program.form().SetLampColour(6);
        // No crash, the polling timer on again, and no device left open (a
        // failed close still releases it).
        QVERIFY(program.form().Timer2->Enabled());
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
        // Only the open decides whether the rest of an exchange happens; a
        // close that failed is tried again before the next open.
        const auto names = program.bus.callNames();
        const auto opens = std::count(names.begin(), names.end(), "FT_OpenEx");
        const auto closes = std::count(names.begin(), names.end(), "FT_Close");
        // If the open fails, no close happens; otherwise there is one close per open. When the
        // close fails, each failed close is tried again before the next open, so 2 opens give 3
        // closes, the count 2 * opens - 1.
        QCOMPARE(closes, function == "FT_OpenEx" ? 0 : function == "FT_Close" ? 2 * opens - 1 : opens);
        program.bus.clearFaults();
        program.form().SetLampColour(6);
        if (Link().protocol != LampProtocol::Unknown)
            QCOMPARE(program.bus.openHandleCount(), size_t(0));
        Q_UNUSED(lamp);
    }
};

QUORVEL_TEST_MAIN(tst_LampProtocols)
#include "tst_lampprotocols.moc"
