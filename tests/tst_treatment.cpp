// The treatment clock: list choices, Start, Pause, Stop, the tick and the colour
// of every minute, driven by firing the timers directly and by real input events.

#include "TestSupport.h"

#include "treatment/TreatmentClock.h"

#include <algorithm>

namespace {

/// Group 0: the worked example (3 min green, then 2 min yellow), a complaint of
/// total 0, one with a 0-minute step inside, a second complaint.  Group 1: one
/// complaint.  Group 2: totals beyond the schedule and negative minutes.
/// Group 3: empty.
const QByteArrayList kFixture = {
    "Erste",
    "Beispiel\tgr\xFCn\t3\tgelb\t2",
    "Null\tgr\xFCn\t\tblau\t",
    "Luecke\tgr\xFCn\t2\tblau\t\tgelb\t1",
    "Lang\trot\t16",
    "Zweite",
    "Einzeln\tblau\t1",
    "Grenzen",
    "Riesig\trot\t900\tblau\t200",
    "Negativ\trot\t5\tblau\t-2",
    "GanzNegativ\trot\t-5",
    "Leer",
};

// These are the indices of group 0's complaints in kFixture, which lbg lists because the program
// starts with group 0 selected.
constexpr int kExample = 0;
constexpr int kZero = 1;
constexpr int kGap = 2;
constexpr int kLong = 3;

const QString kChoose = QString::fromUtf8("Bitte wählen Sie");

// Each tick is one fire() of Timer1's engine, so a whole treatment runs in the test without any
// real time passing.
void Tick(TForm1& form, int times = 1)
{
    for (int i = 0; i < times; ++i)
        EngineOf(form.Timer1).fire();
}


// Shape3 is the Pause hotspot and Shape2 is Stop; the mouse button and the position are not used,
// as mouseOnTheRealWindow shows by pausing with the right button.
void Pause(TForm1& form) { form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0); }
void Stop(TForm1& form) { form.Shape2MouseDown(form.Shape2, Qt::LeftButton, {}, 0, 0); }

// Elapsed seconds divided by 60: with a 5-minute clock, 299 s remaining gives (300-299)/60 = 0,
// 240 s gives 1, and 0 s gives 5.
int MinuteIndex()
{
    return (ClockMinutes * 60 - RemainingSeconds) / 60;
}

// The state is read only from what can be observed (Timer1 on or off, the caption, the lt text and
// RemainingSeconds); any other combination is reported as "inconsistent", which makes a wrong
// transition visible.
QString StateOf(TForm1& form)
{
    const bool running = form.Timer1->Enabled();
    const QString caption = form.Label1->text();
    if (!running && form.lt->text().isEmpty() && caption == kChoose)
        return "Idle";
    // Ready means the clock is stopped with the full total showing, for example 5 minutes giving
    // "5:00" and 300 seconds remaining.
    if (!running && caption == "Behandlungsdauer" && form.lt->text() == QString::number(ClockMinutes) + ":00"
        && RemainingSeconds == ClockMinutes * 60)
        return "Ready";
    // Finished keeps Timer1 running with the caption "Restdauer" and differs from Running only in
    // that no seconds are left.
    if (running && caption == "Restdauer")
        return RemainingSeconds > 0 ? "Running" : "Finished";
    if (!running && caption == "Pause" && !form.lt->text().isEmpty())
        return "Paused";
    return "inconsistent";
}

/// Brings a fresh program into a state of the clock with the worked example.
void Enter(TForm1& form, const QString& state)
{
    // Idle needs no action. The other states start from the worked example, Beispiel with 5
    // minutes: Ready only chooses it; Running and Paused run 70 ticks, leaving 230 s; Finished
    // runs 300 ticks, leaving 0.
    if (state == "Idle")
        return;
    ChooseComplaint(form, kExample);
    if (state == "Ready")
        return;
    Start(form);
    Tick(form, state == "Finished" ? 300 : 70);
    if (state == "Paused")
        Pause(form);
}

// geometry() is in the parent's coordinates, so this point is correct as a window position only
// when the widget sits directly on the form.
QPoint CentreOf(QWidget* widget)
{
    return widget->geometry().center();
}

}  // namespace

