// The lamp link under the faults real USB devices produce: calls that fail,
// devices pulled or swapped in the middle of an exchange or a pass, lists that
// shift between reads, absurd device counts and serial numbers no open can use.
// Whatever happens, no device stays open, the polling timer is never left off,
// the display agrees with the lamp state, no unrelated device receives a byte,
// and the lamp is driven correctly once the fault is gone.

#include "TestSupport.h"

#include "lamp/WindowLinkHost.h"

namespace {

using Kind = SimulatedBus::Kind;
using DeviceId = SimulatedBus::DeviceId;

DeviceId AttachLamp(SimulatedBus& bus, Kind kind, const std::string& description, const std::string& serial)
{
    return kind == Kind::TextLamp ? bus.attachTextLamp(description, serial)
                                  : bus.attachBinaryLamp(description, serial);
}

LampProtocol ProtocolOf(Kind kind)
{
    return kind == Kind::TextLamp ? LampProtocol::Text : LampProtocol::Binary;
}

/// The connection display shows what the lamp state says: "USB" exactly while
/// a lamp is found, with the protocol known at the last pass (a probe after the
/// pass shows at the next one).
bool DisplayAgrees(TForm1& form)
{
    const int item = form.ComboBox1->currentIndex();
    if (!Link().found)
        return item == 0;
    return item == int(Link().protocol) + 1 || item == int(LampProtocol::Unknown) + 1;
}

/// Whether every write that reached @p device was in its own protocol, or the
/// "VER" probe that any lamp may be asked.
bool OnlyLampBytes(const SimulatedBus& bus, DeviceId device, std::size_t from = 0)
{
    const auto& lamp = bus.device(device);
    const auto line = lamp.setup.kind == Kind::TextLamp ? SimulatedBus::lampLine(115200) : SimulatedBus::lampLine(9600);
    const std::vector<uint8_t> probe = {'V', 'E', 'R', '\r', '\n'};
    for (std::size_t i = from; i < lamp.received.size(); ++i) {
        const auto& reception = lamp.received[i];
        const bool isProbe = reception.bytes == probe && reception.line == SimulatedBus::lampLine(115200);
        if (reception.line != line && !isProbe)
            return false;
    }
    return true;
}

/// Whether @p device never received a command of the other protocol: binary
/// bytes for a text lamp, a colour line for a binary one.  (A settings call
/// that failed may let its own command go out at other line settings; that is
/// no guess.)
bool NoCommandOfTheOtherProtocol(const SimulatedBus& bus, DeviceId device)
{
    const auto& lamp = bus.device(device);
    for (const auto& reception : lamp.received) {
        const auto& bytes = reception.bytes;
        const bool binaryCommand = bytes.size() == 2 && bytes[0] == 0xFF;
        const bool colourLine = bytes.size() == 9 && bytes[0] == 'C' && bytes[7] == '\r' && bytes[8] == '\n';
        if (lamp.setup.kind == Kind::TextLamp ? binaryCommand : colourLine)
            return false;
    }
    return true;
}

const std::vector<uint8_t> kProbeLine = {'V', 'E', 'R', '\r', '\n'};

std::size_t ProbesReceived(const SimulatedBus& bus, DeviceId device)
{
    const auto& received = bus.device(device).received;
    return std::size_t(std::count_if(received.begin(), received.end(),
                                     [](const SimulatedBus::Reception& r) { return r.bytes == kProbeLine; }));
}

void PollingTick(TForm1& form) { EngineOf(form.Timer2).fire(); }
void TreatmentTick(TForm1& form) { EngineOf(form.Timer1).fire(); }



/// The user actions that switch the lamp off.
void SwitchOffBy(TForm1& form, const QString& action)
{
    if (action == "main group")
        form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
    else if (action == "complaint")
        ChooseComplaint(form, 0);
    else if (action == "pause")
        form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
    else
        form.Shape2MouseDown(form.Shape2, Qt::LeftButton, {}, 0, 0);
}

}  // namespace

