// Detection of the power module family and selection of its driver.
#include "service/power/PowerModules.h"

#include "service/power/CartivoQD32Driver.h"
#include "service/power/PowerTestSupport.h"
#include "sim/testing/InProcessCart.h"

#include <gtest/gtest.h>

using namespace Cartivo;

namespace {

// The other device has product id 0x0001, the same as the VX500 family, but vendor 0x1234, so
// detection does not match on product alone; it reports kind 0, the kind-0 names and no driver.
TEST(PowerModulesTest, NoModule)
{
    Sim::InProcessCart cart;
    cart.add("other", std::make_unique<PowerTest::IdModel>(0x1234, 0x0001));
    PowerModules modules(&cart.bus(), &cart.clock());
    EXPECT_EQ(modules.DetectPowerModule(), 0);
    EXPECT_STREQ(modules.GetPowerModuleName(), "Unknown");
    EXPECT_STREQ(modules.GetPowerModuleModel(), "none");
    EXPECT_EQ(modules.GetPowerDriver(), nullptr);
}

TEST(PowerModulesTest, QD32IsDetectedBehindAnotherDeviceAndItsDriverCachedUntilAReset)
{
    Sim::InProcessCart cart;
    cart.add("other", std::make_unique<PowerTest::IdModel>(0x1234, 0x0001));
    // The power module is added after a non-power device, so detection has to look past the first
    // device on the bus.
    cart.add("power", std::make_unique<Sim::Qd32Model>());
    PowerModules modules(&cart.bus(), &cart.clock());
    EXPECT_EQ(modules.DetectPowerModule(), 3);
    EXPECT_STREQ(modules.GetPowerModuleName(), "Voltaro QD32");
    EXPECT_STREQ(modules.GetPowerModuleModel(), "qd32");

    CartivoNorvDriver* driver = modules.GetPowerDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(dynamic_cast<CartivoQD32Driver*>(driver), nullptr);
    // GetPowerDriver hands out the same object that driverOfKind holds for kind 3, not a new
    // driver.
    EXPECT_EQ(driver, modules.driverOfKind(3));

    ASSERT_TRUE(cart.control("unplug power").ok);
    EXPECT_EQ(modules.GetPowerDriver(), driver) << "no detection while one is cached";
    EXPECT_STREQ(modules.GetPowerModuleModel(), "none") << "names detect each time";
    // Resetting the driver is what drops the cache: cachedDriver turns null, and the next
    // GetPowerDriver detects again, finding nothing while the module is unplugged.
    driver->Reset();
    EXPECT_EQ(modules.cachedDriver(), nullptr);
    EXPECT_EQ(modules.GetPowerDriver(), nullptr) << "detects again after a driver's Reset";
    ASSERT_TRUE(cart.control("plug power").ok);
    // Once the module is plugged back, detection finds kind 3 again and returns the very driver
    // object handed out before.
    EXPECT_EQ(modules.GetPowerDriver(), driver);
}

TEST(PowerModulesTest, EveryFamilyIsDetectedAndGetsItsDriver)
{
    struct Family {
        std::uint16_t vendor;
        std::uint16_t product;
        int kind;
        const char* name;
        const char* model;
    };
    // Three families share vendor 0x09ae and differ only in product id, so the product picks the
    // kind; each case builds a fresh cart holding the power module alone.
    const Family families[] = {
        {0x09ae, 0x0001, 1, "Voltaro", "VX500"},
        {0x1b14, 0x07d7, 2, "CVPower", "qd22"},
        {0x09ae, 0x3105, 3, "Voltaro QD32", "qd32"},
        {0x09ae, 0x3107, 4, "Voltaro VX300CV", "VX300CV"},
        {0x09ae, 0x3106, 5, "Voltaro VX300LX", "VX300LX"},
    };
    for (const auto& family : families) {
        Sim::InProcessCart cart;
        cart.add("power", std::make_unique<PowerTest::IdModel>(family.vendor, family.product));
        PowerModules modules(&cart.bus(), &cart.clock());
        EXPECT_EQ(modules.DetectPowerModule(), family.kind);
        EXPECT_STREQ(modules.GetPowerModuleName(), family.name);
        EXPECT_STREQ(modules.GetPowerModuleModel(), family.model);
        CartivoNorvDriver* driver = modules.GetPowerDriver();
        EXPECT_NE(driver, nullptr) << family.name;
        EXPECT_EQ(driver, modules.driverOfKind(family.kind)) << family.name;
    }
}

TEST(PowerModulesTest, NamesOfKinds)
{
    EXPECT_STREQ(powerModuleName(0), "Unknown");
    EXPECT_STREQ(powerModuleModel(0), "none");
    // Kind 9 lies past the five families and gets the same name as kind 0.
    EXPECT_STREQ(powerModuleName(9), "Unknown");
    EXPECT_STREQ(powerModuleName(2), "CVPower");
    EXPECT_STREQ(powerModuleModel(1), "VX500");
}

} // namespace
