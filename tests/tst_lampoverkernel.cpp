// End to end over the Linux kernel serial driver: the window's treatment drives
// a text-protocol lamp played by the test on the master side of a
// pseudo-terminal that a fake sysfs tree presents as an FTDI ttyUSB device.

#include "TestSupport.h"

#include "lamp/DeviceLibrary.h"
#include "lamp/FakeSerialTree.h"
#include "lamp/WindowLinkHost.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/PtyLamp.h"

#include <QTemporaryDir>

#include <unistd.h>

class tst_LampOverKernel : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ResetLinuxSerialRoots();
    }

    void treatmentDrivesAPtyLamp()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        FakeSerialTree tree(root.path().toStdString());
        QVERIFY(tree.addDevice(0, "Pavo-Trine", std::string("PTY0001")));
        FreshProgram program({"G", "Beispiel\tgr\xFCn\t1\tgelb\t1"});
        TForm1& form = program.form();
        SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
        QVERIFY(UseDeviceLibrary(LinuxSerialLibrary()));
        PtyLamp lamp(tree);
        // The window sleeps while it waits for a reply, so serving the pseudo-terminal in each
        // sleep lets the lamp read the command and answer within the same call, with no second
        // thread.
        SetSleepFunction([&](uint32_t) { lamp.serviceLine(); });

        form.DetectLamp();
        QCOMPARE(Link().serial, std::string("PTY0001"));
        // Item 1 is shown for a lamp that has been found but not yet probed; the protocol tests
        // show items 2 and 3 once the lamp has been probed as binary or text.
        QCOMPARE(form.ComboBox1->currentIndex(), 1);

        form.lbg->SetItemIndex(0);
        // Choosing a complaint probes the lamp and then switches it off, so the wire carries "VER"
        // and then C000000.
        form.lbgMouseDown(form.lbg, Qt::LeftButton, {}, 0, 0);
        QCOMPARE(lamp.lines, (std::vector<std::string>{"VER\r\n", "C000000\r\n"}));
        QCOMPARE(Link().protocol, LampProtocol::Text);

        // Every Start asks the lamp once more before its first colour.
        form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
        // The first treatment tick sends the first step's colour, and the list then shows item 3
        // because the probe found the text protocol.
        EngineOf(form.Timer1).fire();
        QCOMPARE(form.ComboBox1->currentIndex(), 3);
        form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
        // The second "VER" comes from Start; pausing switches the lamp off again.
        QCOMPARE(lamp.lines, (std::vector<std::string>{"VER\r\n", "C000000\r\n", "VER\r\n", "C00EC00\r\n",
                                                       "C000000\r\n"}));
        QVERIFY(lamp.lineSettingsRight);
        // Each exchange closes its port, so no port is left open between exchanges.
        QCOMPARE(LinuxSerialOpenPortCount(), size_t(0));

        // Pulled out: the next pass shows no connection.
        tree.unplug(0);
        // Timer2 is the polling pass, and it finds no device at index 0.
        EngineOf(form.Timer2).fire();
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
    }

    void lampTheUserCannotReachShowsNoConnection_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("node not made yet") << "missing";
        QTest::newRow("another device carries its serial number") << "shared";
    }

    void lampTheUserCannotReachShowsNoConnection()
    {
        QFETCH(QString, obstacle);
        QTemporaryDir root;
        FakeSerialTree tree(root.path().toStdString());
        QVERIFY(tree.addDevice(0, "Pavo-Trine", std::string("PTY0001")));
        // A second device with the same serial number makes the lamp ambiguous; the other row
        // removes the lamp's /dev node instead.
        if (obstacle == "shared")
            QVERIFY(tree.addDevice(1, "FT232R USB UART", std::string("PTY0001")));
        else
            QVERIFY(::unlink((tree.devRoot() + "/ttyUSB0").c_str()) == 0);
        FreshProgram program;
        SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
        QVERIFY(UseDeviceLibrary(LinuxSerialLibrary()));
        PtyLamp lamp(tree);
        SetSleepFunction([&](uint32_t) { lamp.serviceLine(); });

        EngineOf(program.form().Timer2).fire();
        QCOMPARE(program.form().ComboBox1->currentText(), QStringLiteral("keine Verbindung"));
        program.form().SetLampColour(2);
        // Nothing is written to the lamp while it cannot be reached.
        QVERIFY(lamp.lines.empty());

        // Once the obstacle is gone, the lamp is found and driven.
        if (obstacle == "shared")
            tree.unplug(1);
        else
            QVERIFY(::symlink(tree.slavePath(0).c_str(), (tree.devRoot() + "/ttyUSB0").c_str()) == 0);
        EngineOf(program.form().Timer2).fire();
        QCOMPARE(program.form().ComboBox1->currentText(), QStringLiteral("USB"));
        program.form().SetLampColour(2);
        // Only the last line is checked, because a probe comes before the colour.
        QCOMPARE(lamp.lines.back(), std::string("C00EC00\r\n"));
    }
};

QUORVEL_TEST_MAIN(tst_LampOverKernel)
#include "tst_lampoverkernel.moc"
