// A treatment on the real clock: the main window's own timers drive it, and a
// text-protocol lamp on the simulated bus answers with the protocol's real
// 200 ms reply wait inside every tick.  Reports how often the lamp was sent a
// colour, the longest gap between two sends, and how long the treatment took
// against its nominal length.
//
//   bench_treatment [--minutes M] [--coarse]
//
// M defaults to 1.  --coarse drives the window's timers with Qt's default
// coarse timers instead of the program's own engine, for comparison.
//
// Prints one line per figure: name, unit, value.

#include "app/QuorvelApplication.h"
#include "app/Unit1.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/simulated/SimulatedBus.h"
#include "treatment/TreatmentClock.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    int minutes = 1;
    bool coarse = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--coarse") == 0)
            coarse = true;
    }
    if (coarse)
        SetTimerEngineFactory([] { return MakeQtTimerEngine(Qt::CoarseTimer); });

    PrepareApplicationStart();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QuorvelApplication app(argc, argv);
    InitialiseApplication(app);

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> sends;
    SimulatedBus bus;
    UseDeviceLibrary(bus.asDeviceLibrary());
    bus.attachTextLamp("Pavo-Trine", "BENCH1");

    TForm1 form;
    form.Create();
    form.show();
    form.lbg->SetItemIndex(3);
    form.ComplaintChosen();
    // A treatment of the chosen length, as a complaint of that many minutes sets it.
    ClockMinutes = minutes;
    RemainingSeconds = minutes * 60;
    form.lt->setText(QString::number(minutes) + QStringLiteral(":00"));

    Clock::time_point end;
    std::vector<Clock::time_point> ticks;
    bus.setColourListener([&](const SimulatedBus::Device&, const SimulatedBus::Shown&) {
        sends.push_back(Clock::now());
        bus.clearCalls();
    });
    form.Timer1->OnTimer = [&](QObject* sender) {
        const Clock::time_point tick = Clock::now();
        ticks.push_back(tick);
        form.Timer1Timer(sender);
        if (RemainingSeconds == 0) {
            // The clock shows 0:00 from this tick on; its colour send follows.
            end = tick;
            form.Timer1->SetEnabled(false);
            QCoreApplication::quit();
        }
    };

    const Clock::time_point start = Clock::now();
    form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
    app.exec();

    // The treatment lasts from the start until the tick that shows 0:00.
    const double length_s = std::chrono::duration<double>(end - start).count();
    const double nominal_s = minutes * 60.0;
    double longestGap_s = 0;
    for (size_t i = 1; i < sends.size(); ++i)
        longestGap_s = std::max(longestGap_s, std::chrono::duration<double>(sends[i] - sends[i - 1]).count());
    const double sendSpan_s =
        sends.size() > 1 ? std::chrono::duration<double>(sends.back() - sends.front()).count() : 0;
    // How late each tick came against its planned time, start + n seconds.
    double lateMax_ms = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        const double late_ms =
            std::chrono::duration<double, std::milli>(ticks[i] - start).count() - 1000.0 * double(i + 1);
        lateMax_ms = std::max(lateMax_ms, late_ms);
        if (std::getenv("QUORVEL_BENCH_TICKS"))
            std::printf("tick %zu late %.1f ms\n", i + 1, late_ms);
    }
    std::printf("treatment.nominal\ts\t%.3f\n", nominal_s);
    std::printf("treatment.length\ts\t%.3f\n", length_s);
    std::printf("treatment.deviation\t%%\t%.4f\n", (length_s - nominal_s) / nominal_s * 100.0);
    std::printf("treatment.sends\tcount\t%zu\n", sends.size());
    std::printf("treatment.sends_per_second\t1/s\t%.4f\n",
                sendSpan_s > 0 ? (sends.size() - 1) / sendSpan_s : 0.0);
    std::printf("treatment.latest_tick\tms\t%.1f\n", lateMax_ms);
    std::printf("treatment.longest_gap\tms\t%.1f\n", longestGap_s * 1e3);
    return 0;
}
