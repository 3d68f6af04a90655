// Program start and the main window: the start state, the safety notice, the
// once-only activation and the error box.

#include "TestSupport.h"

#include "app/ErrorBox.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QTimer>

#include <stdexcept>

namespace {

// Pressing Return fires the box's default button, which noticeIsOkCancelWithoutIcon requires to be
// OK, so this accepts the notice the way a user would from the keyboard.
void PressOk(QMessageBox& box)
{
    QTest::keyClick(&box, Qt::Key_Return);
}

/// Shows the window and waits until its first activation has run FormActivate
/// (which shows the notice that `answer` deals with).
void ShowAndAnswerNotice(TForm1& form, std::function<void(QMessageBox&)> answer)
{
    // Counting from the boxes already seen means the wait below looks for exactly one new box,
    // even when the program showed an error box while it was being created.
    const size_t boxesBefore = SeenBoxes.size();
    // The answer is queued before show() so that it is in place when the modal notice opens during
    // the first activation; without one, the box would wait for input.
    AnswerNextModalBox(std::move(answer));
    form.show();
    // Activation follows show() through the event loop, so QTRY_COMPARE keeps processing events
    // until the notice has been shown and answered.
    QTRY_COMPARE(SeenBoxes.size(), boxesBefore + 1);
    // This checks that the one new box was the notice, and not an error box.
    QCOMPARE(SeenBoxes.back().title, QStringLiteral("Wichtiger Hinweis"));
}

}  // namespace

