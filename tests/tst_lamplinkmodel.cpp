// The lamp link against its rules: random sequences of user actions and device
// events (lamps of both protocols plugged, pulled and swapped, a cable, other
// devices, clones of a serial number, unreadable serial numbers, failing opens,
// calls and counts, short writes, closes that fail and leave a device open, a
// lamp's noise on open or waiting in its chip, a reply longer than the read, a
// lamp switched on late, a lamp swapped for a clone of its serial number) played against the window over the simulated bus, every step checked
// against the model in LampLinkModel.h.  A failure is shrunk to the shortest
// sequence that still breaks a rule.
//
// Deterministic by default (a fixed seed and a small budget, for CI); a longer
// search by hand:
//     RC_PARAMS="max_success=5000 max_size=60" build/tests/tst_lamplinkmodel
// (RC_PARAMS="seed=N" replays a run that RapidCheck reported).

#include "LampLinkModel.h"
#include "TestSupport.h"

#include <rapidcheck.h>

#include <cstdlib>

namespace rc {

template <>
struct Arbitrary<Action> {
    static Gen<Action> arbitrary()
    {
        // Ticks and user actions are the commonest; device events and faults
        // now and then.
        const auto act = gen::weightedElement<Act>({
            {6, Act::Plug}, {2, Act::Unplug}, {1, Act::Swap}, {1, Act::SwitchOn}, {1, Act::OpenFails},
            {1, Act::SerialUnreadable}, {1, Act::DescriptionUnreadable}, {1, Act::ReadFails}, {1, Act::Heal},
            {2, Act::ShortWrite}, {2, Act::FailCall}, {1, Act::CountFails}, {1, Act::CloseFails},
            {1, Act::Stray}, {2, Act::ChooseGroup},
            {3, Act::ChooseComplaint}, {4, Act::Start}, {3, Act::Pause}, {2, Act::Stop}, {8, Act::Tick},
            {6, Act::Poll},
        });
        return gen::map(gen::tuple(act, gen::inRange(0, int(kSlotCount)), gen::inRange(0, 8)),
                        [](const std::tuple<Act, int, int>& parts) {
                            return Action{std::get<0>(parts), std::get<1>(parts), std::get<2>(parts)};
                        });
    }
};

}  // namespace rc

class LampLinkModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // CI's budget and a fixed seed unless the caller asks for more.
        if (!std::getenv("RC_PARAMS"))
            qputenv("RC_PARAMS", "seed=2318 max_success=1000 max_size=60");
    }

    void randomSequencesKeepTheRules()
    {
        const bool held = rc::check("the lamp link keeps its rules", [](const std::vector<Action>& actions) {
            const std::string broken = RunSequence(actions);
            if (!broken.empty())
                RC_FAIL(broken);
        });
        QVERIFY2(held, "a sequence broke a rule of the lamp link: see the shrunk sequence above");
    }
};

QUORVEL_TEST_MAIN(LampLinkModelTest)
#include "tst_lamplinkmodel.moc"
