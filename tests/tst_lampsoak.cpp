// Soak: a long run of treatments, pauses and polling on the simulated clock,
// with the lamp plugged out and in (and exchanged) during treatments and pauses,
// over the simulated bus and over the kernel driver with a pseudo-terminal
// lamp.  Afterwards no descriptor is left open and the heap has not grown after
// its warm-up.
//
// QUORVEL_SOAK_TICKS sets the number of clock and polling ticks (default
// 100000); the sanitizer build runs a shorter soak.

#include "TestSupport.h"

#include "lamp/DeviceLibrary.h"
#include "lamp/FakeSerialTree.h"
#include "lamp/PtyLamp.h"
#include "lamp/WindowLinkHost.h"
#include "lamp/devices/LinuxSerialLibrary.h"

#include <QTemporaryDir>

#include <dirent.h>
#include <malloc.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#  define QUORVEL_HEAP_MEASURABLE 0
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QUORVEL_HEAP_MEASURABLE 0
#  endif
#endif
#ifndef QUORVEL_HEAP_MEASURABLE
#  define QUORVEL_HEAP_MEASURABLE 1
#endif

namespace {

constexpr long kDefaultTicks = 100000;
/// Heap growth tolerated between the end of the warm-up and the end of the run:
/// allocator slack, not a leak per tick (a leak of even 1 byte a tick is 90 kB).
constexpr std::size_t kHeapSlack_bytes = 16 * 1024;

long SoakTicks()
{
    const char* text = std::getenv("QUORVEL_SOAK_TICKS");
    const long ticks = text ? std::atol(text) : kDefaultTicks;
    return ticks > 0 ? ticks : kDefaultTicks;
}

std::size_t OpenDescriptorCount()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

std::size_t HeapInUse_bytes()
{
#if QUORVEL_HEAP_MEASURABLE
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

/// What the soak does with the lamp, for one kind of device library.
struct LampPlug {
    std::function<void()> unplug;
    std::function<void()> plugIn;
    /// Whether the lamp shows the colour of @p code now.
    std::function<bool(int code)> shows;
};

/// Runs the program for @p ticks clock and polling ticks: treatments of three
/// one-minute steps, a pause now and then, polling during pauses, and the lamp
/// plugged out and in at moments that fall on every phase.
void Soak(FreshProgram& program, LampPlug& lamp, long ticks, const std::function<void(long)>& atWarmUpEnd)
{
    TForm1& form = program.form();
    // The fixture's record of lamp calls would grow with every tick.
    LampCallObserver = nullptr;
    form.lbg->SetItemIndex(0);
    form.ComplaintChosen();
    bool plugged = true;
    const long warmUp = ticks / 10;
    for (long tick = 0; tick < ticks; ++tick) {
        if (tick == warmUp)
            atWarmUpEnd(tick);
        if (tick % 997 == 500) {
            lamp.unplug();
            plugged = false;
        } else if (!plugged && tick % 997 == 520) {
            lamp.plugIn();
            plugged = true;
        }
        const long phase = tick % 400;
        if (phase == 0) {
            form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);  // Start
        } else if (phase == 150) {
            form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);  // Pause
        } else if (phase == 170) {
            form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);  // go on
        } else if (phase == 390) {
            form.Shape2MouseDown(form.Shape2, Qt::LeftButton, {}, 0, 0);  // Stop
        }
        if (form.Timer1->Enabled())
            EngineOf(form.Timer1).fire();
        else
            EngineOf(form.Timer2).fire();
    }
    // Back in a known state: the lamp in, one more treatment tick reaches it.
    if (!plugged)
        lamp.plugIn();
    form.Shape1MouseDown(form.Shape1, Qt::LeftButton, {}, 0, 0);
    EngineOf(form.Timer1).fire();
    form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
}

}  // namespace

