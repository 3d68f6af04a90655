// Benchmarks of the reactions a user waits for: refilling the complaint list on
// a main-group choice (every fill reads the whole catalogue again) and one clock
// tick with its colour send to a simulated text-protocol lamp (the 200 ms reply
// wait is taken off the simulated clock, so what remains is the program's own
// work).  Run: build/bench/bench_reactions [-iterations N]; not part of ctest.

#include "app/QuorvelApplication.h"
#include "app/Unit1.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/WindowLinkHost.h"
#include "lamp/simulated/SimulatedBus.h"

#include <QTest>

class bench_Reactions : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ResetModuleState();
        m_bus.reset();
        UseDeviceLibrary(m_bus.asDeviceLibrary());
        SetSleepFunction([this](uint32_t duration_ms) { m_bus.advanceClock(duration_ms); });
        m_form = std::make_unique<TForm1>();
        m_form->Create();
    }

    void cleanup()
    {
        m_form.reset();
        ResetModuleState();
    }

    void fillComplaintList()
    {
        QBENCHMARK {
            m_form->FillComplaintList(13);
        }
    }

    void tickWithTextLamp()
    {
        m_bus.attachTextLamp("Pavo-Trine", "BENCH1");
        m_form->lbg->SetItemIndex(3);
        m_form->ComplaintChosen();
        m_form->Shape1MouseDown(m_form->Shape1, Qt::LeftButton, {}, 0, 0);
        QBENCHMARK {
            m_form->Timer1Timer(m_form->Timer1);
            m_bus.clearCalls();
        }
    }

private:
    SimulatedBus m_bus;
    std::unique_ptr<TForm1> m_form;
};

int main(int argc, char** argv)
{
    PrepareApplicationStart();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QuorvelApplication app(argc, argv);
    InitialiseApplication(app);
    bench_Reactions bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_reactions.moc"
