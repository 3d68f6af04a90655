// What assistive technology sees of the window and what it hears: the hotspots
// as push buttons whose press action is a mouse press, the status bar, the
// announcements of the treatment's course and of the connection display.  List
// entries chosen through assistive technology need an active accessibility
// bridge, which Qt's offscreen platform lacks: the test through AT-SPI
// (tests/accessibility) covers them.

#include "TestSupport.h"

#include "app/Accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

#include <functional>

namespace {

using Step = std::function<void(TForm1&)>;

// Fires the timer engine directly instead of waiting for real time; the announcement rows treat
// each fire as one second, so 75 fires after a 9:00 start have passed 8:00 but not 7:00.
void Tick(TForm1& form, int times = 1)
{
    for (int i = 0; i < times; ++i)
        EngineOf(form.Timer1).fire();
}

// Goes through the accessibility interface, as a screen reader would, rather than through mouse
// events. If the interface or its action interface is missing, QVERIFY records the failure and
// returns from this helper before any action is triggered.
void Press(THotspot* hotspot)
{
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(hotspot);
    QVERIFY(button && button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

/// What a press leaves behind: the display, the caption, the clock, the lamp.
struct Outcome
{
    QString caption;
    QString display;
    bool running;
    // Read from the global RemainingSeconds, not from the form, so it reflects whichever program
    // ran last.
    int32_t remaining;
    // A copy of what the lamp was sent; callers clear the program's list first so only the press's
    // own traffic is compared.
    std::vector<int> lampCalls;
    // Compares every field, so one check covers the whole state; the test also compares the
    // caption and lamp calls on their own so that a mismatch prints those values.
    bool operator==(const Outcome& o) const
    {
        return caption == o.caption && display == o.display && running == o.running && remaining == o.remaining
               && lampCalls == o.lampCalls;
    }
};

// Takes copies, so it must run while the program is still alive; the mouse half of
// pressActionIsAMousePress calls it inside its inner scope.
Outcome OutcomeOf(FreshProgram& program)
{
    TForm1& form = program.form();
    return {form.Label1->text(), form.lt->text(), form.Timer1->Enabled(), RemainingSeconds, program.lampCalls};
}

/// The announcements of the treatment's course, without those of the
/// connection display (the first off sent runs a discovery pass).
QStringList Heard()
{
    // Announcements() returns everything announced in this program, in order; only the connection
    // entries are dropped.
    QStringList heard = Announcements();
    heard.removeIf([](const QString& a) {
        return a == QLatin1String("keine Verbindung") || a.startsWith(QLatin1String("Verbindung: "));
    });
    return heard;
}

/// Adipositas, the first complaint of the built-in catalogue: 9 minutes.
void ChooseFirst(TForm1& form) { ChooseComplaint(form, 0); }

}  // namespace

// Every slot builds its own FreshProgram, so each starts from an unchosen, stopped treatment.
class tst_Accessibility : public QObject
{
    Q_OBJECT

private slots:
    void controlsAsAssistiveTechnologySeesThem()
    {
        FreshProgram program;
        TForm1& form = program.form();
        // Shape3 is Pause and Shape2 is Stop, so the names do not follow the shapes' numbers.
        const std::pair<THotspot*, const char*> buttons[] = {
            {form.Shape1, "Start"}, {form.Shape3, "Pause"}, {form.Shape2, "Stop"}};
        for (const auto& [hotspot, name] : buttons) {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(hotspot);
            QCOMPARE(button->role(), QAccessible::Button);
            QCOMPARE(button->text(QAccessible::Name), QString::fromLatin1(name));
            QCOMPARE(button->actionInterface()->actionNames(),
                     QStringList{QAccessibleActionInterface::pressAction()});
            // Both the accessible state and the widget's own focus policy are checked, since
            // either one alone could make the hotspot reachable by Tab.
            QVERIFY(!button->state().focusable);
            QCOMPARE(hotspot->focusPolicy(), Qt::NoFocus);
        }
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form.Label1);
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), QString::fromUtf8("Bitte wählen Sie"));
        ChooseFirst(form);
        // The status name joins the caption with the time display, which is why lt itself is
        // hidden below.
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Behandlungsdauer 9:00"));
        // The time display is read with the status, not on its own.
        QVERIFY(QAccessible::queryAccessibleInterface(form.lt)->state().invisible);
    }

    // Three buttons times the three valid combinations of chosen and running give nine rows.
    void pressActionIsAMousePress_data()
    {
        QTest::addColumn<int>("button");  // 1 Start, 2 Stop, 3 Pause
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("running");
        for (int button : {1, 2, 3}) {
            for (bool chosen : {false, true}) {
                for (bool running : {false, true}) {
                    // A treatment cannot run without a complaint, so that combination is skipped.
                    if (running && !chosen)
                        continue;
                    QTest::addRow("Shape%d %s%s", button, chosen ? "chosen" : "nothing chosen",
                                  running ? " running" : "")
                        << button << chosen << running;
                }
            }
        }
    }

    void pressActionIsAMousePress()
    {
        QFETCH(int, button);
        QFETCH(bool, chosen);
        QFETCH(bool, running);
        // Captures the fetched columns by reference. Running means a start plus 61 ticks, so the
        // clock is past a whole minute and no longer at the full time.
        const auto prepare = [&](FreshProgram& program) {
            if (chosen)
                ChooseFirst(program.form());
            if (running) {
                Start(program.form());
                Tick(program.form(), 61);
            }
            program.lampCalls.clear();
        };
        Outcome byMouse;
        {
            FreshProgram program;
            TForm1& form = program.form();
            prepare(program);
            THotspot* hotspot = button == 1 ? form.Shape1 : button == 2 ? form.Shape2 : form.Shape3;
            // Press and release at (5, 5) make a full click inside the hotspot.
            QTest::mousePress(hotspot, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::mouseRelease(hotspot, Qt::LeftButton, {}, QPoint(5, 5));
            byMouse = OutcomeOf(program);
        }
        FreshProgram program;
        TForm1& form = program.form();
        prepare(program);
        Press(button == 1 ? form.Shape1 : button == 2 ? form.Shape2 : form.Shape3);
        QCOMPARE(OutcomeOf(program).caption, byMouse.caption);
        QCOMPARE(OutcomeOf(program).lampCalls, byMouse.lampCalls);
        QVERIFY(OutcomeOf(program) == byMouse);
    }

    // An application-modal box blocks mouse input to the form, and a press through assistive
    // technology must be blocked the same way: nothing starts while the box is up, and the same
    // press starts the treatment once it closes.
    void pressWaitsLikeTheMouseForAModalBox()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        ChooseFirst(form);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel"), QStringLiteral("Fehler"), QMessageBox::Ok,
                        &form);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        // Waits, processing events, until Qt actually reports the box as the active modal widget.
        QTRY_COMPARE(QApplication::activeModalWidget(), &box);
        Press(form.Shape1);
        // Label1 holds only the caption word; the time sits in lt.
        QCOMPARE(form.Label1->text(), QStringLiteral("Behandlungsdauer"));
        QVERIFY(!form.Timer1->Enabled());
        box.close();
        QTRY_VERIFY(!QApplication::activeModalWidget());
        Press(form.Shape1);
        QCOMPARE(form.Label1->text(), QStringLiteral("Restdauer"));
    }

    // Each row is a sequence of actions on the form and the exact announcements left after the
    // connection entries are filtered out.
    void announcements_data()
    {
        QTest::addColumn<Step>("steps");
        QTest::addColumn<QStringList>("heard");
        const Step start = [](TForm1& f) { Start(f); };
        // Pause and Stop call the mouse-down handlers directly, bypassing the accessible press.
        const Step pause = [](TForm1& f) { f.Shape3MouseDown(f.Shape3, Qt::LeftButton, {}, 0, 0); };
        const Step stop = [](TForm1& f) { f.Shape2MouseDown(f.Shape2, Qt::LeftButton, {}, 0, 0); };
        // Changing the complaint before a start is silent, although the status name changes.
        QTest::newRow("a choice alone") << Step([](TForm1& f) { ChooseFirst(f); ChooseComplaint(f, 1); })
                                        << QStringList{};
        QTest::newRow("start") << Step([=](TForm1& f) { ChooseFirst(f); start(f); })
                               << QStringList{"Restdauer 9:00"};
        QTest::newRow("the seconds between whole minutes")
            << Step([=](TForm1& f) { ChooseFirst(f); start(f); Tick(f, 59); })
            << QStringList{"Restdauer 9:00"};
        // One announcement at the start, then one at each whole minute from 8:00 down to 0:00; the
        // 30 extra ticks after the end show that 0:00 is heard only once.
        QStringList wholeRun{"Restdauer 9:00"};
        for (int minute = 8; minute >= 0; --minute)
            wholeRun << QStringLiteral("Restdauer %1:00").arg(minute);
        QTest::newRow("every whole minute and the end, once")
            << Step([=](TForm1& f) { ChooseFirst(f); start(f); Tick(f, 9 * 60 + 30); }) << wholeRun;
        // Three ticks take 9:00 to 8:57, which both the pause and the resumed run announce.
        QTest::newRow("pause and go on")
            << Step([=](TForm1& f) { ChooseFirst(f); start(f); Tick(f, 3); pause(f); start(f); })
            << QStringList{"Restdauer 9:00", "Pause 8:57", "Restdauer 8:57"};
        QTest::newRow("pause twice")
            << Step([=](TForm1& f) { ChooseFirst(f); start(f); Tick(f, 3); pause(f); pause(f); })
            << QStringList{"Restdauer 9:00", "Pause 8:57"};
        // 75 ticks cross 8:00 once; Stop restores the full 9:00 under the caption
        // Behandlungsdauer.
        QTest::newRow("stop") << Step([=](TForm1& f) { ChooseFirst(f); start(f); Tick(f, 75); stop(f); })
                              << QStringList{"Restdauer 9:00", "Restdauer 8:00", "Behandlungsdauer 9:00"};
        QTest::newRow("stop at the full time") << Step([=](TForm1& f) { ChooseFirst(f); stop(f); })
                                               << QStringList{};
        QTest::newRow("a main group during a treatment")
            << Step([=](TForm1& f) { ChooseFirst(f); start(f); f.lbhMouseDown(f.lbh, Qt::LeftButton, {}, 0, 0); })
            << QStringList{"Restdauer 9:00", QString::fromUtf8("Bitte wählen Sie")};
        // The second complaint is announced at 24:00 and replaces the paused treatment.
        QTest::newRow("a complaint during a pause")
            << Step([=](TForm1& f) { ChooseFirst(f); start(f); pause(f); ChooseComplaint(f, 1); })
            << QStringList{"Restdauer 9:00", "Pause 9:00", "Behandlungsdauer 24:00"};
        // A direct start with nothing chosen stays silent, unlike the accessible press tested
        // below.
        QTest::newRow("start with nothing chosen") << Step(start) << QStringList{};
    }

    void announcements()
    {
        QFETCH(Step, steps);
        QFETCH(QStringList, heard);
        FreshProgram program;
        steps(program.form());
        QCOMPARE(Heard(), heard);
    }

    // A button value of 1 leaves nothing chosen; any value other than 2 presses Shape1, so row 3
    // is a Start after a choice.
    void pressThroughAssistiveTechnologyIsAlwaysHeard_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QStringList>("heard");
        QTest::newRow("Start with nothing chosen") << 1 << QStringList{QString::fromUtf8("Bitte wählen Sie")};
        QTest::newRow("Stop at the full time") << 2 << QStringList{"Behandlungsdauer 9:00"};
        QTest::newRow("Start") << 3 << QStringList{"Restdauer 9:00"};
    }

    // Every accessible press produces an announcement, even where the same action reached directly
    // is silent.
    void pressThroughAssistiveTechnologyIsAlwaysHeard()
    {
        QFETCH(int, button);
        QFETCH(QStringList, heard);
        FreshProgram program;
        TForm1& form = program.form();
        if (button != 1)
            ChooseFirst(form);
        Press(button == 2 ? form.Shape2 : form.Shape1);
        QCOMPARE(Heard(), heard);
    }

    // What Qt's accessibility layer is handed for each announcement with Qt
    // 6.8 on: an announcement event of the window, polite, which Qt passes to
    // UI Automation and AT-SPI.  Older Qt hands its layer events only while a
    // platform bridge is active, which the offscreen platform lacks: there the
    // notification route is heard through AT-SPI (tests/accessibility).
    void announcementsReachTheAccessibilityLayer()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        FreshProgram program;
        TForm1& form = program.form();
        // QAccessible::UpdateHandler is a plain function pointer, so the lambda cannot capture;
        // these statics carry the window and the collected messages instead.
        static QStringList handed;
        static TForm1* window;
        handed.clear();
        window = &form;
        // The previous handler is kept and put back before any comparison, because a failing
        // QCOMPARE returns early and would otherwise leave this handler installed.
        const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (event->type() != QAccessible::Announcement)
                return;
            auto* announcement = static_cast<QAccessibleAnnouncementEvent*>(event);
            // Only polite announcements sent from this window are counted.
            if (event->object() == window && announcement->politeness() == QAccessible::AnnouncementPoliteness::Polite)
                handed.append(announcement->message());
        });
        ChooseFirst(form);
        Start(form);
        Press(form.Shape3);
        // With no lamp attached, detection announces "keine Verbindung", so a connection message
        // also has to reach the layer.
        form.DetectLamp();
        QAccessible::installUpdateHandler(before);
        // Equality with the recorded list shows that every announcement, in order, went through
        // the accessibility layer.
        QCOMPARE(handed, Announcements());
        QVERIFY(handed.contains(QStringLiteral("Restdauer 9:00")));
        QVERIFY(handed.contains(QStringLiteral("keine Verbindung")));
