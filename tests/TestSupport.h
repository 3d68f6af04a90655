#pragma once

// What every test of the window needs: a freshly started program, timers that
// tick only when a test fires them, a record of lamp calls, and answers to the
// modal boxes the program shows.

#include "app/QuorvelApplication.h"
#include "app/Unit1.h"
#include "lamp/LampLink.h"
#include "lamp/simulated/SimulatedBus.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

/// A timer engine that never ticks by itself; tests call fire().
class ManualTimerEngine : public TimerEngine
{
public:
    void start(int interval_ms) override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    /// Delivers one tick if the timer is running.
    void fire();
    /// How often a fresh interval was started.
    int starts() const { return m_starts; }

private:
    bool m_active = false;
    int m_starts = 0;
};

ManualTimerEngine& EngineOf(TTimer* timer);

/// The state of a freshly started program: module state reset, manual timers,
/// the main window built and FormCreate run (not yet shown or activated).
/// The lamp link talks to a simulated bus (no devices until a test attaches
/// some) whose clock stands in for the program's waits.  Lamp calls (the codes
/// handed to SetLampColour) are recorded in lampCalls.
class FreshProgram
{
public:
    /// With a catalogue of the given lines in place of the built-in one when
    /// lines is non-empty.
    explicit FreshProgram(const QByteArrayList& catalogue = {});
    ~FreshProgram();

    TForm1& form() { return *m_form; }
    std::vector<int> lampCalls;
    SimulatedBus bus;

private:
    std::unique_ptr<TForm1> m_form;
};

/// Brings the link to the state it has after a pass found the lamp @p serial
/// and, for @p protocol 1 or 2, a probe heard it speak that protocol: the
/// transitions a program goes through, without a device.
void AssumeLampProbed(const std::string& serial, LampProtocol protocol);

/// Answers the next modal box that the program shows: calls handle with it
/// once it is up.  The box must be closed by handle.
void AnswerNextModalBox(std::function<void(QMessageBox&)> handle);

/// Shows the program's window and answers its safety notice with OK; returns
/// once the first activation has run.
void ShowAndConfirmNotice(TForm1& form);

/// Chooses entry @p row of the complaint list as a click on it does.
void ChooseComplaint(TForm1& form, int row);

/// Presses the start symbol.
void Start(TForm1& form);

/// Windows-1252 bytes of a UTF-8 text (catalogue names written readably in tests).
QByteArray Cp1252(const char* utf8);

/// The middle of a list entry, in the coordinates of the list's window.
QPoint EntryCentre(TListBox* list, int row);

/// The boxes answered so far by AnswerNextModalBox: title and text.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
};
extern std::vector<SeenBox> SeenBoxes;

/// Test program entry: the program's own application object (its event
/// dispatch shows escaped errors) around QTest.
#define QUORVEL_TEST_MAIN(TestObject)                         \
    int main(int argc, char** argv)                           \
    {                                                         \
        PrepareApplicationStart();                            \
        QuorvelApplication app(argc, argv);                   \
        InitialiseApplication(app);                           \
        TestObject tc;                                        \
        QTEST_SET_MAIN_SOURCE_PATH                            \
        return QTest::qExec(&tc, argc, argv);                 \
    }

/// The lamp link's state, to read in tests (found, serial, protocol, ...).
inline const LampLinkState& Link()
{
    return TheLampLink().state();
}