class tst_LampSoak : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ResetLinuxSerialRoots();
    }

    void soakOverTheSimulatedBus()
    {
        FreshProgram program({"G", "Beispiel\trot\t1\tgr\xFCn\t1\tblau\t1"});
        program.bus.setKeepRecords(false);
        // Every other time, the lamp comes back as a lamp of the other protocol.
        const SimulatedBus::DeviceId lamps[] = {program.bus.attachTextLamp("Pavo-Trine", "L1"),
                                                program.bus.attachBinaryLamp("Pavo-Trine", "L2")};
        program.bus.detach(lamps[1]);
        int current = 0;
        LampPlug lamp;
        lamp.unplug = [&] { program.bus.detach(lamps[current]); };
        lamp.plugIn = [&] {
            current = 1 - current;
            program.bus.reattach(lamps[current]);
        };

        const std::size_t descriptorsBefore = OpenDescriptorCount();
        std::size_t heapAfterWarmUp = 0;
        Soak(program, lamp, SoakTicks(), [&](long) { heapAfterWarmUp = HeapInUse_bytes(); });

        const auto& shown = program.bus.device(lamps[current]).shown;
        QVERIFY(shown.has_value());
        QCOMPARE(shown->code, 11);  // switched off at the final pause
        QCOMPARE(Link().protocol, current == 0 ? LampProtocol::Text : LampProtocol::Binary);
        QCOMPARE(program.bus.openHandleCount(), size_t(0));
        QCOMPARE(OpenDescriptorCount(), descriptorsBefore);
        const std::size_t heapAtEnd = HeapInUse_bytes();
        QVERIFY2(heapAtEnd <= heapAfterWarmUp + kHeapSlack_bytes,
                 qPrintable(QString("heap %1 -> %2 bytes").arg(heapAfterWarmUp).arg(heapAtEnd)));
        qInfo("simulated bus: %ld ticks, descriptors %zu -> %zu, heap in use %zu -> %zu bytes", SoakTicks(),
              descriptorsBefore, OpenDescriptorCount(), heapAfterWarmUp, heapAtEnd);
    }

    void soakOverTheKernelDriver()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        FakeSerialTree tree(root.path().toStdString());
        QVERIFY(tree.addDevice(0, "Pavo-Trine", std::string("PTY0001")));
        FreshProgram program({"G", "Beispiel\trot\t1\tgr\xFCn\t1\tblau\t1"});
        SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
        QVERIFY(UseDeviceLibrary(LinuxSerialLibrary()));
        PtyLamp ptyLamp(tree);
        ptyLamp.keepLines = false;
        ptyLamp.fillReplies = true;
        SetSleepFunction([&](uint32_t) { ptyLamp.serviceLine(); });

        LampPlug lamp;
        lamp.unplug = [&] { tree.unplug(0); };
        lamp.plugIn = [&] { QVERIFY(tree.addDevice(0, "Pavo-Trine", std::string("PTY0001"))); };
        const std::size_t descriptorsBefore = OpenDescriptorCount();
        std::size_t heapAfterWarmUp = 0;
        Soak(program, lamp, SoakTicks(), [&](long) { heapAfterWarmUp = HeapInUse_bytes(); });

        // The last exchange, the lamp switched off at the final pause, reached it.
        QCOMPARE(ptyLamp.lastLine, std::string("C000000\r\n"));
        QVERIFY(ptyLamp.lineSettingsRight);
        QCOMPARE(Link().protocol, LampProtocol::Text);
        QCOMPARE(LinuxSerialOpenPortCount(), size_t(0));
        QCOMPARE(OpenDescriptorCount(), descriptorsBefore);
        const std::size_t heapAtEnd = HeapInUse_bytes();
        QVERIFY2(heapAtEnd <= heapAfterWarmUp + kHeapSlack_bytes,
                 qPrintable(QString("heap %1 -> %2 bytes").arg(heapAfterWarmUp).arg(heapAtEnd)));
        qInfo("kernel driver: %ld ticks, descriptors %zu -> %zu, heap in use %zu -> %zu bytes", SoakTicks(),
              descriptorsBefore, OpenDescriptorCount(), heapAfterWarmUp, heapAtEnd);
    }
};

QUORVEL_TEST_MAIN(tst_LampSoak)
#include "tst_lampsoak.moc"