// Each slot builds its own FreshProgram and checks one part of starting up: names and title, the
// state after creation, how the notice is answered, that activation runs only once, and the error
// box for errors raised in FormCreate and in handlers.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void identity()
    {
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorvel"));
        // A display name would be appended to every window title.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Quorvel"));
        // The global Form1 must point at the form that the fresh program created, which is checked
        // below.
        FreshProgram program;
        QCOMPARE(program.form().windowTitle(), QStringLiteral("Solvana - Quorvel V1.21"));
        QCOMPARE(Form1, &program.form());
    }

    // Creating the form alone, without showing it, must leave the lists filled, nothing chosen,
    // the clock stopped and no lamp call made.
    void startState()
    {
        FreshProgram program;
        TForm1& form = program.form();
        // lbh has sixteen entries and its first one is selected, and lbg already lists the sixteen
        // entries that belong to that first group.
        QCOMPARE(form.lbh->count(), 16);
        QCOMPARE(form.lbh->ItemIndex(), 0);
        QCOMPARE(form.lbh->item(0)->text(), QStringLiteral("Allgemeine Krankheiten"));
        QCOMPARE(form.lbg->count(), 16);
        QCOMPARE(form.lbg->item(0)->text(), QStringLiteral("Adipositas (Fettsucht"));
        // fromUtf8 is used because the expected text contains an umlaut written as UTF-8 in the
        // source.
        QCOMPARE(form.lbg->item(15)->text(), QString::fromUtf8("Gingivitis (Zahnfleischentzündung)"));
        // -1 means that no entry of lbg is selected, so at start no complaint has been chosen and
        // lt stays empty.
        QCOMPARE(form.lbg->ItemIndex(), -1);
        QCOMPARE(form.lt->text(), QString());
        QCOMPARE(form.Label1->text(), QString::fromUtf8("Bitte wählen Sie"));
        // Timer1 is the treatment clock that the treatment tests fire once per second of the
        // treatment; it stays off until Start.
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.Timer1->Interval(), 1000);
        QVERIFY(form.Timer2->Enabled());
        QCOMPARE(form.Timer2->Interval(), 2000);
        QVERIFY(!form.LStart->isVisibleTo(&form) && !form.LPAUSE->isVisibleTo(&form)
                && !form.LSTOp->isVisibleTo(&form));
        QVERIFY(!form.m->isVisibleTo(&form));
        QCOMPARE(form.m->LineCount(), 214);
        QVERIFY(!form.ComboBox1->isEnabled());
        QCOMPARE(form.ComboBox1->currentIndex(), -1);
        // Neither creating the form nor filling its lists may send anything to the lamp.
        QVERIFY(program.lampCalls.empty());
    }

    void okKeepsTheWindowAndFocusesTheMainGroups()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndAnswerNotice(form, PressOk);
        QVERIFY(form.isVisible());
        // Once the notice has been accepted, the keyboard focus must be on lbh so the user can
        // choose a group straight away.
        QCOMPARE(form.focusWidget(), form.lbh);
        QVERIFY(program.lampCalls.empty());
    }

    void noticeIsOkCancelWithoutIcon()
    {
        FreshProgram program;
        // The box exists only while it is modal, so its properties are copied inside the answer;
        // defaultButton starts as NoButton so that a value never recorded makes the check fail.
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        QStringList texts;
        ShowAndAnswerNotice(program.form(), [&](QMessageBox& box) {
            buttons = box.standardButtons();
            // standardButton() turns the default push button back into its standard-button value,
            // so it can be compared with QMessageBox::Ok.
            defaultButton = box.standardButton(box.defaultButton());
            texts = QStringList{box.button(QMessageBox::Ok)->text(), box.button(QMessageBox::Cancel)->text()};
            // The answer must still accept the notice, because declining it ends the program, as
            // cancelEndsTheProgram shows.
            PressOk(box);
        });
        QCOMPARE(texts, (QStringList{"OK", "Abbrechen"}));
        QCOMPARE(SeenBoxes.back().text, QStringLiteral("Die Licht und Vizavevepie ersetzt nicht den Arztbesuch"));
        QCOMPARE(SeenBoxes.back().icon, QMessageBox::NoIcon);
        QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(defaultButton, QMessageBox::Ok);
    }

    // The three rows are the three ways to decline the notice: 0 is Escape, 1 is the window's
    // close button, and 2 is the Cancel button.
    void cancelEndsTheProgram_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Escape") << 0;
        QTest::newRow("close button") << 1;
        QTest::newRow("Cancel button") << 2;
    }

    void cancelEndsTheProgram()
    {
        QFETCH(int, how);
        FreshProgram program;
        // Runs the event loop as the program does: it must end, with exit code 0,
        // once the notice is declined.
        QGuiApplication::setQuitOnLastWindowClosed(true);
        AnswerNextModalBox([how](QMessageBox& box) {
            if (how == 0)
                QTest::keyClick(&box, Qt::Key_Escape);
            else if (how == 1)
                box.close();
            else
                box.button(QMessageBox::Cancel)->click();
        });
        // show() is put off until exec() is running, so the program can only end inside the real
        // event loop; exit() called before exec() starts would have no effect, and the loop would
        // then run until the hang timer stops it.
        QTimer::singleShot(0, &program.form(), [&] { program.form().show(); });
        QTimer hang;  // ends a loop that fails to end, so that the failure shows
        // Exit code 99 can only come from the hang timer, so a loop that never ended fails the
        // check against 0 below instead of stalling the whole test run.
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        hang.start(30000);
        const int exitCode = QApplication::exec();
        // This is switched off again at once, so that windows closed in later tests do not end the
        // event loop.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QCOMPARE(exitCode, 0);
        QVERIFY(!program.form().isVisible());
        QCOMPARE(SeenBoxes.back().title, QStringLiteral("Wichtiger Hinweis"));
        QVERIFY(program.lampCalls.empty());
    }

    // The window loses activation to another window and then gets it back, and it also receives a
    // WindowActivate event sent directly; none of these may open the notice again.
    void formActivateRunsOnce()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndAnswerNotice(form, PressOk);
        const size_t boxes = SeenBoxes.size();

        QWidget other;
        other.show();
        other.activateWindow();
        // Activation goes through the window system and is not instant, so QTRY_VERIFY waits until
        // it has taken effect.
        QTRY_VERIFY(other.isActiveWindow());
        form.activateWindow();
        QTRY_VERIFY(form.isActiveWindow());
        // Sending WindowActivate directly makes the form's handler receive the event even if the
        // window system did not send one when the window was activated again.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&form, &activate);
        // The short wait gives a queued reaction time to open a box before the boxes are counted.
        QTest::qWait(50);
        QCOMPARE(SeenBoxes.size(), boxes);
    }

    // The rows require: a message whose last character has a code at or below the full stop's ('!'
    // 0x21, '-' 0x2D, '.' 0x2E) is shown unchanged, one ending in a higher code ('/' 0x2F, a
    // letter, 'ü') gets a full stop added, and an empty message stays empty.
    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Fehler" << "Fehler.";
        QTest::newRow("full stop") << "Fehler." << "Fehler.";
        QTest::newRow("exclamation, lower code") << "Fehler!" << "Fehler!";
        QTest::newRow("minus, lower code") << "a-" << "a-";
        QTest::newRow("slash, higher code") << "a/" << "a/.";
        QTest::newRow("umlaut") << QString::fromUtf8("grün") << QString::fromUtf8("grün.");
        QTest::newRow("empty") << "" << "";
    }

    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    void errorInFormCreateIsShownAndTheWindowStillOpens()
    {
        // The error box opens while FreshProgram is still creating the form, so its answer has to
        // be queued before the program is built.
        AnswerNextModalBox([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        // Each tab-separated row is a complaint followed by colour and minute pairs, and the rows
        // without tabs head the groups; "5a" is the minute value that cannot be converted.
        FreshProgram program({"G", "A\trot\t2", "B\tblau\t5a", "C\trot\t1", "H"});
        QCOMPARE(SeenBoxes.back().title, QStringLiteral("Quorvel"));
        QCOMPARE(SeenBoxes.back().text, QString::fromUtf8("'5a' ist kein gültiger Integerwert."));
        QCOMPARE(SeenBoxes.back().icon, QMessageBox::Critical);
        TForm1& form = program.form();
        // FormCreate stopped in the complaint list: the display was never emptied
        // by it, but it starts empty anyway.
        QCOMPARE(form.lbh->count(), 2);
        QCOMPARE(form.lbg->count(), 2);
        // Even after the error in FormCreate, the window can still be shown and the notice
        // answered.
        ShowAndAnswerNotice(form, PressOk);
        QVERIFY(form.isVisible());
    }

    void errorInAHandlerLetsTheProgramGoOn_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("mouse press") << false;
        QTest::newRow("key release") << true;
    }

    // Group G holds the valid complaint A, lasting 2 minutes, and group H holds B with the value
    // "5a", so selecting H raises the conversion error inside the group handler.
    void errorInAHandlerLetsTheProgramGoOn()
    {
        QFETCH(bool, byKey);
        FreshProgram program({"G", "A\trot\t2", "H", "B\tblau\t5a"});
        TForm1& form = program.form();
        ShowAndAnswerNotice(form, PressOk);
        form.lbg->SetItemIndex(0);
        // Calling ComplaintChosen directly puts the clock into the ready state for A, showing
        // 2:00, without sending any input events.
        form.ComplaintChosen();
        program.lampCalls.clear();

        AnswerNextModalBox([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        if (byKey) {
            form.lbh->setFocus();
            // keyClick sends a press, which moves the selection, followed by a release, which runs
            // the handler.
            QTest::keyClick(form.lbh, Qt::Key_Down);
            QCOMPARE(form.lbh->ItemIndex(), 1);
        } else {
            // A list's items receive their mouse events through its viewport, so the click is
            // aimed at the centre of the second item there.
            const QRect second = form.lbh->visualItemRect(form.lbh->item(1));
            QTest::mouseClick(form.lbh->viewport(), Qt::LeftButton, {}, second.center());
        }
        QCOMPARE(SeenBoxes.back().text, QString::fromUtf8("'5a' ist kein gültiger Integerwert."));
        // The rest of the reaction did not run: display, clock and lamp as before.
        QCOMPARE(form.lt->text(), QStringLiteral("2:00"));
        QVERIFY(program.lampCalls.empty());

        // The program carries on normally afterwards: going back to group G lists its single
        // complaint, empties lt and sends one lamp call with code 11, which the treatment tests
        // call "off".
        const QRect first = form.lbh->visualItemRect(form.lbh->item(0));
        QTest::mouseClick(form.lbh->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(form.lbg->count(), 1);
        QCOMPARE(form.lt->text(), QString());
        QCOMPARE(program.lampCalls, std::vector<int>{11});
    }

    // An error is caught where a control's event reaches the window's handler:
    // the error box is shown from there, and nothing unwinds through Qt's event
    // dispatch (which leaks what it was holding when an exception passes).
    void errorStopsWhereTheControlCallsTheHandler_data()
    {
        // Bindings 0 and 1 re-read the groups and reach the "5a" conversion error; bindings 2 to 4
        // reach the lamp, which fails here with the observer's exception.
        QTest::addColumn<int>("binding");
        QTest::addColumn<QString>("shown");
        const QString conversion = QString::fromUtf8("'5a' ist kein gültiger Integerwert.");
        const QString lamp = QStringLiteral("Lampe nicht erreichbar.");
        QTest::newRow("main groups, mouse down") << 0 << conversion;
        QTest::newRow("main groups, key up") << 1 << conversion;
        QTest::newRow("clock tick") << 2 << lamp;
        QTest::newRow("pause hotspot") << 3 << lamp;
        QTest::newRow("complaints, mouse down") << 4 << lamp;
    }

    void errorStopsWhereTheControlCallsTheHandler()
    {
        QFETCH(int, binding);
        QFETCH(QString, shown);
        // This first answer closes the error box that FormCreate raises for "5a" in group G, the
        // group it loads at start.
        AnswerNextModalBox([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        FreshProgram program({"G", "A\trot\t2", "B\tblau\t5a", "H"});
        TForm1& form = program.form();
        // Choosing A puts the clock into the ready state with 2:00, so that the tick, Pause and
        // the complaint handler each have a reason to call the lamp.
        form.lbg->SetItemIndex(0);
        form.ComplaintChosen();
        QCOMPARE(form.lt->text(), QStringLiteral("2:00"));
        // Every lamp call now throws; the box shows the message with a full stop added,
        // "...erreichbar.", because 't' is above '.' as in errorBoxText.
        LampCallObserver = [](int32_t) { throw std::runtime_error("Lampe nicht erreichbar"); };

        const size_t boxesBefore = SeenBoxes.size();
        AnswerNextModalBox([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        int key = Qt::Key_Down;
        bool escaped = false;
        // A binding that catches the error itself shows the box and returns normally, so reaching
        // the catch block means the exception escaped into the caller.
        try {
            switch (binding) {
            // The control's own OnMouseDown binding is called, not the form's handler, so the
            // layer that catches errors between the two is the part being tested.
            case 0: form.lbh->OnMouseDown(form.lbh, Qt::LeftButton, {}, 5, 5); break;
            case 1: form.lbh->OnKeyUp(form.lbh, key, {}); break;
            case 2:
                // Timer1 is switched on as Start would switch it on, and the tick is then fired
                // directly through the timer's engine.
                form.Timer1->SetEnabled(true);
                EngineOf(form.Timer1).fire();
                break;
            case 3: form.Shape3->OnMouseDown(form.Shape3, Qt::LeftButton, {}, 5, 5); break;
            case 4: form.lbg->OnMouseDown(form.lbg, Qt::LeftButton, {}, 5, 5); break;
            }
        } catch (...) {
            escaped = true;
        }
        // The observer is reset before any check, because a failing QVERIFY returns at once and
        // would otherwise leave every later lamp call throwing.
        LampCallObserver = nullptr;
        QVERIFY2(!escaped, "the error left the handler's binding");
        // Exactly one box must have appeared, which means the error was reported once, at the
        // binding.
        QCOMPARE(SeenBoxes.size(), boxesBefore + 1);
        QCOMPARE(SeenBoxes.back().title, QStringLiteral("Quorvel"));
        QCOMPARE(SeenBoxes.back().icon, QMessageBox::Critical);
        QCOMPARE(SeenBoxes.back().text, shown);
        // The handler ended at the error: the caption it sets last is unchanged.
        QCOMPARE(form.Label1->text(), QStringLiteral("Behandlungsdauer"));
    }
};

QUORVEL_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
