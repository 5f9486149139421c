// The cart logic on the VT and CV modules (the simulator's models, served in
// process): their readings reach the Power provider like the QD32's, and the
// battery step grades them by their family's rule. The program's throw-away
// registry is the one NorvPerformanceTest.cpp installs.
#include "service/cart/NorvPerformance.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/registry/Registry.h"
#include "service/power/PowerTestSupport.h"
#include "sim/model/CvModel.h"
#include "sim/model/VtModel.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

using namespace Cartivo;
using PowerTest::contains;

namespace {

// Each test starts from a stored battery grade of 3, a cycle count of 0 and no pending
// replacement, because these settings outlive a single test and the CV test raises
// ReplaceBatteryCount.
class CommandFamilyCartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configParameter(ConfigIndex::BatterySOH).setLong(3);
        configParameter(ConfigIndex::CycleCount).setLong(0);
        configParameter(ConfigIndex::ReplaceBatteryCount).setLong(0);
    }

    // Plugs the model in and connects the cart logic to it.
    void plug(std::unique_ptr<Sim::DeviceModel> model)
    {
        cart.add("power", std::move(model));
        // ASSERT_TRUE inside a helper returns only from plug, not from the test, so a failed
        // selection or connection marks the test failed while the caller still runs on.
        ASSERT_TRUE(logic.SelectPowerDriver());
        ASSERT_TRUE(logic.ConnectPowerDriver());
    }
    void set(const std::string& line)
    {
        // Each line is a model setting such as "load 40", sent to the simulator's control channel;
        // a refused line fails the test and prints the simulator's reply text.
        const auto result = cart.control("set power " + line);
        ASSERT_TRUE(result.ok) << result.text;
    }
    std::int32_t number(int index) { return power.parameter(index).value().asInt32(); }
    double real(int index) { return power.parameter(index).value().asDouble(); }
    std::uint16_t unsignedShort(int index) { return power.parameter(index).value().asUShort(); }

    // Members are built in declaration order, so cart must stay above modules and logic, which
    // take its bus and clock.
    Sim::InProcessCart cart;
    PowerModules modules{&cart.bus(), &cart.clock()};
    NorvPerformance logic{modules, cart.clock()};
    StateProvider& power = powerProvider();
    StateProvider& configuration = cartConfigurationProvider();
};

TEST_F(CommandFamilyCartTest, VtReadingsAndTheReplacementCheck)
{
    plug(std::make_unique<Sim::VtModel>());
    set("load 40");
    set("temperature 31");
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    logic.UpdatePowerProvider(power);

    EXPECT_EQ(number(PowerIndex::CS), 1);
    EXPECT_EQ(number(PowerIndex::TR), -1) << "on AC";
    EXPECT_EQ(number(PowerIndex::CR), 100);
    EXPECT_EQ(number(PowerIndex::PL), 40);
    EXPECT_NEAR(real(PowerIndex::BV), 12.7, 1e-4);
    EXPECT_EQ(real(PowerIndex::IV), 120.0);
    EXPECT_EQ(real(PowerIndex::BC), 0.0);
    EXPECT_EQ(number(PowerIndex::ST), 35);
    EXPECT_EQ(unsignedShort(PowerIndex::SS), 0);
    EXPECT_EQ(number(PowerIndex::PS), 0);
    EXPECT_EQ(real(PowerIndex::VinMin), 120.0);
    EXPECT_EQ(real(PowerIndex::VinMax), 120.0);
    // The logged call carries the same 100, 40 and 120 that the provider shows as CR, PL and IV,
    // so the replacement check runs on this poll's readings.
    EXPECT_TRUE(contains(log.since(mark), "CBR: CheckBatteryReplacement(100, 40, 120")) << log.since(mark);

    logic.UpdateCartConfigProvider(configuration);
    EXPECT_EQ(configuration.parameter(CartConfigurationIndex::CartType).value().text(), "VX500");
    EXPECT_EQ(configuration.parameter(CartConfigurationIndex::PowerModuleFirmwareVersion).value().text(), "700312");
    EXPECT_EQ(configuration.parameter(CartConfigurationIndex::BatteryModel).value().text(), "Lead-Acid");

    // With AC off the same model reports running on battery: PS becomes 1, TR turns positive and
    // the input voltage reads 0.
    ASSERT_TRUE(cart.control("ac off").ok);
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(number(PowerIndex::PS), 1);
    EXPECT_GT(number(PowerIndex::TR), 0);
    EXPECT_EQ(real(PowerIndex::IV), 0.0);
}

TEST_F(CommandFamilyCartTest, CvReadingsItsHealthGradeAndCycleCounter)
{
    auto model = std::make_unique<Sim::CvModel>();
    // A raw pointer is kept before ownership moves to the cart, so the test can read the model's
    // battery counter later; it stays valid while the cart holds the model.
    auto* cv = model.get();
    plug(std::move(model));
    set("health 82");
    set("cycles 214");
    set("charge 90");
    logic.UpdatePowerProvider(power);

    EXPECT_EQ(number(PowerIndex::CS), 1);
    EXPECT_EQ(number(PowerIndex::CR), 90);
    EXPECT_EQ(number(PowerIndex::PL), 30);
    EXPECT_EQ(real(PowerIndex::IV), 120.0);
    // With charge 90 the expected voltage is 23.0 + 4.0 × 0.9 + 0.8 = 27.4 V, checked to within
    // 0.1.
    EXPECT_NEAR(real(PowerIndex::BV), 23.0 + 4.0 * 0.9 + 0.8, 0.1);
    EXPECT_EQ(real(PowerIndex::BC), 4.0) << "absorption charge";
    EXPECT_NEAR(real(PowerIndex::CC), 4.0, 1e-6);
    EXPECT_EQ(number(PowerIndex::ST), 25);
    EXPECT_EQ(number(PowerIndex::PS), 0);
    EXPECT_EQ(number(PowerIndex::TR), -1);
    EXPECT_EQ(number(PowerIndex::BR), 1) << "health 82 %";
    EXPECT_EQ(unsignedShort(PowerIndex::Cyc), 214) << "the module's counter";

    set("health 30");
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(number(PowerIndex::BR), 2) << "health 30 %";
    // Grading health 30 as 2 also raises the stored replacement count from 0 to 1, which the
    // following BatteryReplaced call reports.
    EXPECT_EQ(configParameter(ConfigIndex::ReplaceBatteryCount).value().asInt32(), 1);

    EXPECT_EQ(logic.BatteryReplaced(), 1);
    EXPECT_EQ(cv->battery().cycles(), 0u) << "the module's counter cleared";
    set("health 100");
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(unsignedShort(PowerIndex::Cyc), 0);
    EXPECT_EQ(number(PowerIndex::BR), 1);

    set("chargerFault 1");
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(unsignedShort(PowerIndex::SS), 4) << "charger fault";
}

} // namespace
