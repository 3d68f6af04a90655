// CPU cost of the lamp work: one clock tick (a discovery pass and a colour send)
// and one discovery pass against the number of attached devices, on the
// simulated bus and on the kernel's serial driver over a fake sysfs tree whose
// device nodes are pseudo-terminals.  The protocol's 200 ms reply wait is taken
// out; what is measured is the CPU time of the program's thread, so time spent
// waiting for a pseudo-terminal lamp does not count.
//
//   bench_lamp [--samples N] [--quick]
//
// Prints one line per figure: name, unit, then one value per sample.

#include "app/QuorvelApplication.h"
#include "app/Unit1.h"
#include "lamp/DeviceLibrary.h"
#include "lamp/WindowLinkHost.h"
#include "lamp/devices/LinuxSerialLibrary.h"
#include "lamp/simulated/SimulatedBus.h"
#include "tests/lamp/FakeSerialTree.h"
#include "treatment/TreatmentClock.h"

#include <QApplication>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double ThreadCpu_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/// Runs @p work @p repetitions times per sample and returns the CPU time of one
/// repetition for each sample, in microseconds.
std::vector<double> Measure(int samples, int repetitions, const std::function<void()>& work)
{
    work();  // warm-up: the first run opens files and learns the protocol
    std::vector<double> perRun_us;
    for (int s = 0; s < samples; ++s) {
        const double start_us = ThreadCpu_us();
        for (int i = 0; i < repetitions; ++i)
            work();
        perRun_us.push_back((ThreadCpu_us() - start_us) / repetitions);
    }
    return perRun_us;
}

void Print(const std::string& name, const char* unit, const std::vector<double>& values)
{
    std::printf("%s\t%s", name.c_str(), unit);
    for (double v : values)
        std::printf("\t%.4f", v);
    std::printf("\n");
    std::fflush(stdout);
}

/// A lamp at the device end of a pseudo-terminal: answers every text line at
/// once (with a 20-byte reply, the count the program reads, so that its read
/// returns without waiting for the time-out) and swallows binary bytes.
class PtyLamp
{
public:
    explicit PtyLamp(int master)
        : m_master(master)
        , m_thread([this] { Run(); })
    {
    }
    ~PtyLamp()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        std::string line;
        while (!m_stop) {
            pollfd fd{m_master, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                const char* reply = line.rfind("VER", 0) == 0 ? "V1.0              \r\n" : "OK                \r\n";
                if (write(m_master, reply, 20) != 20)
                    break;
                line.clear();
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string MakeTemporaryDirectory()
{
    char path[] = "/tmp/quorvel-bench-XXXXXX";
    if (!mkdtemp(path)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return path;
}

void RemoveDirectory(const std::string& path)
{
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

/// A main window ready to tick: a complaint chosen and the clock started.
std::unique_ptr<TForm1> StartedForm()
{
    auto form = std::make_unique<TForm1>();
    form->Create();
    form->lbg->SetItemIndex(3);
    form->ComplaintChosen();
    form->Shape1MouseDown(form->Shape1, Qt::LeftButton, {}, 0, 0);
    return form;
}

void Tick(TForm1& form)
{
    // Keep the clock off its last second, so that every tick does the same work.
    if (RemainingSeconds < 2)
        RemainingSeconds = ClockMinutes * 60;
    form.Timer1Timer(form.Timer1);
}

void TickOnSimulatedBus(int samples, int repetitions, bool textLamp)
{
    ResetModuleState();
    SimulatedBus bus;
    UseDeviceLibrary(bus.asDeviceLibrary());
    SetSleepFunction([](uint32_t) {});
    if (textLamp)
        bus.attachTextLamp("Pavo-Trine", "BENCH1");
    else
        bus.attachBinaryLamp("TTL232R", "BENCH2");
    auto form = StartedForm();
    Print(std::string("tick.simulated.") + (textLamp ? "text" : "binary"), "us",
          Measure(samples, repetitions, [&] {
              Tick(*form);
              bus.clearCalls();
          }));
    form.reset();
    ResetModuleState();
}

void TickOnKernelDriver(int samples, int repetitions, bool textLamp)
{
    ResetModuleState();
    const std::string root = MakeTemporaryDirectory();
    {
        FakeSerialTree tree(root);
        tree.addDevice(0, textLamp ? "Pavo-Trine" : "TTL232R", "BENCH3");
        SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
        UseDeviceLibrary(LinuxSerialLibrary());
        SetSleepFunction([](uint32_t) {});
        PtyLamp lamp(tree.master(0));
        auto form = StartedForm();
        Print(std::string("tick.kernel.") + (textLamp ? "text" : "binary"), "us",
              Measure(samples, repetitions, [&] { Tick(*form); }));
        form.reset();
    }
    ResetLinuxSerialRoots();
    ResetModuleState();
    RemoveDirectory(root);
}

/// @p deviceCount devices, the lamp last among them; the pass reads every
/// description and the lamp's serial number.
void PassOnSimulatedBus(int samples, int deviceCount)
{
    ResetModuleState();
    SimulatedBus bus;
    UseDeviceLibrary(bus.asDeviceLibrary());
    for (int i = 1; i < deviceCount; ++i)
        bus.attachOther("FT232R USB UART", "A" + std::to_string(i));
    bus.attachTextLamp("Pavo-Trine", "BENCH1");
    TForm1 form;
    const int repetitions = std::max(20, 20000 / deviceCount);
    Print("pass.simulated." + std::to_string(deviceCount), "us", Measure(samples, repetitions, [&] {
              form.DetectLamp();
              bus.clearCalls();
          }));
    ResetModuleState();
}

void PassOnKernelDriver(int samples, int deviceCount)
{
    ResetModuleState();
    const std::string root = MakeTemporaryDirectory();
    {
        FakeSerialTree tree(root);
        for (int i = 0; i < deviceCount - 1; ++i)
            tree.addDevice(i, "FT232R USB UART", "A" + std::to_string(i));
        tree.addDevice(deviceCount - 1, "Pavo-Trine", "BENCH1");
        SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
        UseDeviceLibrary(LinuxSerialLibrary());
        TForm1 form;
        const int repetitions = std::max(5, 2000 / deviceCount);
        Print("pass.kernel." + std::to_string(deviceCount), "us",
              Measure(samples, repetitions, [&] { form.DetectLamp(); }));
    }
    ResetLinuxSerialRoots();
    ResetModuleState();
    RemoveDirectory(root);
}

}  // namespace

int main(int argc, char** argv)
{
    int samples = 11;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc)
            samples = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
    }
    if (quick)
        samples = std::min(samples, 5);

    PrepareApplicationStart();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QuorvelApplication app(argc, argv);
    InitialiseApplication(app);

    const int simulatedTicks = quick ? 2000 : 10000;
    const int kernelTicks = quick ? 100 : 500;
    TickOnSimulatedBus(samples, simulatedTicks, false);
    TickOnSimulatedBus(samples, simulatedTicks, true);
    TickOnKernelDriver(samples, kernelTicks, false);
    TickOnKernelDriver(samples, kernelTicks, true);
    for (int deviceCount : {1, 8, 64, 127}) {
        PassOnSimulatedBus(samples, deviceCount);
        PassOnKernelDriver(samples, deviceCount);
    }
    return 0;
}
