// Lamp discovery: which attached device becomes the lamp, what the connection
// display shows, and when the polling runs.

#include "TestSupport.h"

#include "lamp/D2XXUnit.h"
#include "lamp/LampFinder.h"

namespace {

using Kind = SimulatedBus::Kind;

/// Devices as "kind:description:serial" ("t" text lamp, "b" binary lamp, "o" other).
using DeviceList = QStringList;

// Each entry is split on ':' and needs at least three parts, so a description holding a colon
// would shift the serial number. Devices are attached in list order, which sets their bus index.
// Any kind letter other than "t" or "b" attaches an unrelated device.
void Attach(SimulatedBus& bus, const DeviceList& devices)
{
    for (const QString& entry : devices) {
        const QStringList parts = entry.split(':');
        const std::string description = parts[1].toStdString();
        const std::string serial = parts[2].toStdString();
        if (parts[0] == "t")
            bus.attachTextLamp(description, serial);
        else if (parts[0] == "b")
            bus.attachBinaryLamp(description, serial);
        else
            bus.attachOther(description, serial);
    }
}

const QString k22 = "ZR0123456789V123456789";  // 22 characters, "ZR" at 1-2, "V" at 13

}  // namespace

class tst_LampDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void rules_data()
    {
        // serialBefore and protocolBefore set the lamp state the pass starts from, and serial and
        // protocolAfter give the state it leaves. item is the connection display's index: 0 means
        // no lamp, and a found lamp shows its protocol's value plus one (1 unprobed, 2 binary, 3
        // text). calls counts the library calls of this pass alone.
        QTest::addColumn<DeviceList>("devices");
        QTest::addColumn<QString>("serialBefore");
        QTest::addColumn<LampProtocol>("protocolBefore");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<LampProtocol>("protocolAfter");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("calls");

        // Calls: one for the count, one description per device in each pass,
        // a serial number and the description again per match, and once a lamp
        // is found the serial number of every other device.
        QTest::newRow("no device") << DeviceList{} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 1;
        // Three calls: the count, plus the one description read in each of the two passes (the
        // lamp-name pass and the cable pass). The cable pass runs only when the lamp-name pass
        // found nothing.
        QTest::newRow("unrelated device") << DeviceList{"o:FT232R USB UART:A1"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 3;
        // Four calls: the count, then the match's description, serial number and description
        // again. With a lamp found, the cable pass reads nothing. The serial equals the recorded
        // one, so the Text protocol is kept and the display shows item 3.
        QTest::newRow("exact name") << DeviceList{"t:Pavo-Trine:L1"} << "L1" << LampProtocol::Text << true << "L1" << LampProtocol::Text << 3 << 4;
        QTest::newRow("exact name, unprobed") << DeviceList{"t:Pavo-Trine:L1"} << "L1" << LampProtocol::Unknown << true << "L1" << LampProtocol::Unknown << 1 << 4;
        // A serial other than the recorded one drops the known protocol, so the display falls back
        // to item 1.
        QTest::newRow("another lamp than before is probed anew")
            << DeviceList{"t:Pavo-Trine:L1"} << "OLD" << LampProtocol::Text << true << "L1" << LampProtocol::Unknown << 1 << 4;
        // Names compare case-sensitively, so neither spelling matches. Losing the lamp sets the
        // protocol back to Unknown, while the recorded serial stays.
        QTest::newRow("wrong case") << DeviceList{"t:pavo-trine:L1", "t:PAVO-TRINE:L2"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 5;
        // This description matches and keeps the recorded Binary protocol. The next four rows each
        // break one condition (a lower-case v, 21 or 23 characters, a lower-case zr), and none of
        // them finds a lamp.
        QTest::newRow("22 characters") << DeviceList{"t:" + k22 + ":L1"} << "L1" << LampProtocol::Binary << true << "L1" << LampProtocol::Binary << 2 << 4;
        QTest::newRow("lower-case v") << DeviceList{"t:ZR0123456789v123456789:L1"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 3;
        QTest::newRow("21 characters") << DeviceList{"t:ZR0123456789V12345678:L1"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 3;
        QTest::newRow("23 characters") << DeviceList{"t:ZR0123456789V1234567890:L1"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 3;
        QTest::newRow("lower-case zr") << DeviceList{"t:zr0123456789V123456789:L1"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 3;
        // Eight calls: the count, three for each matching lamp, and L1's serial number read again
        // as that of a device other than the winner.
        QTest::newRow("two lamps, higher index wins")
            << DeviceList{"t:Pavo-Trine:L1", "t:" + k22 + ":L2"} << "L2" << LampProtocol::Text << true << "L2" << LampProtocol::Text << 3 << 8;
        // Six calls: the count, C1's description, three for L1, then C1's serial number. The cable
        // pass never runs.
        QTest::newRow("lamp and cable") << DeviceList{"b:TTL232R:C1", "t:Pavo-Trine:L1"} << "L1" << LampProtocol::Text << true << "L1" << LampProtocol::Text << 3 << 6;
        // A cable is taken as binary whatever was recorded before, and its serial replaces the old
        // one. Five calls: the count, one description in the lamp pass, and three in the cable
        // pass.
        QTest::newRow("cable alone") << DeviceList{"b:TTL232R:C1"} << "OLD" << LampProtocol::Text << true << "C1" << LampProtocol::Binary << 2 << 5;
        QTest::newRow("cable alone, same serial") << DeviceList{"b:TTL232R:C1"} << "C1" << LampProtocol::Text << true << "C1" << LampProtocol::Binary << 2 << 5;
        QTest::newRow("cable alone, unprobed") << DeviceList{"b:TTL232R:C1"} << "OLD" << LampProtocol::Unknown << true << "C1" << LampProtocol::Binary << 2 << 5;
        // Thirteen calls: the count and three descriptions in the lamp pass, then three each for
        // C1 and C2 and one for x in the cable pass, then the serial numbers of C1 and x.
        QTest::newRow("two cables") << DeviceList{"b:TTL232R:C1", "o:x:y", "b:TTL232R:C2"} << "OLD" << LampProtocol::Unknown << true << "C2" << LampProtocol::Binary << 2 << 13;
        // An open by a serial number two devices carry could reach either: no lamp.
        QTest::newRow("lamp sharing its serial with an unrelated device")
            << DeviceList{"o:FT232R USB UART:L1", "t:Pavo-Trine:L1"} << "L1" << LampProtocol::Text << false << "L1" << LampProtocol::Unknown << 0 << 6;
        QTest::newRow("two lamps sharing a serial")
            << DeviceList{"t:Pavo-Trine:L1", "t:Pavo-Trine:L1"} << "L1" << LampProtocol::Text << false << "L1" << LampProtocol::Unknown << 0 << 8;
        // Eight calls, the last being x's serial number. It equals C1's, so the match is dropped
        // and nothing is found.
        QTest::newRow("cable sharing its serial")
            << DeviceList{"b:TTL232R:C1", "o:x:C1"} << "OLD" << LampProtocol::Unknown << false << "OLD" << LampProtocol::Unknown << 0 << 8;
        // The cable name compares case-sensitively too, so a lower-case one is an unrelated
        // device.
        QTest::newRow("cable in other case") << DeviceList{"b:ttl232r:C1"} << "OLD" << LampProtocol::Text << false << "OLD" << LampProtocol::Unknown << 0 << 3;
    }

    void rules()
    {
        QFETCH(DeviceList, devices);
        QFETCH(QString, serialBefore);
        QFETCH(LampProtocol, protocolBefore);
        QFETCH(bool, found);
        QFETCH(QString, serial);
        QFETCH(LampProtocol, protocolAfter);
        QFETCH(int, item);
        QFETCH(int, calls);
        FreshProgram program;
        Attach(program.bus, devices);
        // The recorded serial and protocol are set first and the calls made so far are dropped, so
        // the count checked below covers this pass alone.
        AssumeLampProbed(serialBefore.toStdString(), protocolBefore);
        program.bus.clearCalls();
        program.form().DetectLamp();
        QCOMPARE(Link().found, found);
        QCOMPARE(QString::fromStdString(Link().serial), serial);
        QCOMPARE(Link().protocol, protocolAfter);
        QCOMPARE(program.form().ComboBox1->currentIndex(), item);
        QCOMPARE(program.form().ComboBox1->currentText(), item == 0 ? QStringLiteral("keine Verbindung") : QStringLiteral("USB"));
        // Nothing is ever opened.
        QCOMPARE(int(program.bus.calls().size()), calls);
        for (const auto& call : program.bus.calls())
            QCOMPARE(QString::fromStdString(call.function), QStringLiteral("FT_ListDevices"));
    }

    void unreadableDevicesAreNeverTheLamp_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("found");
        // A device whose description cannot be read is passed over; one whose
        // serial number cannot be read may carry the lamp's, so no open by it
        // is safe until that device is gone.
        QTest::newRow("description") << "description" << true;
        QTest::newRow("serial number") << "serial" << false;
    }

    void unreadableDevicesAreNeverTheLamp()
    {
        QFETCH(QString, failure);
        QFETCH(bool, found);
        FreshProgram program;
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        // L2 is attached after L1, so it has the higher index, and the fault set below is on L2
        // only.
        const auto second = program.bus.attachTextLamp("Pavo-Trine", "L2");
        if (failure == "description")
            program.bus.faults(second).descriptionReadFails = true;
        else
            program.bus.faults(second).serialReadFails = true;
        program.form().DetectLamp();
        // The second lamp is passed over, neither matched with the text read
        // before it nor given its description as serial number.
        QCOMPARE(Link().found, found);
        QCOMPARE(Link().serial, found ? std::string("L1") : std::string());
        QCOMPARE(program.form().ComboBox1->currentIndex(), found ? 1 : 0);
        // A non-empty tooltip goes with a lamp held back by the unreadable device, giving the
        // display's reason for showing none.
        QCOMPARE(program.form().ComboBox1->toolTip().isEmpty(), found);
        // A send after a pass without a lamp must open nothing, which the branch below checks.
        program.form().SetLampColour(5);
        if (!found) {
            QCOMPARE(program.bus.openHandleCount(), size_t(0));
            for (const auto& call : program.bus.calls())
                QVERIFY(call.function != "FT_OpenEx");
            // Once the unreadable device is gone, the lamp is the lamp again.
            program.bus.detach(second);
            program.form().DetectLamp();
            QVERIFY(Link().found);
            QCOMPARE(Link().serial, std::string("L1"));
            QVERIFY(program.form().ComboBox1->toolTip().isEmpty());
            return;
        }

        // front() is L1, the first attached. With it gone only L2 remains, and its description
        // cannot be read, so no lamp is found while the recorded serial L1 stays.
        program.bus.detach(program.bus.attachedDevices().front());
        program.form().DetectLamp();
        QVERIFY(!Link().found);
        QCOMPARE(program.form().ComboBox1->currentIndex(), 0);
        QCOMPARE(Link().serial, std::string("L1"));
    }

    void failedCountFindsNothing()
    {
        FreshProgram program;
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        program.form().DetectLamp();
        QVERIFY(Link().found);
        // The count call now fails. The count of 7 it reports is not acted on: the pass makes that
        // single call and stops.
        program.bus.failCount(FT_IO_ERROR, 7);
        program.bus.clearCalls();
        program.form().DetectLamp();
        QVERIFY(!Link().found);
        QCOMPARE(Link().protocol, LampProtocol::Unknown);
        QCOMPARE(program.form().ComboBox1->currentIndex(), 0);
        QCOMPARE(program.bus.calls().size(), size_t(1));
    }

    void pollingWhileTheClockIsOff()
    {
        FreshProgram program;
        TForm1& form = program.form();
        // Timer2 drives the polling. Each fire() runs one discovery pass and updates the display.
        auto& timer2 = EngineOf(form.Timer2);
        QVERIFY(timer2.isActive());
        QCOMPARE(form.ComboBox1->currentIndex(), -1);  // nothing shown before the first pass

        timer2.fire();
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        timer2.fire();  // plugged in: shown within one polling interval
        QCOMPARE(form.ComboBox1->currentIndex(), 1);
        program.bus.detach(lamp);
        timer2.fire();  // pulled out
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
        // The same device comes back and is shown again at the very next pass.
        program.bus.reattach(lamp);
        timer2.fire();
        QCOMPARE(form.ComboBox1->currentIndex(), 1);
    }

    void noPollingWhileTheClockRuns()
    {
        // One complaint showing rot for one minute, so sixty treatment ticks run its count down.
        FreshProgram program({"G", "A\trot\t1"});
        TForm1& form = program.form();
        form.lbg->SetItemIndex(0);
        form.ComplaintChosen();
        form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
        program.bus.clearCalls();
        // While the treatment runs, a polling fire makes no library call at all.
        EngineOf(form.Timer2).fire();
        QVERIFY(program.bus.calls().empty());
        // Also after the count reached zero, until Pause.
        for (int i = 0; i < 61; ++i)
            EngineOf(form.Timer1).fire();
        program.bus.clearCalls();
        EngineOf(form.Timer2).fire();
        QVERIFY(program.bus.calls().empty());
        // Shape3 is Pause. After it polling resumes, and with no device attached a pass is the
        // count call alone.
        form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
        program.bus.clearCalls();
        EngineOf(form.Timer2).fire();
        QCOMPARE(program.bus.callNames(), std::vector<std::string>{"FT_ListDevices"});
    }

    void pulledOutDuringATreatmentShowsAtTheNextTick()
    {
        // Five minutes of rot keep the treatment running through both ticks below.
        FreshProgram program({"G", "A\trot\t5"});
        TForm1& form = program.form();
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L1");
        form.lbg->SetItemIndex(0);
        form.ComplaintChosen();
        form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
        EngineOf(form.Timer1).fire();
        // The first tick's send probed the text lamp, so item 3 shows. A treatment tick updates
        // the display itself while polling is idle, which is why the pull shows at the next tick.
        QCOMPARE(form.ComboBox1->currentIndex(), 3);
        program.bus.detach(lamp);
        EngineOf(form.Timer1).fire();
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
    }

    void firstActivationRunsAPassWhateverTheAnswer_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void firstActivationRunsAPassWhateverTheAnswer()
    {
        QFETCH(bool, ok);
        FreshProgram program;
        TForm1& form = program.form();
        program.bus.attachTextLamp("Pavo-Trine", "L1");
        // The callback runs while the notice is up. It fires a polling pass and then clears the
        // calls, so the calls awaited below come from the pass that follows the answer.
        AnswerNextModalBox([ok, &program](QMessageBox& box) {
            // Polling goes on behind the notice.
            EngineOf(program.form().Timer2).fire();
            QCOMPARE(program.form().ComboBox1->currentIndex(), 1);
            program.bus.clearCalls();
            box.button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
        form.show();
        // Four calls: the count, then the lamp's description, serial number and description again.
        QTRY_COMPARE(program.bus.callNames().size(), size_t(4));
        QCOMPARE(form.ComboBox1->currentIndex(), 1);
        // Cancel leaves the window hidden and OK keeps it shown. The pass runs either way.
        QCOMPARE(form.isVisible(), ok);
        // A discovery pass, and no colour sent.
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
        QVERIFY(program.lampCalls.empty());
        QVERIFY(!program.bus.device(program.bus.attachedDevices().front()).shown.has_value());
    }

    void aListingReadsTheSerialNumbersThePassLeftUnread()
    {
        // Without a lamp a pass reads the serial numbers of matches only; a
        // listing then reads the others once, in index order, failures kept.
        FreshProgram program;
        program.bus.attachOther("FT232R USB UART", "A1");
        const auto unreadable = program.bus.attachOther("FT232R USB UART", "B2");
        program.bus.faults(unreadable).serialReadFails = true;
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "L3");
        program.bus.faults(lamp).serialReadFails = true;
        std::vector<DeviceFinding> findings;
        // One pass run outside the form. It fills one finding per attached device in index order.
        const LampSearch search = SearchForLamp(&findings);
        QVERIFY(!search.found);
        QCOMPARE(findings.size(), std::size_t(3));
        // Only L3 matched by description, so only its serial read was attempted during the pass.
        QVERIFY(!findings[0].serialRead && !findings[1].serialRead && findings[2].serialRead);
        const std::size_t callsBefore = program.bus.calls().size();

        ReadUnreadSerials(findings);
        // Two calls, one serial read each for A1 and B2. L3, already attempted, is not asked
        // again.
        QCOMPARE(program.bus.calls().size() - callsBefore, std::size_t(2));
        QCOMPARE(findings[0].serialStatus, FT_STATUS(FT_OK));
        QCOMPARE(findings[0].serial, std::string("A1"));
        // A failed read still counts as read: its status is kept and the serial is left empty.
        QVERIFY(findings[1].serialRead && findings[1].serialStatus != FT_OK);
        QCOMPARE(findings[1].serial, std::string());
        // L3's failed read during the pass leaves its verdict as SerialUnreadable.
        QCOMPARE(findings[2].verdict, DeviceVerdict::SerialUnreadable);
        // What was read stays read: a second listing asks nothing.
        ReadUnreadSerials(findings);
        QCOMPARE(program.bus.calls().size() - callsBefore, std::size_t(2));
    }
};

QUORVEL_TEST_MAIN(tst_LampDiscovery)
#include "tst_lampdiscovery.moc"
