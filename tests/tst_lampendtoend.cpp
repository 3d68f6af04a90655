// End to end through the real window: choices and hotspot presses made with the
// mouse, the clock ticking, and the colours a simulated lamp shows.

#include "TestSupport.h"

namespace {

// Gruppe and Andere are groups. Each other line gives an entry's name, then colours and minutes in
// pairs, so Beispiel lasts 3 + 2 = 5 minutes.
const QByteArrayList kFixture = {
    "Gruppe",
    "Beispiel\tgr\xFCn\t3\tgelb\t2",
    "Zweite\tblau\t1",
    "Andere",
    "Dritte\trot\t1",
};

// Reduces a lamp's history to its colour codes, in the order they were shown.
std::vector<int> Codes(const std::vector<SimulatedBus::Shown>& history)
{
    std::vector<int> codes;
    for (const auto& shown : history)
        codes.push_back(shown.code);
    return codes;
}

}  // namespace

class tst_LampEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void treatmentDrivesTheLamp_data()
    {
        QTest::addColumn<bool>("textLamp");
        QTest::addColumn<int>("protocolItem");
        // protocolItem is the display index of the found protocol: 3 for text, 2 for binary.
        QTest::newRow("text protocol") << true << 3;
        QTest::newRow("binary protocol") << false << 2;
    }

    void treatmentDrivesTheLamp()
    {
        QFETCH(bool, textLamp);
        QFETCH(int, protocolItem);
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        const auto lamp = textLamp ? program.bus.attachTextLamp("Pavo-Trine", "L1")
                                   : program.bus.attachBinaryLamp("ZR0123456789V123456789", "L1");
        ShowAndConfirmNotice(form);
        QTRY_COMPARE(form.ComboBox1->currentIndex(), 1);  // found, not yet probed
        QWindow* window = form.windowHandle();

        QTest::mouseClick(window, Qt::LeftButton, {}, EntryCentre(form.lbg, 0));
        QCOMPARE(form.lt->text(), QStringLiteral("5:00"));
        QCOMPARE(Codes(program.bus.device(lamp).history), std::vector<int>{11});

        QTest::mouseClick(window, Qt::LeftButton, {}, form.Shape1->geometry().center());
        QCOMPARE(form.Label1->text(), QStringLiteral("Restdauer"));
        // One tick per second. Green fills ticks 1 to 179, yellow ticks 180 to 299, and tick 300
        // ends the treatment with 11. With the send on choosing, that makes 301 entries.
        for (int tick = 1; tick <= 300; ++tick) {
            EngineOf(form.Timer1).fire();
            const int expected = tick < 180 ? 2 : (tick < 300 ? 8 : 11);
            QCOMPARE(program.bus.device(lamp).shown->code, expected);
        }
        QCOMPARE(program.bus.device(lamp).history.size(), size_t(301));
        // The sends probed the lamp, so the display now names its protocol.
        QCOMPARE(form.ComboBox1->currentIndex(), protocolItem);

        QTest::mouseClick(window, Qt::LeftButton, {}, form.Shape2->geometry().center());  // Stop
        QCOMPARE(program.bus.device(lamp).history.size(), size_t(302));
        QTest::mouseClick(window, Qt::LeftButton, {}, form.Shape1->geometry().center());  // Start
        EngineOf(form.Timer1).fire();
        QCOMPARE(program.bus.device(lamp).shown->code, 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, form.Shape3->geometry().center());  // Pause
        QCOMPARE(program.bus.device(lamp).shown->code, 11);
        QTest::mouseClick(window, Qt::LeftButton, {}, EntryCentre(form.lbh, 1));  // main group
        // Start itself adds nothing. Its tick, Pause and this click each add one entry: 302 + 3 =
        // 305.
        QCOMPARE(program.bus.device(lamp).history.size(), size_t(305));
        QCOMPARE(program.bus.device(lamp).shown->code, 11);
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
    }

    void treatmentWithoutALampBehavesTheSame()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, EntryCentre(form.lbg, 0));
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Shape1->geometry().center());
        for (int tick = 0; tick < 181; ++tick)
            EngineOf(form.Timer1).fire();
        // 181 ticks leave 300 - 181 = 119 seconds, shown as 1:59. They also put the treatment past
        // second 180, into yellow, code 8.
        QCOMPARE(form.lt->text(), QStringLiteral("1:59"));
        // lampCalls records each code the program sends even with no lamp attached.
        QCOMPARE(program.lampCalls.back(), 8);
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
    }
};

QUORVEL_TEST_MAIN(tst_LampEndToEnd)
#include "tst_lampendtoend.moc"
