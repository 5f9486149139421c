// The state-of-health calculation end to end: the cart logic polling a
// VX300CV driver against the simulator's model, on a fake clock.
#include "service/cart/NorvPerformance.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "service/power/PowerTestSupport.h"
#include "sim/model/Vx300Model.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Cartivo;
using namespace std::chrono_literals;
using PowerTest::contains;

namespace {

// Keeps every percentage the cart logic reports, in order, so a test can check both the value and
// that only one report was made.
class RecordingSender final : public Service::BatteryHealthSender {
public:
    void SendBatteryHealth(int percent) override { sent.push_back(percent); }
    std::vector<int> sent;
};

class Vx300HealthTest : public ::testing::Test {
protected:
    // Before the cart logic reads the grade.
    static bool freshBatterySettings()
    {
        // 3 is the grade the tests see before any calculation finishes: an aborted count leaves BR
        // at 3, and a finished one sets both BR and this setting to 1.
        configParameter(ConfigIndex::BatterySOH).setLong(3);
        configParameter(ConfigIndex::ReplaceBatteryCount).setLong(0);
        return true;
    }

    void SetUp() override
    {
        // 33.2 Ah really held; 40.3 A fills 81 % of it in just under 80 polls
        // of 30 s, so the count ends on a poll.
        auto model = std::make_unique<Sim::Vx300Model>(Sim::Vx300Model::Family::CV);
        model->setValue("batteryType", 12);
        // The first test expects the logic to report 83, this value as a percentage.
        model->setValue("stateOfHealth", 0.83);
        model->setValue("chargeCurrent", 40.3);
        model->setValue("load", 40);
        model->setValue("cycles", 123);
        cart.add("power", std::move(model));
        logic.SetBatteryHealthSender(&sender);
        // Matches the 30 s that poll() advances by default, so only an explicitly longer step
        // makes a sample late.
        logic.SetPowerPollInterval(30s);
        ASSERT_TRUE(logic.SelectPowerDriver());
        ASSERT_TRUE(logic.ConnectPowerDriver());
    }

    void control(const std::string& line) { ASSERT_TRUE(cart.control(line).ok) << line; }
    void poll(std::chrono::seconds after = 30s)
    {
        // The fake clock moves before the update, so the logic sees exactly `after` seconds since
        // its last sample.
        cart.clock().advance(after);
        logic.UpdatePowerProvider(power);
    }
    // Off the wall at 19 %, then back on.
    void dischargeTo19ThenPlugIn()
    {
        // Each state is read with an update before the next change, so the logic sees the cart on
        // battery at 19 % and then plugged in. The plug-in at that charge is what starts the
        // calculation.
        control("ac off");
        control("set power charge 19");
        logic.UpdatePowerProvider(power);
        control("ac on");
        logic.UpdatePowerProvider(power);
    }
    std::string logged() const { return Cartivo::Test::ProgramLog::instance().since(mark); }

    // Declared first so the settings are written before cart and logic are built, because members
    // are initialised in declaration order.
    bool fresh = freshBatterySettings();
    Sim::InProcessCart cart;
    PowerModules modules{&cart.bus(), &cart.clock()};
    NorvPerformance logic{modules, cart.clock()};
    StateProvider& power = powerProvider();
    RecordingSender sender;
    std::size_t mark = Cartivo::Test::ProgramLog::instance().mark();
};

TEST_F(Vx300HealthTest, AFullRechargeFrom19PercentGradesTheBattery)
{
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(power.parameter(PowerIndex::Cyc).value().asUShort(), 123) << "the module's counter";
    dischargeTo19ThenPlugIn();
    ASSERT_TRUE(contains(logged(), "-------------------- Starting State of Health Calculation"));
    EXPECT_TRUE(contains(logged(), "Charge Remaining: 19\n"));
    int polls = 0;
    // Bounded at 200 polls, so a calculation that never completes fails the assertion below
    // instead of looping forever.
    while (!contains(logged(), "State of Health Calculation Complete") && polls < 200) {
        poll();
        ++polls;
    }
    ASSERT_LT(polls, 200) << logged();
    EXPECT_EQ(sender.sent, std::vector<int>{83});
    EXPECT_EQ(logic.PowerDriver()->GetBatteryStateOfHealth(), 90);
    EXPECT_EQ(power.parameter(PowerIndex::BR).value().asInt32(), 1);
    EXPECT_EQ(configParameter(ConfigIndex::BatterySOH).value().asInt32(), 1);
    EXPECT_TRUE(contains(logged(), "Reference Capacity: 32.4\n"));
}

TEST_F(Vx300HealthTest, APollFourSecondsLateAbortsTheCount)
{
    dischargeTo19ThenPlugIn();
    poll();
    poll();
    // Advances 34 s, one over the 33 s limit the logic logs, so the third sample counts as late.
    poll(34s);
    const std::string log = logged();
    EXPECT_TRUE(contains(log, "-------------------- State of Health Calculation Aborted"));
    EXPECT_TRUE(contains(log, "Max Acceptable Elapsed Sample Time (seconds): 33\n"));
    EXPECT_TRUE(contains(log, "Elapsed Sample Time (seconds): 34\n"));
    // Many more on-time polls than a full count needs; they show that the aborted count produces
    // no report and no new grade.
    for (int i = 0; i < 100; ++i)
        poll();
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(power.parameter(PowerIndex::BR).value().asInt32(), 3);
}

} // namespace