#else
        QSKIP("Qt before 6.8 has no announcement event");
#endif
    }

    void connectionChanges()
    {
        FreshProgram program;
        TForm1& form = program.form();
        form.DetectLamp();
        QCOMPARE(Announcements(), QStringList{"keine Verbindung"});
        // Attaching a simulated lamp to the program's bus makes the next detection announce the
        // USB connection.
        const auto lamp = program.bus.attachTextLamp("Pavo-Trine", "SIM0001");
        form.DetectLamp();
        QCOMPARE(Announcements(), (QStringList{"keine Verbindung", "Verbindung: USB"}));
        // The first colour learns the protocol: the display stays "USB".
        ChooseFirst(form);
        Start(form);
        Tick(form);
        QCOMPARE(form.ComboBox1->currentIndex(), 3);
        QCOMPARE(Announcements().last(), QStringLiteral("Restdauer 9:00"));
        Tick(form);
        // Removed after the second tick, so the paused time reads 8:58.
        program.bus.detach(lamp);
        form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
        // The off that Pause sends finds the lamp gone before the caption changes.
        form.DetectLamp();
        // mid(2) skips the two connection entries from the start of the test.
        QCOMPARE(Announcements().mid(2), (QStringList{"Restdauer 9:00", "keine Verbindung", "Pause 8:58"}));
    }
};

// Creates the application and runs every private slot; each _data slot feeds the test of the same
// name.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