class tst_LampFaults : public QObject
{
    Q_OBJECT

private slots:
    void probeHeardOnlyWhenItCanBe_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("function");
        QTest::addColumn<LampProtocol>("protocol");
        // Bytes that came back are an answer whatever else failed; silence is
        // a binary lamp only when the probe was delivered (line set, the whole
        // probe written; the time-outs govern reading only) and the read
        // succeeded.  Otherwise the probe told nothing.
        const struct {
            const char* function;
            LampProtocol text;
            LampProtocol binary;
        } rows[] = {
            {"FT_OpenEx", LampProtocol::Unknown, LampProtocol::Unknown},
            {"FT_SetBaudRate", LampProtocol::Unknown, LampProtocol::Unknown},
            {"FT_SetTimeouts", LampProtocol::Text, LampProtocol::Binary},
            {"FT_SetDataCharacteristics", LampProtocol::Unknown, LampProtocol::Unknown},
            {"FT_Write", LampProtocol::Unknown, LampProtocol::Unknown},
            {"FT_GetQueueStatus", LampProtocol::Text, LampProtocol::Binary},
            {"FT_Read", LampProtocol::Unknown, LampProtocol::Unknown},
            {"FT_Close", LampProtocol::Text, LampProtocol::Binary},
        };
        for (Kind kind : {Kind::TextLamp, Kind::BinaryLamp}) {
            for (const auto& row : rows)
                QTest::addRow("%s lamp, %s", kind == Kind::TextLamp ? "text" : "binary", row.function)
                    << int(kind) << QString(row.function) << (kind == Kind::TextLamp ? row.text : row.binary);
        }
    }

    void probeHeardOnlyWhenItCanBe()
    {
        QFETCH(int, kind);
        QFETCH(QString, function);
        QFETCH(LampProtocol, protocol);
        FreshProgram program;
        const auto lamp = AttachLamp(program.bus, Kind(kind), "Pavo-Trine", "L1");
        program.bus.failNext(function.toStdString());
        program.form().SetLampColour(5);
        QCOMPARE(Link().protocol, protocol);
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
        QVERIFY(program.form().Timer2->Enabled());
        // Never a colour in a guessed protocol.
        QVERIFY(NoCommandOfTheOtherProtocol(program.bus, lamp));
        if (protocol != LampProtocol::Unknown)
            QCOMPARE(program.bus.device(lamp).shown->code, 5);
        else
            QVERIFY(!program.bus.device(lamp).shown);

        program.form().SetLampColour(6);
        QCOMPARE(Link().protocol, ProtocolOf(Kind(kind)));
        QCOMPARE(program.bus.device(lamp).shown->code, 6);
        QVERIFY(NoCommandOfTheOtherProtocol(program.bus, lamp));
    }

    void probeThatCannotReadAwayWhatWaitedTellsNothing_data()
    {
        QTest::addColumn<bool>("queueUntold");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bytesRead");
        QTest::newRow("the read fails") << false << int(FT_IO_ERROR) << 0;
        QTest::newRow("the read comes back short") << false << int(FT_OK) << 0;
        // A tty that cannot tell its queue is read without a count.
        QTest::newRow("the queue untold, the read fails") << true << int(FT_IO_ERROR) << 0;
    }

    void probeThatCannotReadAwayWhatWaitedTellsNothing()
    {
        // A binary lamp says "A" when it is opened.  The probe reads it away
        // before "VER"; where that read fails, what follows may still be the
        // "A", so the probe tells nothing and the next send asks again.
        QFETCH(bool, queueUntold);
        QFETCH(int, status);
        QFETCH(int, bytesRead);
        FreshProgram program;
        SimulatedBus::DeviceSetup setup{Kind::BinaryLamp, "Pavo-Trine", "L1"};
        setup.sentOnOpen = "A";
        const auto lamp = program.bus.attach(setup);
        if (queueUntold)
            program.bus.failNext("FT_GetQueueStatus");
        SimulatedBus::FaultRule rule;
        rule.function = "FT_Read";
        rule.status = FT_STATUS(status);
        rule.reportedCount = uint32_t(bytesRead);
        program.bus.addFault(rule);
        program.form().SetLampColour(5);
        QCOMPARE(Link().protocol, LampProtocol::Unknown);
        QVERIFY(!program.bus.device(lamp).shown);
        program.form().SetLampColour(5);
        QCOMPARE(Link().protocol, LampProtocol::Binary);
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        QVERIFY(NoCommandOfTheOtherProtocol(program.bus, lamp));
    }

    void probeOfATtyWhoseQueueCallAlwaysFails()
    {
        // Some USB-serial ttys cannot tell how many bytes wait: a lamp that
        // answers is still a text lamp and gets its colours every time.
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.bus.addFault({"FT_GetQueueStatus", 0, 0, SimulatedBus::kAlways, FT_IO_ERROR, {}, {}});
        for (int code : {1, 2, 3}) {
            program.form().SetLampColour(code);
            QCOMPARE(program.bus.device(lamp).shown->code, code);
        }
        QCOMPARE(Link().protocol, LampProtocol::Text);
        const std::vector<uint8_t> probe = {'V', 'E', 'R', '\r', '\n'};
        QCOMPARE(std::count_if(program.bus.device(lamp).received.begin(), program.bus.device(lamp).received.end(),
                               [&](const SimulatedBus::Reception& r) { return r.bytes == probe; }),
                 std::ptrdiff_t(1));
    }

    void offThatDidNotArriveArrivesAtTheNextPollingTick_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("probed");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("action");
        const char* textCalls[] = {"FT_OpenEx", "FT_SetBaudRate", "FT_SetTimeouts", "FT_SetDataCharacteristics",
                                   "FT_Write", "FT_GetQueueStatus", "FT_Read", "FT_Close"};
        const char* binaryCalls[] = {"FT_OpenEx", "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_Write",
                                     "FT_Close"};
        for (Kind kind : {Kind::TextLamp, Kind::BinaryLamp}) {
            const char* name = kind == Kind::TextLamp ? "text" : "binary";
            // Every call of the off's own exchange, after the lamp was probed.
            for (const char* function : kind == Kind::TextLamp ? std::vector<const char*>(std::begin(textCalls), std::end(textCalls))
                                                               : std::vector<const char*>(std::begin(binaryCalls), std::end(binaryCalls)))
                QTest::addRow("%s lamp, off's %s", name, function) << int(kind) << true << QString(function) << "pause";
            // Every call of the probe that an off to an unprobed lamp begins with.
            for (const char* function : textCalls)
                QTest::addRow("%s lamp, probe's %s", name, function) << int(kind) << false << QString(function) << "stop";
        }
        for (const char* action : {"main group", "complaint", "pause", "stop"})
            QTest::addRow("text lamp, open failed at %s", action)
                << int(Kind::TextLamp) << true << "FT_OpenEx" << QString(action);
    }

    void offThatDidNotArriveArrivesAtTheNextPollingTick()
    {
        QFETCH(int, kind);
        QFETCH(bool, probed);
        QFETCH(QString, function);
        QFETCH(QString, action);
        FreshProgram program;
        const auto lamp = AttachLamp(program.bus, Kind(kind), "Pavo-Trine", "L1");
        // The lamp shows a colour of a treatment that was running.
        program.form().SetLampColour(5);
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        if (!probed)
            TheLampLink().PassEnded(LampSearch());  // a pass that saw no lamp

        program.bus.failNext(function.toStdString());
        SwitchOffBy(program.form(), action);
        PollingTick(program.form());
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        QVERIFY(!TheLampLink().OffOwed());
        QVERIFY(NoCommandOfTheOtherProtocol(program.bus, lamp));
        QCOMPARE(program.bus.openHandleCount(), size_t(0));

        // Once it has arrived, polling sends nothing more.
        const std::size_t received = program.bus.device(lamp).received.size();
        PollingTick(program.form());
        PollingTick(program.form());
        QCOMPARE(program.bus.device(lamp).received.size(), received);
    }

    void pendingOffWaitsForTheLampAndGivesWayToATreatment()
    {
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(5);
        // Pulled out while it shines; Stop cannot reach it.
        program.bus.detach(lamp);
        SwitchOffBy(program.form(), "stop");
        PollingTick(program.form());
        QVERIFY(TheLampLink().OffOwed());
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        // Plugged in again: switched off at the next tick.
        program.bus.reattach(lamp);
        PollingTick(program.form());
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        QVERIFY(!TheLampLink().OffOwed());

        // A treatment started while an off waits drops the off: the lamp gets
        // the treatment's colours only.
        program.bus.faults(lamp).openFails = true;
        SwitchOffBy(program.form(), "complaint");
        QVERIFY(TheLampLink().OffOwed());
        program.bus.faults(lamp).openFails = false;
        const std::size_t historyBefore = program.bus.device(lamp).history.size();
        Start(program.form());
        QVERIFY(!TheLampLink().OffOwed());
        TreatmentTick(program.form());
        const auto& history = program.bus.device(lamp).history;
        QCOMPARE(history.size(), historyBefore + 1);
        QVERIFY(history.back().code != kColourOff);
    }

    void strayByteOnOpenLeavesABinaryLampBinary_data()
    {
        QTest::addColumn<QByteArray>("stray");
        QTest::newRow("0x00") << QByteArray(1, '\0');
        QTest::newRow("0xFF") << QByteArray(1, '\xFF');
        QTest::newRow("0x00 0xFF") << QByteArray("\x00\xFF", 2);
    }

    void strayByteOnOpenLeavesABinaryLampBinary()
    {
        QFETCH(QByteArray, stray);
        FreshProgram program;
        SimulatedBus::DeviceSetup setup;
        setup.kind = Kind::BinaryLamp;
        setup.description = "Pavo-Trine";
        setup.serial = "L1";
        setup.sentOnOpen = stray.toStdString();
        const auto lamp = program.bus.attach(setup);
        ChooseComplaint(program.form(), 0);
        QCOMPARE(Link().protocol, LampProtocol::Binary);
        // Across Start, Pause and a replug it stays binary and gets its colours.
        for (int round = 0; round < 2; ++round) {
            Start(program.form());
            TreatmentTick(program.form());
            QVERIFY(program.bus.device(lamp).shown);
            QVERIFY(program.bus.device(lamp).shown->code != kColourOff);
            SwitchOffBy(program.form(), "pause");
            QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
            program.bus.detach(lamp);
            PollingTick(program.form());
            program.bus.reattach(lamp);
        }
        QVERIFY(NoCommandOfTheOtherProtocol(program.bus, lamp));
    }

    void shortTextLineIsEndedBeforeTheNext()
    {
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(2);
        QCOMPARE(program.bus.device(lamp).shown->code, 2);
        // The off goes out short: the lamp holds "C00" and keeps shining.
        program.bus.faults(lamp).nextWriteDelivers_bytes = 3;
        SwitchOffBy(program.form(), "pause");
        QCOMPARE(program.bus.device(lamp).shown->code, 2);
        QVERIFY(TheLampLink().OffOwed());
        PollingTick(program.form());
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        QVERIFY(!TheLampLink().OffOwed());
        const auto& last = program.bus.device(lamp).received.back().bytes;
        QCOMPARE(std::string(last.begin(), last.end()), std::string("\r\nC000000\r\n"));
        // The line is clean again: the next line goes out as it is.
        program.form().SetLampColour(3);
        const auto& next = program.bus.device(lamp).received.back().bytes;
        QCOMPARE(std::string(next.begin(), next.end()), std::string("C0000FF\r\n"));
    }

    void shortProbeKeepsATextLampText()
    {
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.bus.faults(lamp).nextWriteDelivers_bytes = 2;  // "VE" reaches the lamp
        program.form().SetLampColour(5);
        QCOMPARE(Link().protocol, LampProtocol::Unknown);
        program.form().SetLampColour(5);
        QCOMPARE(Link().protocol, LampProtocol::Text);
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
    }

    void owedOffGoesToItsOwnLampOnly_data()
    {
        QTest::addColumn<QString>("newcomer");
        QTest::newRow("a TTL232R cable") << "cable";
        QTest::newRow("another text lamp") << "text";
        QTest::newRow("another binary lamp") << "binary";
    }

    void owedOffGoesToItsOwnLampOnly()
    {
        QFETCH(QString, newcomer);
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(5);
        program.bus.detach(lamp);
        SwitchOffBy(program.form(), "pause");
        QVERIFY(TheLampLink().OffOwed());
        const auto other = newcomer == "cable"  ? program.bus.attachBinaryLamp("TTL232R", "C1")
                           : newcomer == "text" ? program.bus.attachTextLamp("Pavo-Trine", "L2")
                                                : program.bus.attachBinaryLamp("Pavo-Trine", "L2");
        PollingTick(program.form());
        PollingTick(program.form());
        QVERIFY(program.bus.device(other).received.empty());
        // The off still belongs to the first lamp, which may still shine: it
        // reaches that lamp once it is back, however long the other one stayed.
        QVERIFY(TheLampLink().OffOwed());
        program.bus.detach(other);
        program.bus.reattach(lamp);
        PollingTick(program.form());
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        QVERIFY(!TheLampLink().OffOwed());
        QVERIFY(program.bus.device(other).received.empty());
    }

    void closeThatFailedIsClosedAgain_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("failingCloses");
        QTest::newRow("text lamp, once") << int(Kind::TextLamp) << 1;
        QTest::newRow("binary lamp, once") << int(Kind::BinaryLamp) << 1;
        QTest::newRow("text lamp, four times") << int(Kind::TextLamp) << 4;
        QTest::newRow("binary lamp, four times") << int(Kind::BinaryLamp) << 4;
    }

    void closeThatFailedIsClosedAgain()
    {
        // The off of a Pause whose close fails and leaves the lamp open: the
        // library refuses every open of it until the handle is closed again.
        QFETCH(int, kind);
        QFETCH(int, failingCloses);
        FreshProgram program;
        TForm1& form = program.form();
        const auto lamp = AttachLamp(program.bus, Kind(kind), "Pavo-Trine", "L1");
        form.SetLampColour(5);
        program.bus.faults(lamp).failingCloses = failingCloses;
        SwitchOffBy(form, "pause");
        QVERIFY(program.bus.isOpen(lamp));
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        // Every pass and every exchange closes it again first.
        program.bus.clearCalls();
        form.SetLampColour(3);
        QCOMPARE(program.bus.callNames().front(), std::string("FT_Close"));
        if (failingCloses > 1) {
            // Closing again failed and the open was refused: the display says
            // the lamp cannot be reached, and why, until the handle lets go.
            QVERIFY(!program.bus.device(lamp).shown || program.bus.device(lamp).shown->code != 3);
            program.bus.clearCalls();
            PollingTick(form);
            QCOMPARE(program.bus.callNames().front(), std::string("FT_Close"));
            QCOMPARE(form.ComboBox1->currentIndex(), 0);
            QVERIFY(form.ComboBox1->toolTip().contains(QStringLiteral("nicht schlie\u00dfen")));
            PollingTick(form);
            QVERIFY(!program.bus.isOpen(lamp));
            QCOMPARE(form.ComboBox1->currentIndex(), int(ProtocolOf(Kind(kind))) + 1);
            QVERIFY(form.ComboBox1->toolTip().isEmpty());
            form.SetLampColour(3);
        }
        QCOMPARE(program.bus.device(lamp).shown->code, 3);
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
        // From now on every close reports a failure but lets go: the lamp opens
        // each time, and the refusal of before no longer speaks for it.
        SimulatedBus::FaultRule rule;
        rule.function = "FT_Close";
        rule.times = SimulatedBus::kAlways;
        program.bus.addFault(rule);
        form.SetLampColour(4);
        QCOMPARE(program.bus.device(lamp).shown->code, 4);
        PollingTick(form);
        QCOMPARE(form.ComboBox1->currentIndex(), int(ProtocolOf(Kind(kind))) + 1);
    }

    void closeReportedFailedButLetGoShowsTheLamp()
    {
        // A library that reports every close as failed yet lets go of the
        // device: the lamp opens each time, so the display keeps "USB".
        FreshProgram program;
        TForm1& form = program.form();
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        SimulatedBus::FaultRule rule;
        rule.function = "FT_Close";
        rule.times = SimulatedBus::kAlways;
        program.bus.addFault(rule);
        for (int code : {1, 2, 3}) {
            form.SetLampColour(code);
            QCOMPARE(program.bus.device(lamp).shown->code, code);
            if (code > 1)
                QCOMPARE(form.ComboBox1->currentIndex(), 3);
        }
        PollingTick(form);
        QCOMPARE(form.ComboBox1->currentIndex(), 3);
        QVERIFY(form.ComboBox1->toolTip().isEmpty());
        // A handle that an open of its device has outlived is not closed again
        // and again: one close each for the pass, before the open and after it.
        program.bus.clearCalls();
        form.SetLampColour(4);
        const auto names = program.bus.callNames();
        QCOMPARE(std::count(names.begin(), names.end(), "FT_Close"), 3);
        // An open refused meanwhile (here by the device itself) shows the lamp
        // unreachable only until an open goes through again.
        program.bus.faults(lamp).openFails = true;
        form.SetLampColour(5);
        program.bus.faults(lamp).openFails = false;
        form.SetLampColour(6);
        QCOMPARE(program.bus.device(lamp).shown->code, 6);
        PollingTick(form);
        QCOMPARE(form.ComboBox1->currentIndex(), 3);
    }

    void owedOffWaitsThroughPassesThatFindNoLamp()
    {
        FreshProgram program;
        const auto lamp = program.bus.attachBinaryLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(5);
        program.bus.detach(lamp);
        SwitchOffBy(program.form(), "stop");
        const auto unrelated = program.bus.attachOther("FT232R USB UART", "A1");
        for (int tick = 0; tick < 3; ++tick)
            PollingTick(program.form());
        QVERIFY(TheLampLink().OffOwed());
        QVERIFY(program.bus.device(unrelated).received.empty());
        program.bus.reattach(lamp);
        PollingTick(program.form());
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        QVERIFY(!TheLampLink().OffOwed());
    }

    void timeoutsCallDecidesNoDelivery_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("text lamp") << int(Kind::TextLamp);
        QTest::newRow("binary lamp") << int(Kind::BinaryLamp);
    }

    void timeoutsCallDecidesNoDelivery()
    {
        QFETCH(int, kind);
        FreshProgram program;
        const auto lamp = AttachLamp(program.bus, Kind(kind), "Pavo-Trine", "L1");
        SimulatedBus::FaultRule rule;
        rule.function = "FT_SetTimeouts";
        rule.times = SimulatedBus::kAlways;
        program.bus.addFault(rule);
        // The time-outs govern reading only: the lamp is driven, and an off
        // that arrived is not sent again.
        program.form().SetLampColour(5);
        QCOMPARE(Link().protocol, ProtocolOf(Kind(kind)));
        QCOMPARE(program.bus.device(lamp).shown->code, 5);
        SwitchOffBy(program.form(), "pause");
        QCOMPARE(program.bus.device(lamp).shown->code, kColourOff);
        QVERIFY(!TheLampLink().OffOwed());
        program.bus.clearCalls();
        PollingTick(program.form());
        for (const auto& call : program.bus.calls())
            QVERIFY(call.function != "FT_OpenEx");
    }

    void noOffIsOwedBeforeAnyLampWasFound()
    {
        FreshProgram program;
        SwitchOffBy(program.form(), "pause");
        QVERIFY(!TheLampLink().OffOwed());
        // A lamp plugged in later is left alone by polling until it is used.
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        PollingTick(program.form());
        QVERIFY(Link().found);
        QVERIFY(program.bus.device(lamp).received.empty());
    }

    void textLampSilentAtItsFirstProbeGetsTextFromTheNextStart()
    {
        FreshProgram program;
        SimulatedBus::DeviceSetup setup;
        setup.kind = Kind::TextLamp;
        setup.description = "Pavo-Trine";
        setup.serial = "L1";
        setup.versionReply = "";  // still starting: its USB chip answers, the lamp not yet
        const auto lamp = program.bus.attach(setup);
        ChooseComplaint(program.form(), 0);
        QCOMPARE(Link().protocol, LampProtocol::Binary);
        Start(program.form());
        TreatmentTick(program.form());
        QVERIFY(!program.bus.device(lamp).shown);  // binary bytes are garbage to it

        program.bus.setVersionReply(lamp, "V2.07\r\n");
        program.form().Shape3MouseDown(program.form().Shape3, Qt::LeftButton, {}, 0, 0);
        Start(program.form());
        TreatmentTick(program.form());
        QCOMPARE(Link().protocol, LampProtocol::Text);
        QVERIFY(program.bus.device(lamp).shown);
        QVERIFY(OnlyLampBytes(program.bus, lamp, program.bus.device(lamp).received.size() - 1));
    }

    void binaryLampGetsAtMostOneMoreProbePerStartAndNeverText()
    {
        {
        FreshProgram program;
        const auto lamp = program.bus.attachBinaryLamp("Pavo-Trine", "B1");
        ChooseComplaint(program.form(), 0);
        QCOMPARE(ProbesReceived(program.bus, lamp), std::size_t(1));
        Start(program.form());
        for (int i = 0; i < 5; ++i)
            TreatmentTick(program.form());
        QCOMPARE(ProbesReceived(program.bus, lamp), std::size_t(2));
        QVERIFY(OnlyLampBytes(program.bus, lamp));
        QCOMPARE(Link().protocol, LampProtocol::Binary);
        }

        // A cable is never asked, Start or not.
        FreshProgram cableProgram;
        const auto cable = cableProgram.bus.attachBinaryLamp("TTL232R", "C1");
        ChooseComplaint(cableProgram.form(), 0);
        Start(cableProgram.form());
        TreatmentTick(cableProgram.form());
        QCOMPARE(ProbesReceived(cableProgram.bus, cable), std::size_t(0));
        QVERIFY(cableProgram.bus.device(cable).shown);
    }

    void sendOpensOnlyTheLampOfItsOwnPass()
    {
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(5);
        // The lamp goes; a board that happens to carry its serial number stays.
        program.bus.detach(lamp);
        const auto other = program.bus.attachOther("FT232R USB UART", "L1");
        program.bus.clearCalls();
        program.form().SetLampColour(6);
        QVERIFY(!Link().found);
        for (const auto& call : program.bus.calls())
            QCOMPARE(QString::fromStdString(call.function), QStringLiteral("FT_ListDevices"));
        QVERIFY(program.bus.device(other).received.empty());
    }

    void lampPulledDuringTheProbeIsProbedAgain()
    {
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().DetectLamp();
        // Unplugged between its open and its first setting, plugged in again
        // before the next send.
        program.bus.detachAfterCalls(lamp, 5);
        program.form().SetLampColour(3);
        QCOMPARE(Link().protocol, LampProtocol::Unknown);
        program.bus.reattach(lamp);
        program.form().SetLampColour(3);
        QCOMPARE(Link().protocol, LampProtocol::Text);
        QCOMPARE(program.bus.device(lamp).shown->code, 3);
    }

    void listShiftingInsideAPassNeverMakesAnotherDeviceTheLamp()
    {
        // The lamp at index 0 is unplugged after k calls of a send; the unrelated
        // device behind it moves to index 0.
        for (int k = 0; k < 12; ++k) {
            FreshProgram program;
            const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
            const auto other = program.bus.attachOther("FT232R USB UART", "A1");
            program.bus.detachAfterCalls(lamp, k);
            for (int tick = 0; tick < 3; ++tick) {
                program.form().SetLampColour(2);
                QVERIFY2(Link().serial != "A1", qPrintable(QString("unplugged after %1 calls").arg(k)));
                QVERIFY(DisplayAgrees(program.form()));
            }
            QVERIFY2(program.bus.device(other).received.empty(), qPrintable(QString("unplugged after %1 calls").arg(k)));
            QCOMPARE(program.bus.openHandleCount(), size_t(0));
            QCOMPARE(program.form().ComboBox1->currentIndex(), 0);
        }
    }

    void listShiftingBetweenTheReadsOfAPass()
    {
        // Unplugged exactly between the description read and the serial-number
        // read of its index: the serial number read belongs to the next device.
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        const auto other = program.bus.attachOther("FT232R USB UART", "A1");
        program.bus.detachAfterCalls(lamp, 2);
        program.form().DetectLamp();
        QVERIFY(!Link().found);
        QCOMPARE(Link().serial, std::string());
        QCOMPARE(program.form().ComboBox1->currentIndex(), 0);
        program.form().SetLampColour(4);
        QVERIFY(program.bus.device(other).received.empty());
    }

    void swappedLampIsProbedAnew_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("text lamp for a binary one") << int(Kind::TextLamp) << int(Kind::BinaryLamp);
        QTest::newRow("binary lamp for a text one") << int(Kind::BinaryLamp) << int(Kind::TextLamp);
    }

    void swappedLampIsProbedAnew()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        FreshProgram program;
        const auto first = AttachLamp(program.bus, Kind(before), "Pavo-Trine", "L1");
        program.form().SetLampColour(1);
        QCOMPARE(Link().protocol, ProtocolOf(Kind(before)));
        // Exchanged during a treatment: no pass in between saw no lamp.
        program.bus.detach(first);
        const auto second = AttachLamp(program.bus, Kind(after), "Pavo-Trine", "L2");
        program.form().SetLampColour(2);
        QCOMPARE(Link().serial, std::string("L2"));
        QCOMPARE(Link().protocol, ProtocolOf(Kind(after)));
        QCOMPARE(program.bus.device(second).shown->code, 2);
        QVERIFY(OnlyLampBytes(program.bus, second));
    }

    void swappedLampShowsUnprobedUntilItsFirstSend()
    {
        FreshProgram program;
        const auto first = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().SetLampColour(1);
        program.form().DetectLamp();
        QCOMPARE(program.form().ComboBox1->currentIndex(), 3);
        program.bus.detach(first);
        program.bus.attachBinaryLamp("Pavo-Trine", "L2");
        EngineOf(program.form().Timer2).fire();
        QCOMPARE(program.form().ComboBox1->currentIndex(), 1);
    }

    void absurdDeviceCounts_data()
    {
        QTest::addColumn<uint>("count");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("calls");
        // The count, the lamp's description, serial number and description
        // again, then the first index the library does not know ends the pass.
        QTest::newRow("all bits set") << 4294967295u << true << 5;
        QTest::newRow("two to the 31") << 2147483648u << true << 5;
        QTest::newRow("one too many") << 2u << true << 5;
        QTest::newRow("fewer than attached") << 1u << true << 4;
    }

    void absurdDeviceCounts()
    {
        QFETCH(uint, count);
        QFETCH(bool, found);
        QFETCH(int, calls);
        FreshProgram program;
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.bus.failCount(FT_OK, count);
        program.bus.clearCalls();
        program.form().DetectLamp();
        QCOMPARE(Link().found, found);
        QCOMPARE(int(program.bus.calls().size()), calls);
    }

    void aPassExaminesAtMostAFullBus()
    {
        // A library that knows every index still ends at 127 devices, and finds
        // a lamp among them.
        FreshProgram program;
        for (int i = 0; i < 200; ++i)
            program.bus.attachOther("FT232R USB UART", "A" + std::to_string(i));
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.bus.clearCalls();
        program.form().DetectLamp();
        QVERIFY(!Link().found);
        QCOMPARE(int(program.bus.calls().size()), 1 + 2 * int(kMaxExaminedDevices));

        FreshProgram again;
        again.bus.attachOther("FT232R USB UART", "A0");
        again.bus.attachTextLamp("Pavo-Trine", "L1");
        again.bus.failCount(FT_OK, 4294967295u);
        again.form().DetectLamp();
        QVERIFY(Link().found);
        QCOMPARE(Link().serial, std::string("L1"));
    }

    void lampShownOnlyWhenItsSerialNumberCanOpenIt_data()
    {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<bool>("usable");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("one character") << QByteArray("1") << true;
        QTest::newRow("49 characters") << QByteArray(49, 'S') << true;
        QTest::newRow("50 characters") << QByteArray(50, 'S') << false;
        QTest::newRow("63 characters") << QByteArray(63, 'S') << false;
        QTest::newRow("64 characters, no terminator") << QByteArray(64, 'S') << false;
        QTest::newRow("80 characters") << QByteArray(80, 'S') << false;
    }

    void lampShownOnlyWhenItsSerialNumberCanOpenIt()
    {
        QFETCH(QByteArray, serial);
        QFETCH(bool, usable);
        FreshProgram program;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", serial.toStdString());
        program.form().DetectLamp();
        QCOMPARE(Link().found, usable);
        QCOMPARE(program.form().ComboBox1->currentIndex(), usable ? 1 : 0);
        program.form().SetLampColour(8);
        // Shown as connected exactly when a colour reaches it.
        QCOMPARE(program.bus.device(lamp).shown.has_value(), usable);
    }

    void unusableLampDoesNotHideAUsableOne()
    {
        FreshProgram program;
        const auto good = program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.bus.attachTextLamp("Pavo-Trine", "");
        program.form().SetLampColour(9);
        QCOMPARE(Link().serial, std::string("L1"));
        QCOMPARE(program.bus.device(good).shown->code, 9);
    }

    void faultSweep_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("probed");
        QTest::addColumn<QString>("description");
        QTest::newRow("probe and text send") << int(Kind::TextLamp) << false << "Pavo-Trine";
        QTest::newRow("text send") << int(Kind::TextLamp) << true << "Pavo-Trine";
        QTest::newRow("probe and binary send") << int(Kind::BinaryLamp) << false << "Pavo-Trine";
        QTest::newRow("binary send") << int(Kind::BinaryLamp) << true << "Pavo-Trine";
        QTest::newRow("cable") << int(Kind::BinaryLamp) << false << "TTL232R";
    }

    void faultSweep()
    {
        QFETCH(int, kind);
        QFETCH(bool, probed);
        QFETCH(QString, description);

        // How many library calls a send makes when nothing goes wrong.
        std::size_t callsOfASend = 0;
        {
            FreshProgram program;
            AttachLamp(program.bus, Kind(kind), description.toStdString(), "L1");
            if (probed)
                program.form().SetLampColour(1);
            program.bus.clearCalls();
            program.form().SetLampColour(5);
            callsOfASend = program.bus.calls().size();
            QVERIFY(callsOfASend >= 5);
        }

        for (const bool pull : {false, true}) {
            for (std::size_t k = 0; k < callsOfASend; ++k) {
                const QString where = QString("%1 at call %2").arg(pull ? "pulled" : "failed").arg(k);
                FreshProgram program;
                const auto lamp = AttachLamp(program.bus, Kind(kind), description.toStdString(), "L1");
                const auto other = program.bus.attachOther("FT232R USB UART", "A1");
                if (probed)
                    program.form().SetLampColour(1);
                if (pull)
                    program.bus.detachAfterCalls(lamp, int(k));
                else
                    program.bus.failCallAt(k);
                program.form().SetLampColour(5);

                QVERIFY2(program.bus.openHandleCount() == 0, qPrintable(where));
                QVERIFY2(program.form().Timer2->Enabled(), qPrintable(where));
                QVERIFY2(DisplayAgrees(program.form()), qPrintable(where));

                // The fault is gone: the lamp is back (at the end of the list).
                if (pull && !program.bus.device(lamp).attached)
                    program.bus.reattach(lamp);
                program.form().SetLampColour(6);
                QVERIFY2(program.bus.device(lamp).shown && program.bus.device(lamp).shown->code == 6, qPrintable(where));
                QVERIFY2(Link().protocol == ProtocolOf(Kind(kind)), qPrintable(where));
                program.form().DetectLamp();
                QVERIFY2(program.form().ComboBox1->currentIndex() == int(ProtocolOf(Kind(kind))) + 1, qPrintable(where));
                QVERIFY2(program.bus.openHandleCount() == 0, qPrintable(where));
                QVERIFY2(program.bus.device(other).received.empty(), qPrintable(where));
            }
        }
    }
};

QUORVEL_TEST_MAIN(tst_LampFaults)
#include "tst_lampfaults.moc"