class tst_Treatment : public QObject
{
    Q_OBJECT

private slots:
    // Beispiel builds the schedule 2,2,2,8,8,11,11. After a tick, the lamp gets the code for the
    // current minute: tick 180 leaves 120 s, minute (300-120)/60 = 3, code 8; from tick 300 on,
    // the time stays at 0 and the code is 11.
    void workedExample_data()
    {
        QTest::addColumn<int>("tick");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("code");
        QTest::newRow("1") << 1 << 299 << "4:59" << 0 << 2;
        QTest::newRow("59") << 59 << 241 << "4:01" << 0 << 2;
        QTest::newRow("60") << 60 << 240 << "4:00" << 1 << 2;
        QTest::newRow("180") << 180 << 120 << "2:00" << 3 << 8;
        QTest::newRow("299") << 299 << 1 << "0:01" << 4 << 8;
        QTest::newRow("300") << 300 << 0 << "0:00" << 5 << 11;
        QTest::newRow("301") << 301 << 0 << "0:00" << 5 << 11;
        QTest::newRow("1000") << 1000 << 0 << "0:00" << 5 << 11;
    }

    void workedExample()
    {
        QFETCH(int, tick);
        QFETCH(int, remaining);
        QFETCH(QString, display);
        QFETCH(int, minute);
        QFETCH(int, code);
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kExample);
        QCOMPARE(form.lt->text(), QStringLiteral("5:00"));
        QCOMPARE(RemainingSeconds, 300);
        Start(form);
        // The per-minute schedule exists only after Start: three green minutes, two yellow
        // minutes, then code 11 for the minutes after the end.
        QCOMPARE(std::vector<int>(MinuteSchedule, MinuteSchedule + 7), (std::vector<int>{2, 2, 2, 8, 8, 11, 11}));
        program.lampCalls.clear();
        Tick(form, tick);
        // Every tick makes exactly one lamp call, including the ticks after the end.
        QCOMPARE(int(program.lampCalls.size()), tick);
        QCOMPARE(RemainingSeconds, remaining);
        QCOMPARE(form.lt->text(), display);
        QCOMPARE(MinuteIndex(), minute);
        QCOMPARE(program.lampCalls.back(), code);
        QCOMPARE(form.Label1->text(), QStringLiteral("Restdauer"));
    }

    // There is one row for each of the five states combined with each of the six events, 30 rows
    // in all; a remaining value of -1 leaves the seconds unchecked in Idle, where there is no
    // complaint.
    void transitions_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("remaining");  // -1: not checked
        QTest::addColumn<std::vector<int>>("lamp");
        // "off" means a single lamp call with code 11 and "none" means no lamp call; Start and any
        // tick that is not running make no call, while a tick in Finished still sends "off".
        const std::vector<int> off{11};
        const std::vector<int> none{};
        struct Row { const char* from; const char* event; const char* to; int remaining; std::vector<int> lamp; };
        const Row rows[] = {
            {"Idle", "main group", "Idle", -1, off},
            {"Idle", "complaint", "Ready", 300, off},
            {"Idle", "Stop", "Idle", -1, off},
            {"Idle", "Start", "Idle", -1, none},
            {"Idle", "Pause", "Idle", -1, off},
            {"Idle", "tick", "Idle", -1, none},
            {"Ready", "main group", "Idle", -1, off},
            {"Ready", "complaint", "Ready", 300, off},
            {"Ready", "Stop", "Ready", 300, off},
            {"Ready", "Start", "Running", 300, none},
            {"Ready", "Pause", "Paused", 300, off},
            {"Ready", "tick", "Ready", 300, none},
            {"Running", "main group", "Idle", -1, off},
            {"Running", "complaint", "Ready", 300, off},
            {"Running", "Stop", "Ready", 300, off},
            {"Running", "Start", "Running", 230, none},
            {"Running", "Pause", "Paused", 230, off},
            {"Running", "tick", "Running", 229, {2}},
            {"Finished", "main group", "Idle", -1, off},
            {"Finished", "complaint", "Ready", 300, off},
            {"Finished", "Stop", "Ready", 300, off},
            {"Finished", "Start", "Finished", 0, none},
            {"Finished", "Pause", "Paused", 0, off},
            {"Finished", "tick", "Finished", 0, off},
            {"Paused", "main group", "Idle", -1, off},
            {"Paused", "complaint", "Ready", 300, off},
            {"Paused", "Stop", "Ready", 300, off},
            {"Paused", "Start", "Running", 230, none},
            {"Paused", "Pause", "Paused", 230, off},
            {"Paused", "tick", "Paused", 230, none},
        };
        // Each row is named from its start state and its event, for example "Running, tick".
        for (const Row& row : rows)
            QTest::addRow("%s, %s", row.from, row.event) << row.from << row.event << row.to << row.remaining << row.lamp;
    }

    void transitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, event);
        QFETCH(QString, to);
        QFETCH(int, remaining);
        QFETCH(std::vector<int>, lamp);
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        Enter(form, from);
        // Checking the start state first makes a failure in Enter show up there, and not as a
        // wrong transition.
        QCOMPARE(StateOf(form), from);
        const QString ltBefore = form.lt->text();
        const QString captionBefore = form.Label1->text();
        // The lamp calls made by Enter are cleared so that only the event under test is compared.
        program.lampCalls.clear();

        if (event == "main group") {
            // Pressing on the current group reloads its complaint list with nothing selected,
            // which leads to Idle whatever state the clock was in.
            form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
            QCOMPARE(form.lbg->ItemIndex(), -1);
        } else if (event == "complaint") {
            ChooseComplaint(form, kExample);
        } else if (event == "Stop") {
            Stop(form);
        } else if (event == "Start") {
            Start(form);
        } else if (event == "Pause") {
            Pause(form);
        } else {
            Tick(form);
        }

        QCOMPARE(StateOf(form), to);
        if (remaining >= 0)
            QCOMPARE(RemainingSeconds, remaining);
        QCOMPARE(program.lampCalls, lamp);
        if (event == "Start" || (event == "Pause" && from == "Idle")) {
            // Start changes the display only with the first tick; Pause without a
            // complaint keeps the caption.
            QCOMPARE(form.lt->text(), ltBefore);
            if (from == "Idle")
                QCOMPARE(form.Label1->text(), captionBefore);
        }
    }

    // Group 0, complaint 3 of the built-in catalogue lasts 46 minutes. Start changes only the
    // caption; the display changes with the first tick, to 45:59, which sends green (2).
    void antiAgingOnTheBuiltInCatalogue()
    {
        FreshProgram program;
        TForm1& form = program.form();
        form.lbh->SetItemIndex(0);
        form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
        ChooseComplaint(form, 3);
        QCOMPARE(form.lt->text(), QStringLiteral("46:00"));
        QCOMPARE(form.Label1->text(), QStringLiteral("Behandlungsdauer"));
        Start(form);
        QCOMPARE(form.Label1->text(), QStringLiteral("Restdauer"));
        QCOMPARE(form.lt->text(), QStringLiteral("46:00"));
        program.lampCalls.clear();
        Tick(form);
        QCOMPARE(form.lt->text(), QStringLiteral("45:59"));
        QCOMPARE(program.lampCalls, std::vector<int>{2});
        // Every minute's colour follows the steps: grün 3, gelb 3, grün 3, violett 4, ...
        Tick(form, 3 * 60);
        QCOMPARE(program.lampCalls.back(), 8);
        Tick(form, 3 * 60);
        QCOMPARE(program.lampCalls.back(), 2);
        Tick(form, 3 * 60);
        QCOMPARE(program.lampCalls.back(), 7);
    }

    // Both steps of Null have empty minute fields, giving a total of 0, so Start goes straight to
    // Finished and every tick sends 11.
    void totalZero()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kZero);
        QCOMPARE(form.lt->text(), QStringLiteral("0:00"));
        Start(form);
        QCOMPARE(StateOf(form), QStringLiteral("Finished"));
        program.lampCalls.clear();
        Tick(form, 3);
        QCOMPARE(form.lt->text(), QStringLiteral("0:00"));
        QCOMPARE(program.lampCalls, (std::vector<int>{11, 11, 11}));
    }

    // Luecke is green 2, blue with an empty field, then yellow 1, for a total of 3; the empty step
    // counts as 0 and adds no entry to the schedule, which becomes 2,2,8,11,11.
    void zeroMinuteStepAddsNoMinute()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kGap);
        QCOMPARE(form.lt->text(), QStringLiteral("3:00"));
        Start(form);
        QCOMPARE(std::vector<int>(MinuteSchedule, MinuteSchedule + 5), (std::vector<int>{2, 2, 8, 11, 11}));
    }

    void startWithoutComplaintDoesNothing()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        Start(form);
        QVERIFY(!form.Timer1->Enabled());
        QVERIFY(program.lampCalls.empty());
        QCOMPARE(form.Label1->text(), kChoose);
    }

    // A second Start while the clock is running does not restart the timer, so the phase and the
    // 290 s left after 10 ticks are kept.
    void startWhileRunningKeepsThePhase()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kExample);
        Start(form);
        Tick(form, 10);
        const int starts = EngineOf(form.Timer1).starts();
        Start(form);
        QCOMPARE(EngineOf(form.Timer1).starts(), starts);
        QCOMPARE(RemainingSeconds, 290);
        QCOMPARE(form.lt->text(), QStringLiteral("4:50"));
    }

    // 200 ticks leave 100 s, shown as 1:40, in minute 200/60 = 3, which is yellow; the tick after
    // resuming leaves 99 s in the same minute, so the lamp gets 8 again.
    void pauseThenStartResumesInTheSameMinute()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kExample);
        Start(form);
        Tick(form, 200);  // minute 3: yellow
        Pause(form);
        QCOMPARE(form.Label1->text(), QStringLiteral("Pause"));
        QCOMPARE(form.lt->text(), QStringLiteral("1:40"));
        const int starts = EngineOf(form.Timer1).starts();
        Start(form);
        // A fresh interval: the first tick comes one full second after Start.
        QCOMPARE(EngineOf(form.Timer1).starts(), starts + 1);
        QCOMPARE(form.lt->text(), QStringLiteral("1:40"));
        program.lampCalls.clear();
        Tick(form);
        QCOMPARE(form.lt->text(), QStringLiteral("1:39"));
        QCOMPARE(MinuteIndex(), 3);
        QCOMPARE(program.lampCalls, std::vector<int>{8});
    }

    // Pausing before any tick keeps the full 5:00 on the display, and Start then counts down from
    // there.
    void pauseBeforeStartThenStartRunsTheFullTime()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kExample);
        Pause(form);
        QCOMPARE(StateOf(form), QStringLiteral("Paused"));
        QCOMPARE(form.lt->text(), QStringLiteral("5:00"));
        Start(form);
        Tick(form);
        QCOMPARE(form.lt->text(), QStringLiteral("4:59"));
    }

    // After 320 ticks the time has stayed at 0; Stop goes back to the full 5:00 with the lamp off,
    // and the next Start begins again with green.
    void stopAfterTheEndRunsTheWholeTreatmentAgain()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kExample);
        Start(form);
        Tick(form, 320);
        program.lampCalls.clear();
        Stop(form);
        QCOMPARE(StateOf(form), QStringLiteral("Ready"));
        QCOMPARE(form.lt->text(), QStringLiteral("5:00"));
        QCOMPARE(program.lampCalls, std::vector<int>{11});
        Start(form);
        Tick(form);
        QCOMPARE(form.lt->text(), QStringLiteral("4:59"));
        QCOMPARE(program.lampCalls.back(), 2);
    }

    void longTotalsShowAllTheirDigits()
    {
        char text[24];
        // The minutes are printed without padding and with as many digits as needed, the seconds
        // always with two digits: 7200 s gives "120:00" and 65 s gives "1:05". The result is read
        // from the buffer passed in.
        QCOMPARE(QString(FormatRemainingTime(7200, text)), QStringLiteral("120:00"));
        QCOMPARE(QString(FormatRemainingTime(599, text)), QStringLiteral("9:59"));
        QCOMPARE(QString(FormatRemainingTime(65, text)), QStringLiteral("1:05"));
        QCOMPARE(QString(FormatRemainingTime(9, text)), QStringLiteral("0:09"));
        QCOMPARE(QString(FormatRemainingTime(0, text)), QStringLiteral("0:00"));
        FreshProgram program(kFixture);
        ChooseComplaint(program.form(), kLong);
        QCOMPARE(program.form().lt->text(), QStringLiteral("16:00"));
    }

    // --- No complaint selected -------------------------------------------

    void noComplaintSelected_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stop in a fresh list") << "stop";
        QTest::newRow("press in a fresh list") << "press";
        QTest::newRow("key release in a fresh list") << "key";
        QTest::newRow("press in the empty last group") << "empty group";
    }

    // Each row starts with a running treatment, resets the complaint list by pressing on the
    // group, and then reaches Stop or the complaint reaction with nothing selected; every way must
    // end in Idle with a single off call.
    void noComplaintSelected()
    {
        QFETCH(QString, how);
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kExample);
        Start(form);
        Tick(form, 5);
        form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);  // fresh list, nothing selected
        if (how == "empty group") {
            // Group 3, "Leer", has no complaints, so pressing on it leaves lbg empty.
            form.lbh->SetItemIndex(3);
            form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
            QCOMPARE(form.lbg->count(), 0);
        }
        program.lampCalls.clear();
        if (how == "stop") {
            Stop(form);
        } else if (how == "key") {
            int key = Qt::Key_Tab;
            form.lbgKeyUp(form.lbg, key, {});
        } else {
            // The click is aimed at a point where the test expects no entry of lbg, which the
            // check that the selection stays at -1 confirms.
            QTest::mouseClick(form.lbg->viewport(), Qt::LeftButton, {}, QPoint(50, 300));
        }
        QCOMPARE(form.lbg->ItemIndex(), -1);
        QCOMPARE(StateOf(form), QStringLiteral("Idle"));
        QCOMPARE(program.lampCalls, std::vector<int>{11});
        // Start still does nothing: the display stayed empty.
        Start(form);
        QVERIFY(!form.Timer1->Enabled());
    }

    // --- Selection moved without a reaction --------------------------------

    void pressOnOneComplaintReleaseOverAnother()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        // Real input needs a shown window, and the notice must be accepted before anything else
        // can be done with it.
        ShowAndConfirmNotice(form);
        QWidget* viewport = form.lbg->viewport();
        const QPoint first = form.lbg->visualItemRect(form.lbg->item(kLong)).center();
        const QPoint other = form.lbg->visualItemRect(form.lbg->item(kExample)).center();
        QTest::mousePress(viewport, Qt::LeftButton, {}, first);
        // The move event is built by hand so that it carries the held left button, which makes the
        // list treat it as a drag that moves the selection.
        QMouseEvent move(QEvent::MouseMove, other, viewport->mapToGlobal(other), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, other);
        QCOMPARE(form.lbg->ItemIndex(), kExample);  // the list followed the pointer
        // The reaction ran on the press, over Lang, so the display shows Lang's 16 minutes even
        // though the selection ended on Beispiel.
        QCOMPARE(form.lt->text(), QStringLiteral("16:00"));  // the reaction read the first

        Start(form);
        program.lampCalls.clear();
        Tick(form, 16 * 60);
        // The clock runs the complaint its time came from: 16 minutes of red, then off.
        QCOMPARE(program.lampCalls.front(), 1);
        // Index 958 is the second-to-last tick of 960, with 1 s left, still in minute 15 and so
        // red; the last tick reaches 0:00 and sends 11.
        QCOMPARE(program.lampCalls[16 * 60 - 2], 1);
        QCOMPARE(program.lampCalls.back(), 11);
        QCOMPARE(form.lt->text(), QStringLiteral("0:00"));
    }

    void keyHeldInTheComplaintsWhileTicksArrive()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ChooseComplaint(form, kLong);
        Start(form);
        Tick(form, 60);
        // The list moves its selection on the key press; the reaction waits for
        // the release, and the ticks in between keep to the running complaint.
        form.lbg->SetItemIndex(kZero);
        program.lampCalls.clear();
        Tick(form, 120);
        QCOMPARE(program.lampCalls, std::vector<int>(120, 1));
        // 60 + 120 ticks out of 960 s leaves 780 s, shown as 13:00, with every one of those ticks
        // still red.
        QCOMPARE(form.lt->text(), QStringLiteral("13:00"));
    }

    // --- Rows the schedule cannot hold -------------------------------------

    void totalAboveTheSchedule()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        form.lbh->SetItemIndex(2);
        form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
        // The group's totals are read when its list is loaded: Riesig adds up to 900 + 200 = 1100,
        // but the clock shows only 1000 minutes.
        QCOMPARE(TotalMinutes[0], 1100);
        ChooseComplaint(form, 0);
        QCOMPARE(form.lt->text(), QStringLiteral("1000:00"));
        Start(form);
        // The schedule is cut off at 1000 minutes: minutes 0 to 899 are red (1), 900 to 999 blue
        // (3), and minute 1000 is 11, so only 100 of blue's 200 minutes are used.
        QCOMPARE(int(MinuteSchedule[899]), 1);
        QCOMPARE(int(MinuteSchedule[900]), 3);
        QCOMPARE(int(MinuteSchedule[999]), 3);
        QCOMPARE(int(MinuteSchedule[1000]), 11);
        program.lampCalls.clear();
        Tick(form, 1000 * 60 + 5);
        // Tick 59940 leaves 60 s, which is still minute 999, blue; the 5 extra ticks after the end
        // send 11.
        QCOMPARE(program.lampCalls[999 * 60], 3);
        QCOMPARE(program.lampCalls.back(), 11);
        QCOMPARE(form.lt->text(), QStringLiteral("0:00"));
    }

    void negativeMinutes_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("coloured");
        // Negativ has red 5 and blue -2, and the negative step adds nothing, so the total is 5
        // minutes, all red; GanzNegativ has only -5, which gives 0:00 and no coloured minute.
        QTest::newRow("negative step") << 1 << "5:00" << 5;
        QTest::newRow("negative total") << 2 << "0:00" << 0;
    }

    void negativeMinutes()
    {
        QFETCH(int, row);
        QFETCH(QString, display);
        QFETCH(int, coloured);
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        form.lbh->SetItemIndex(2);
        form.lbhMouseDown(form.lbh, Qt::LeftButton, {}, 0, 0);
        ChooseComplaint(form, row);
        QCOMPARE(form.lt->text(), display);
        QVERIFY(RemainingSeconds >= 0);
        Start(form);
        program.lampCalls.clear();
        Tick(form, coloured * 60 + 3);
        // All ticks except the last coloured one must be red; that last tick reaches 0:00 and
        // sends 11. When coloured is 0, the loop does not run.
        for (int i = 0; i < coloured * 60 - 1; ++i)
            QCOMPARE(program.lampCalls[i], 1);
        // The lamp is off once the display reaches 0:00.
        QCOMPARE(program.lampCalls.back(), 11);
        QCOMPARE(form.lt->text(), QStringLiteral("0:00"));
    }

    // --- Real input events -------------------------------------------------

    void mouseOnTheRealWindow()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QWindow* window = form.windowHandle();
        program.lampCalls.clear();

        // The clicks go to the QWindow, so they reach the widget under the point the same way a
        // real click does, including the hotspots Shape1 to Shape3.
        QTest::mouseClick(window, Qt::LeftButton, {}, EntryCentre(form.lbg, kExample));
        QCOMPARE(form.lbg->ItemIndex(), kExample);
        QCOMPARE(form.lt->text(), QStringLiteral("5:00"));
        QCOMPARE(program.lampCalls, std::vector<int>{11});

        QTest::mouseClick(window, Qt::LeftButton, {}, CentreOf(form.Shape1));  // Start
        QCOMPARE(StateOf(form), QStringLiteral("Running"));
        Tick(form);
        QCOMPARE(form.lt->text(), QStringLiteral("4:59"));
        QTest::mouseClick(window, Qt::RightButton, {}, CentreOf(form.Shape3));  // Pause, any button
        QCOMPARE(StateOf(form), QStringLiteral("Paused"));
        QTest::mouseClick(window, Qt::MiddleButton, {}, CentreOf(form.Shape2));  // Stop
        QCOMPARE(StateOf(form), QStringLiteral("Ready"));
        // The lamp calls are, in order: choosing the complaint (11), the tick (2), Pause (11), and
        // Stop (11).
        QCOMPARE(program.lampCalls, (std::vector<int>{11, 2, 11, 11}));

        // A right-button press in the list counts but does not move the selection.
        QTest::mouseClick(window, Qt::RightButton, {}, EntryCentre(form.lbg, kLong));
        QCOMPARE(form.lbg->ItemIndex(), kExample);
        QCOMPARE(program.lampCalls.size(), size_t(5));

        QTest::mouseClick(window, Qt::LeftButton, {}, EntryCentre(form.lbh, 1));
        QCOMPARE(form.lbh->ItemIndex(), 1);
        QCOMPARE(form.lbg->count(), 1);
        QCOMPARE(StateOf(form), QStringLiteral("Idle"));
    }

    void doubleClicksRunTheReactionTwice()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QWindow* window = form.windowHandle();
        program.lampCalls.clear();
        // Each press of the double click runs the complaint reaction, but the second Start leaves
        // the running timer alone, so it is started only once.
        QTest::mouseDClick(window, Qt::LeftButton, {}, EntryCentre(form.lbg, kExample));
        QCOMPARE(program.lampCalls, (std::vector<int>{11, 11}));
        QCOMPARE(StateOf(form), QStringLiteral("Ready"));
        QTest::mouseDClick(window, Qt::LeftButton, {}, CentreOf(form.Shape1));
        QCOMPARE(StateOf(form), QStringLiteral("Running"));
        QCOMPARE(EngineOf(form.Timer1).starts(), 1);
        QTest::mouseDClick(window, Qt::LeftButton, {}, CentreOf(form.Shape3));
        QCOMPARE(program.lampCalls, (std::vector<int>{11, 11, 11, 11}));
        QCOMPARE(StateOf(form), QStringLiteral("Paused"));
    }

    void keysOnTheLists()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        form.lbg->setFocus();
        form.lbg->SetItemIndex(kExample);
        program.lampCalls.clear();

        // The selection moves on the press and the reaction runs on the release, here for Null,
        // which shows 0:00.
        QTest::keyClick(form.lbg, Qt::Key_Down);
        QCOMPARE(form.lbg->ItemIndex(), kZero);
        QCOMPARE(form.lt->text(), QStringLiteral("0:00"));
        QCOMPARE(program.lampCalls, std::vector<int>{11});

        // Auto-repeat: the held key's repeats run nothing; its one real release does.
        QTest::keyPress(form.lbg, Qt::Key_Down);
        for (int i = 0; i < 2; ++i) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(form.lbg, &release);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(form.lbg, &press);
        }
        QCOMPARE(program.lampCalls.size(), size_t(1));
        QTest::keyRelease(form.lbg, Qt::Key_Down);
        QCOMPARE(program.lampCalls.size(), size_t(2));
        QCOMPARE(form.lbg->ItemIndex(), kLong);
        QCOMPARE(form.lt->text(), QStringLiteral("16:00"));

        // Shift and Alt combinations count too: every released key (Alt, then X
        // and Alt again).
        QTest::keyClick(form.lbg, Qt::Key_Shift);
        QCOMPARE(program.lampCalls.size(), size_t(3));
        // keyClick with Alt sends Alt down, X down, X up and Alt up, so there are two releases and
        // two reactions, taking the count from 3 to 5.
        QTest::keyClick(form.lbg, Qt::Key_X, Qt::AltModifier);
        QCOMPARE(program.lampCalls.size(), size_t(5));

        // A release whose press went elsewhere (the Enter that closed a box) is no key stroke.
        QTest::keyRelease(form.lbg, Qt::Key_Return);
        QCOMPARE(program.lampCalls.size(), size_t(5));
    }

    // A key held in a list, as each window system delivers it: "p" a press, "r" a
    // release, capitals marked as auto-repeat, each with the X time stamp it
    // carries (under X a repeat's release and press share one).  The list
    // reacts once per stroke, at the real release, to the selection the
    // presses moved to.
    void aHeldKeyIsOneStroke_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("reactions");  // reactions so far, after each event
        QTest::addColumn<int>("selected");
        // The X server asked for detectable auto-repeat: repeats come as
        // presses alone, which Qt cannot mark.
        QTest::newRow("X, repeats as presses") << "p100 p760 p800 p840 r870" << "00001" << 4;
        // Without it, and Qt saw each repeat's press behind its release.
        QTest::newRow("X, repeats as marked pairs") << "p100 R760 P760 R800 P800 r870" << "000001" << 3;
        QTest::newRow("Windows, repeats marked") << "p100 P760 P800 r870" << "0001" << 3;
        QTest::newRow("two strokes") << "p100 r180 p300 r380" << "0112" << 2;
        QTest::newRow("release without a press") << "r100" << "0" << 0;
    }

    void aHeldKeyIsOneStroke()
    {
        QFETCH(QString, events);
        QFETCH(QString, reactions);
        QFETCH(int, selected);
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        form.lbh->setFocus();
        program.lampCalls.clear();
        QString seen;
        for (const QString& event : events.split(' ')) {
            // A lowercase or uppercase 'p' means a press, and an uppercase letter sets the
            // auto-repeat flag.
            const bool press = event.at(0).toLower() == 'p';
            const bool repeat = event.at(0).isUpper();
            // Down, with the scan code X gives it.
            QKeyEvent key(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, 116, 0, 0,
                          QString(), repeat);
            // The digits after the letter are the time stamp, for example "P760" gives 760, and a
            // repeat's release and its press share the same one.
            key.setTimestamp(event.mid(1).toULongLong());
            QCoreApplication::sendEvent(form.lbh, &key);
            // The count of reactions so far is appended as one digit after each event, which is
            // enough while the count stays below 10.
            seen += QString::number(program.lampCalls.size());
        }
        QCOMPARE(seen, reactions);
        QCOMPARE(form.lbh->ItemIndex(), selected);
        // Every reaction in lbh reloads a group, and each reload sends only code 11.
        QVERIFY(std::all_of(program.lampCalls.begin(), program.lampCalls.end(), [](int code) { return code == 11; }));
    }

    void shiftTabFromComplaintsToMainGroupsStopsTheTreatment()
    {
        FreshProgram program(kFixture);
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        form.lbg->setFocus();
        ChooseComplaint(form, kExample);
        Start(form);
        Tick(form, 3);
        program.lampCalls.clear();
        QTest::keyPress(form.lbg, Qt::Key_Shift);
        // Focus moves on the press, so the Backtab release and then the Shift release both arrive
        // at lbh, and each runs its reaction: two off calls.
        QTest::keyPress(form.lbg, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(form.focusWidget(), form.lbh);
        // The release reaches the list that has the focus now.
        QTest::keyRelease(form.lbh, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(StateOf(form), QStringLiteral("Idle"));
        QCOMPARE(form.lbg->ItemIndex(), -1);
        QTest::keyRelease(form.lbh, Qt::Key_Shift);
        QCOMPARE(program.lampCalls, (std::vector<int>{11, 11}));

        // Tab back into the fresh list: its reaction finds nothing selected.
        QTest::keyPress(form.lbh, Qt::Key_Tab);
        QCOMPARE(form.focusWidget(), form.lbg);
        QTest::keyRelease(form.lbg, Qt::Key_Tab);
        QCOMPARE(StateOf(form), QStringLiteral("Idle"));
    }
};

QUORVEL_TEST_MAIN(tst_Treatment)
#include "tst_treatment.moc"
