/*
 * Builds the application and main window once on the offscreen platform, with timers whose start
 * only marks them active, so nothing ticks unless a fuzzer calls the window's handlers; Check
 * aborts the fuzzer on a broken rule.
 */
#include "FuzzWindow.h"

#include "app/QuorvelApplication.h"

#include <cstdlib>
#include <memory>

namespace {

/// Timers that never tick by themselves: the fuzzers tick the window directly.
class StillTimerEngine : public TimerEngine
{
public:
    void start(int) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

private:
    bool m_active = false;
};

}  // namespace

TForm1& StartFuzzWindow(char* program)
{
    // Must be set before the application object exists, since Qt picks its platform when that
    // object is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareApplicationStart();
    static int appArgc = 1;
    static char* appArgv[] = {program, nullptr};
    // Deliberately never deleted, so the application and window stay alive until the fuzzer ends.
    static QuorvelApplication* app = new QuorvelApplication(appArgc, appArgv);
    InitialiseApplication(*app);
    SetTimerEngineFactory([] { return std::make_unique<StillTimerEngine>(); });
    ResetModuleState();
    static TForm1* form = new TForm1;
    return *form;
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}
