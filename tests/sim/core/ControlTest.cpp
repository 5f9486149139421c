// Control commands of the simulator, as `cartivo-sim ctl` and scenario
// timelines send them.
#include "sim/core/Simulator.h"
#include "sim/model/DeviceModel.h"
#include "sim/model/Qd32Model.h"

#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cartivo;
using namespace Cartivo::Sim;

namespace {

class ControlTest : public ::testing::Test {
protected:
    ControlTest() { simulator.addDevice("power", std::make_unique<Qd32Model>(), true); }

    ControlResult run(const std::string& line)
    {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        return simulator.control(words);
    }
    std::uint64_t report(std::uint8_t id)
    {
        std::uint64_t value = 0;
        simulator.withModel("power", [&](DeviceModel& model) { value = littleEndian(*model.getFeature(id)); });
        return value;
    }

    Platform::FakeClock clock;
    Simulator simulator{clock};
};

} // namespace

TEST_F(ControlTest, CommandsAndTheirAnswers)
{
    struct Case {
        std::string line;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"status", true, "power: qd32 0x09ae/0x3105 plugged"},
        {"help", true, "advance SECONDS"},
        {"ac off", true, "ac off"},
        {"ac maybe", false, "usage: ac on|off"},
        {"ac on power", true, "ac on"},
        {"unplug drawer", false, "no device in slot 'drawer'"},
        {"set power 24 70000", false, "does not fit"},
        {"set power 300 1", false, "not between 0 and 255"},
        {"set power 7 1", false, "no feature report 7"},
        {"set power 24 12x", false, "not an unsigned integer"},
        {"set power charge 150", false, "'charge' must be between"},
        {"set power colour 1", false, "qd32 has no value 'colour'"},
        {"set power cartId CART 12", true, "cartId = \"CART 12\""},
        {"release power x", false, "not between 0 and 255"},
        {"advance -5", false, "advance takes a number of seconds"},
        {"input power zz", false, "hexadecimal"},
        {"", false, "empty command"},
        {"reboot", false, "unknown command 'reboot'"},
        {"unplug", false, "usage: unplug SLOT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto result = run(c.line);
        EXPECT_EQ(result.ok, c.ok) << result.text;
        EXPECT_NE(result.text.find(c.text), std::string::npos) << result.text;
    }
}

TEST_F(ControlTest, PlugAndUnplugChangeWhatIsListed)
{
    EXPECT_EQ(simulator.enumerate().size(), 1u);
    EXPECT_TRUE(run("unplug power").ok);
    EXPECT_TRUE(simulator.enumerate().empty());
    EXPECT_NE(run("status").text.find("power: qd32 0x09ae/0x3105 unplugged"), std::string::npos);
    EXPECT_EQ(run("unplug power").text, "power was not plugged");
    EXPECT_TRUE(run("plug power").ok);
    EXPECT_EQ(simulator.enumerate().size(), 1u);
}

TEST_F(ControlTest, HeldReportsStayUntilChangedAgain)
{
    ASSERT_TRUE(run("set power 24 1234").ok);
    EXPECT_EQ(report(24), 1234u);
    ASSERT_TRUE(run("advance 7200").ok); // the battery model runs; the held value stays
    EXPECT_EQ(report(24), 1234u);
    ASSERT_TRUE(run("set power 0x22 0x50").ok); // status word: overload and over-temperature
    EXPECT_EQ(report(34), 0x50u);
    ASSERT_TRUE(run("release power 34").ok);
    EXPECT_EQ(report(34), 0u);
    ASSERT_TRUE(run("ac off").ok); // AC is what report 24 follows: the command changes it
    EXPECT_EQ(report(24), 0u);
    EXPECT_EQ(report(35), 0x00u);
    EXPECT_EQ(report(166), 0x08u);
}

TEST_F(ControlTest, AdvanceRunsTheBatteryModel)
{
    ASSERT_TRUE(run("ac off").ok);
    ASSERT_TRUE(run("advance 3600").ok);
    const auto afterHour = report(33);
    EXPECT_LT(afterHour, 100u);
    EXPECT_GT(afterHour, 0u);
    ASSERT_TRUE(run("ac on").ok);
    ASSERT_TRUE(run("advance 3600").ok);
    EXPECT_GT(report(33), afterHour);
    EXPECT_EQ(report(35), 0x10u);
}

TEST_F(ControlTest, FrequentRequestsDoNotLoseModelTime)
{
    // Requests 1 ms apart at half speed: each brings half a model millisecond.
    ASSERT_TRUE(run("ac off").ok);
    simulator.setTimeScale(0.5);
    for (int i = 0; i < 14400; ++i) {
        clock.advance(std::chrono::milliseconds(1));
        simulator.enumerate();
    }
    EXPECT_EQ(report(50), 7u); // 7.2 model seconds on battery
}

TEST_F(ControlTest, ModelTimeFollowsTheClockAndTheTimeScale)
{
    ASSERT_TRUE(run("ac off").ok);
    simulator.setTimeScale(60);
    clock.advance(std::chrono::minutes(30)); // 30 scenario hours: the battery is long empty
    EXPECT_EQ(report(33), 0u);
    EXPECT_NE(run("status").text.find("output: off"), std::string::npos);
}
