// Sequences of user actions and device events that broke a rule of the lamp
// link, found and shrunk by tst_lamplinkmodel, kept as fixed cases: each row
// plays its steps against a freshly started program over the simulated bus and
// checks every step against the model (LampLinkModel.h says which rules).

#include "LampLinkModel.h"
#include "TestSupport.h"

class LampLinkCasesTest : public QObject
{
    Q_OBJECT

private slots:
    void sequenceKeepsTheRules_data();
    void sequenceKeepsTheRules();
    void sequencesReadAsTheyAreWritten();
};

void LampLinkCasesTest::sequenceKeepsTheRules_data()
{
    QTest::addColumn<QString>("steps");

    // Everyday use, and the rules that already held when the model was written.
    QTest::newRow("a text lamp through a treatment")
        << "plug text; poll; complaint 0; start; tick; tick; pause; poll; stop; start; tick";
    QTest::newRow("a binary lamp through a treatment") << "plug binary; complaint 0; start; tick; tick; stop; poll";
    QTest::newRow("a cable is never probed") << "plug cable; complaint 0; start; tick; tick";
    QTest::newRow("a lamp switched on late is asked again at Start")
        << "plug late; complaint 0; switch-on late; start; tick; tick";
    QTest::newRow("a clone of the lamp's serial number") << "plug text; plug twin; complaint 0; start; tick; poll";

    // A binary lamp that sends one byte when it is opened is no text lamp: the
    // byte is no printable answer to "VER".
    QTest::newRow("noise 00 on open: the off goes out as text") << "plug noisy 00; pause";
    QTest::newRow("noise FF on open: the off of a choice goes out as text") << "plug noisy ff; complaint 0";

    // A text line written short leaves the lamp a fragment; the next line must
    // end it first, and the short line counts as not delivered.
    QTest::newRow("short VER: the text lamp taken for a binary one")
        << "plug text; short-write text 1; complaint 0; start; tick";
    QTest::newRow("short colour line: the next one glued to it")
        << "plug text; complaint 0; short-write text 1; start; tick; tick";
    QTest::newRow("short off: the off sent again glued to it")
        << "plug text; complaint 0; start; tick; short-write text 3; pause; poll";
    QTest::newRow("short VER: the owed off goes out in binary") << "plug text; short-write text 1; pause; poll";
    QTest::newRow("short VER: the fragment outlives an exchange with another lamp")
        << "plug text; short-write text 1; pause; plug binary; pause; unplug binary; complaint 0";

    // An off that did not arrive is owed to the lamp that shone, not to the
    // next device a pass finds.
    QTest::newRow("owed off of a pulled text lamp goes to a binary lamp")
        << "plug text; complaint 0; start; tick; unplug text; pause; plug binary; poll";
    QTest::newRow("owed off of a lamp that cannot be opened goes to another lamp")
        << "plug binary; open-fails binary; pause; plug text; poll";

    // The owed off stays owed to its lamp while other lamps come and go.
    QTest::newRow("owed off outlives another lamp plugged for a moment")
        << "plug text; complaint 0; start; tick; unplug text; pause; plug binary; poll; unplug binary; "
           "plug text; poll";
    QTest::newRow("owed off outlives an off delivered to another lamp")
        << "plug binary; complaint 0; start; tick; unplug binary; stop; plug cable; pause; unplug cable; "
           "plug binary; poll";

    // Every Start asks the lamp once, and only its answer to that probe counts.
    QTest::newRow("a binary lamp that says A when opened stays binary")
        << "plug noisy 41; complaint 0; start; tick; pause; poll";
    QTest::newRow("a binary lamp that sends FF 41 when opened stays binary")
        << "plug noisy ff41; complaint 0; start; tick; tick; stop";
    QTest::newRow("a printable byte waiting in a binary lamp is no answer at the next Start")
        << "plug binary; complaint 0; start; tick; pause; stray binary; start; tick; pause";
    QTest::newRow("a text lamp swapped for a binary clone of its serial number: asked at Start")
        << "plug text; complaint 0; start; tick; swap text mimic; pause; start; tick; stop";
    QTest::newRow("a binary clone swapped for the text lamp: asked at Start")
        << "plug mimic; complaint 0; start; tick; swap mimic text; pause; start; tick; tick";
    QTest::newRow("a queue that cannot tell its size at the probe: what waits is read away all the same")
        << "fail FT_GetQueueStatus 0; plug noisy 41; stop";
    QTest::newRow("a text lamp asked at every Start") << "plug text; complaint 0; start; tick; pause; start; tick";
    QTest::newRow("the rest of a long reply is no answer to the next probe")
        << "plug chatty; complaint 0; start; tick; pause; start; tick; tick";

    // What a failed close left open is closed again before the next open.
    QTest::newRow("a failed close at a tick") << "plug text; complaint 0; start; close-fails text 1; tick; tick; pause; poll";
    QTest::newRow("a failed close at the off") << "plug binary; complaint 0; close-fails binary 1; pause; poll; poll";
    QTest::newRow("a close that keeps failing shows no connection")
        << "plug text; complaint 0; close-fails text 3; start; tick; tick; tick; tick; pause; poll";

    // Another device whose serial number cannot be read may carry the lamp's.
    QTest::newRow("another device's serial number unreadable")
        << "plug text; plug late; serial-unreadable text; pause";
    QTest::newRow("an unrelated device's serial number unreadable")
        << "plug other; serial-unreadable other; plug binary; complaint 0";

    // The time-outs call governs reading only: a probe whose time-outs could
    // not be set was still heard.
    QTest::newRow("time-outs failed at the probe: probed again")
        << "plug binary; fail FT_SetTimeouts 0; pause; poll";
}

void LampLinkCasesTest::sequenceKeepsTheRules()
{
    QFETCH(QString, steps);
    const std::string broken = RunSequence(ParseSequence(steps.toStdString()));
    QVERIFY2(broken.empty(), broken.c_str());
}

void LampLinkCasesTest::sequencesReadAsTheyAreWritten()
{
    const std::string text = "plug noisy ff; swap text cable; short-write late 3; fail FT_Write 2; count-fails; "
                             "group 1; complaint 0; start; tick; poll; heal twin; fail FT_ListDevices:serial 0; "
                             "plug noisy ff41; close-fails chatty 3; stray mimic";
    QCOMPARE(FormatSequence(ParseSequence(text)), text);
}

QUORVEL_TEST_MAIN(LampLinkCasesTest)
#include "tst_lamplinkcases.moc"
