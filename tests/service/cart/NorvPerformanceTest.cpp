// The cart logic against the simulator's QD32 model, served in process.
#include "service/cart/NorvPerformance.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/identity/Identity.h"
#include "platform/registry/FileRegistry.h"
#include "platform/sync/Event.h"
#include "service/power/PowerTestSupport.h"
#include "sim/testing/InProcessCart.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Cartivo;
using PowerTest::contains;

namespace {

// One throw-away root and registry for the whole program, before any
// setting is read.
class CartEnvironment : public ::testing::Environment {
public:
    // The registry is installed before any test runs, so every setting the program reads goes to
    // files under the temporary root; the program log is also created here, before the first test,
    // and TearDown drops the root after the last test.
    void SetUp() override
    {
        m_root = std::make_unique<Test::TempRoot>();
        Platform::installRegistry(
            std::make_unique<Platform::FileRegistry>(Platform::HiveLocations::underRoot(m_root->path())));
        Cartivo::Test::ProgramLog::instance();
    }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<Test::TempRoot> m_root;
};
// Registration happens during static initialisation, before the tests run; Google Test takes
// ownership of the environment, and the pointer is kept only so the call is made.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new CartEnvironment);

std::string text(StateProvider& provider, int index)
{
    return std::string(provider.parameter(index).value().text());
}
std::int32_t number(StateProvider& provider, int index)
{
    return provider.parameter(index).value().asInt32();
}
double real(StateProvider& provider, int index)
{
    return provider.parameter(index).value().asDouble();
}

class CartLogicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with a stored battery grade of 2 and a cycle count of 17, which BR and
        // Cyc echo when the QD32 is in use, and a UTC offset of 3600 s, which TOFFS reports.
        configParameter(ConfigIndex::BatterySOH).setLong(2);
        configParameter(ConfigIndex::CycleCount).setLong(17);
        cart.clock().setUtcOffset(3600);
    }

    void plugQd32()
    {
        // The cart owns the model after the move; the raw pointer lets tests refuse reports and
        // count reads, and it stays valid for the cart's lifetime.
        auto model = std::make_unique<PowerTest::ScriptedQd32>();
        qd32 = model.get();
        cart.add("power", std::move(model));
    }
    void set(int report, unsigned long long value)
    {
        // Sets a power model feature report to a value; set(24, 1205) makes report 24 hold 1205,
        // which reads as an input voltage of 120.5.
        const auto result = cart.control("set power " + std::to_string(report) + " " + std::to_string(value));
        ASSERT_TRUE(result.ok) << result.text;
    }
    std::int64_t now() const
    {
        // clock() is not const, so this const helper casts const away to read the simulated clock,
        // giving whole seconds since the epoch as TSTMP stores them.
        return std::chrono::duration_cast<std::chrono::seconds>(
                   const_cast<Sim::InProcessCart&>(cart).clock().now().time_since_epoch())
            .count();
    }

    // cart is declared first so that modules can take its bus and clock when it is built.
    Sim::InProcessCart cart;
    PowerTest::ScriptedQd32* qd32 = nullptr;
    PowerModules modules{&cart.bus(), &cart.clock()};
    StateProvider& power = powerProvider();
    StateProvider& configuration = cartConfigurationProvider();
};

TEST_F(CartLogicTest, WithoutAModuleEveryReadingIsNeutral)
{
    NorvPerformance logic(modules, cart.clock());
    // With no power model both steps fail, and the update logs that the device was not detected
    // but still writes the time stamp, the offset and zero readings.
    EXPECT_FALSE(logic.SelectPowerDriver());
    EXPECT_FALSE(logic.ConnectPowerDriver());
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    logic.UpdatePowerProvider(power);
    EXPECT_TRUE(contains(log.since(mark), "Could not update device parameters. Error: The device was not detected"));

    EXPECT_EQ(number(power, PowerIndex::TSTMP), now());
    EXPECT_EQ(number(power, PowerIndex::TOFFS), 3600);
    EXPECT_EQ(text(power, PowerIndex::PowerModuleSerialNumber), "");
    for (const int index : {PowerIndex::TR, PowerIndex::CR, PowerIndex::PL, PowerIndex::ST, PowerIndex::BT,
                            PowerIndex::PS, PowerIndex::CS})
        EXPECT_EQ(number(power, index), 0) << power.parameter(index).description().keyView();
    EXPECT_EQ(power.parameter(PowerIndex::SS).value().asUShort(), 0);
    for (const int index : {PowerIndex::BV, PowerIndex::IV, PowerIndex::CC, PowerIndex::BC, PowerIndex::VinMin,
                            PowerIndex::VinMax})
        EXPECT_EQ(real(power, index), 0.0) << power.parameter(index).description().keyView();
    EXPECT_EQ(number(power, PowerIndex::BR), 2) << "the stored grade";
    // Cyc shows the stored CycleCount of 17 even without a module.
    EXPECT_EQ(power.parameter(PowerIndex::Cyc).value().asUShort(), 17);

    configParameter(ConfigIndex::CycleCount).setLong(-3);
    // ReadPowerParameter returns a variant that holds an int64 for Cyc, and the index Count and
    // the index -1 both throw std::out_of_range.
    EXPECT_EQ(std::get<std::int64_t>(logic.ReadPowerParameter(PowerIndex::Cyc)), 0) << "negative reads as 0";
    EXPECT_THROW(logic.ReadPowerParameter(PowerIndex::Count), std::out_of_range);
    EXPECT_THROW(logic.ReadPowerParameter(-1), std::out_of_range);
}

TEST_F(CartLogicTest, WithoutAModuleTheConfigurationSaysNotConnected)
{
    NorvPerformance logic(modules, cart.clock());
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    // Both drivers are absent, so one log line is written for each, and every connection-dependent
    // field reads "Not Connected", "none" or empty.
    logic.UpdateCartConfigProvider(configuration);
    const auto lines = log.since(mark);
    EXPECT_TRUE(contains(lines, "UpdateCartConfigProvider: Not connected to ALD driver."));
    EXPECT_TRUE(contains(lines, "UpdateCartConfigProvider: Not connected to PM driver."));

    EXPECT_EQ(text(configuration, CartConfigurationIndex::CartType), "Not Connected");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleFirmwareVersion), "Not Connected");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleSerialNumber), "");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleType), "none");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::DrawerType), "Not Connected");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::DrawerSerialNumber), "");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::DrawerConfig), "");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::DrawerFirmwareId), "");

    // Identity fields come from the platform whether or not a module is connected.
    EXPECT_EQ(text(configuration, CartConfigurationIndex::MachineName), Platform::Identity::computerName());
    EXPECT_EQ(text(configuration, CartConfigurationIndex::Username), Platform::Identity::accountName());
    const std::string sid = text(configuration, CartConfigurationIndex::ComputerSid);
    // The SID checks run only on a machine that has a machine SID; there the value starts
    // "S-1-5-21-", and a second instance must return the same string.
    if (Platform::Identity::machineSid()) {
        EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u) << sid;
        NorvPerformance again(modules, cart.clock());
        std::string second;
        EXPECT_TRUE(again.GetComputerSID(second));
        EXPECT_EQ(second, sid) << "stable across instances, as across restarts";
    }
}

TEST_F(CartLogicTest, ConnectedModuleGivesAllNineteenReadings)
{
    plugQd32();
    set(24, 1205);
    set(26, 298);
    set(30, 45);
    set(32, 245);
    set(33, 87);
    set(34, 0x10);
    set(53, 95);
    set(143, 25);
    set(166, 8);
    set(167, 901);
    set(168, 1399);
    // The expected readings follow from the reports set above: 1205 in report 24 reads as IV
    // 120.5, 245 in 32 as BV 24.5, 87 in 33 as CR, 45 in 30 as PL, 95 in 53 as TR, 25 in 143 as CC
    // 2.5, and 901 and 1399 in 167 and 168 as VinMin 90.1 and VinMax 139.9.
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    logic.UpdatePowerProvider(power);

    EXPECT_EQ(number(power, PowerIndex::TSTMP), now());
    EXPECT_EQ(number(power, PowerIndex::TOFFS), 3600);
    EXPECT_EQ(text(power, PowerIndex::PowerModuleSerialNumber), "") << "the QD32 has no serial number";
    EXPECT_EQ(number(power, PowerIndex::TR), 95);
    EXPECT_EQ(number(power, PowerIndex::CR), 87);
    EXPECT_EQ(number(power, PowerIndex::PL), 45);
    EXPECT_NEAR(real(power, PowerIndex::BV), 24.5, 1e-9);
    EXPECT_NEAR(real(power, PowerIndex::IV), 120.5, 1e-9);
    EXPECT_NEAR(real(power, PowerIndex::CC), 2.5, 1e-6);
    EXPECT_EQ(real(power, PowerIndex::BC), -1.0);
    EXPECT_EQ(number(power, PowerIndex::ST), 24);
    EXPECT_EQ(number(power, PowerIndex::BT), 0);
    EXPECT_EQ(power.parameter(PowerIndex::SS).value().asUShort(), 5);
    EXPECT_EQ(number(power, PowerIndex::PS), 1);
    // With a module connected, BR and Cyc still come from the stored settings, 2 and 17.
    EXPECT_EQ(number(power, PowerIndex::BR), 2);
    EXPECT_EQ(power.parameter(PowerIndex::Cyc).value().asUShort(), 17);
    EXPECT_NEAR(real(power, PowerIndex::VinMin), 90.1, 1e-9);
    EXPECT_NEAR(real(power, PowerIndex::VinMax), 139.9, 1e-9);
    EXPECT_EQ(number(power, PowerIndex::CS), 1);
    // ChargeCurrent and PowerSourceFlag return the same values as the provider's CC and PS.
    EXPECT_NEAR(logic.ChargeCurrent(), 2.5f, 1e-6);
    EXPECT_EQ(logic.PowerSourceFlag(), 1);
}

TEST_F(CartLogicTest, ConnectedModuleFillsTheConfiguration)
{
    plugQd32();
    set(62, 12);
    // Report 62 holding 12 reads back as BatteryCycles 12.
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    logic.UpdateCartConfigProvider(configuration);
    EXPECT_TRUE(contains(log.since(mark), "UpdateCartConfigProvider: Currently connected to PM driver."));
    EXPECT_EQ(text(configuration, CartConfigurationIndex::CartType), "qd32");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleType), "qd32");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleFirmwareVersion), "0001025");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleSerialNumber), "");
    EXPECT_EQ(text(configuration, CartConfigurationIndex::BatteryModel), "Not Implemented");
    // The QD32 gives no state of health, shown as -1, and its battery model reads "Not
    // Implemented".
    EXPECT_EQ(number(configuration, CartConfigurationIndex::BatteryStateOfHealth), -1);
    EXPECT_EQ(number(configuration, CartConfigurationIndex::BatteryCycles), 12);
}

TEST_F(CartLogicTest, AModuleFailingWhileItsIdentityIsReadDoesNotFailTheUpdate)
{
    plugQd32();
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    // Refusing report 194 makes the identity read fail; the update logs the error instead of
    // throwing and still writes PowerModuleType afterwards.
    qd32->refuse(194);
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    EXPECT_NO_THROW(logic.UpdateCartConfigProvider(configuration));
    EXPECT_TRUE(contains(log.since(mark), "UpdateCartConfigProvider: Failed to read the power module. Error: "
                                          "Failed Get Feature Report"));
    EXPECT_EQ(text(configuration, CartConfigurationIndex::PowerModuleType), "qd32") << "still written last";
}

// The simulator's count of feature reports read from the power module.
long featureReadsOf(Sim::InProcessCart& cart)
{
    // The simulator's status text carries the count after the label "feature reports: "; a missing
    // label counts as 0, and stol reads the digits that follow it.
    const std::string status = cart.control("status").text;
    const std::string label = "feature reports: ";
    const auto at = status.find(label);
    return at == std::string::npos ? 0 : std::stol(status.substr(at + label.size()));
}

TEST_F(CartLogicTest, APowerPollReadsEachReportOnce)
{
    plugQd32();
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    for (int poll = 1; poll <= 2; ++poll) {
        set(24, 1200 + poll);
        // The model's per-report tally is cleared on each poll, so every report must show exactly
        // one read within this poll alone.
        qd32->clearReads();
        const long before = featureReadsOf(cart);
        logic.UpdatePowerProvider(power);
        // Report 24 set to 1201 and then 1202 reads as 120.1 and then 120.2, so each poll reads
        // fresh values.
        EXPECT_DOUBLE_EQ(real(power, PowerIndex::IV), 120.0 + poll / 10.0);
        long total = 0;
        for (const auto& [id, count] : qd32->reads()) {
            EXPECT_EQ(count, 1) << "report " << int(id);
            total += count;
        }
        EXPECT_LE(total, 16);
        // The simulator's own count must rise by the same total, so no read bypasses the model's
        // tally, and a poll reads at most 16 reports.
        EXPECT_EQ(featureReadsOf(cart) - before, total);
    }
}

TEST_F(CartLogicTest, PowerProviderAfterTheModuleWentAway)
{
    plugQd32();
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    logic.UpdatePowerProvider(power);
    ASSERT_EQ(number(power, PowerIndex::CS), 1);

    // What the monitoring thread does on a removal.
    logic.PowerDriver()->Reset();
    logic.ClearPowerDriver();
    // ResetToNotConnected writes the not-connected values: serial "Not Connected", PS 1, and zero
    // for charge state, charge and input voltage.
    ResetToNotConnected(power);
    EXPECT_EQ(text(power, PowerIndex::PowerModuleSerialNumber), "Not Connected");
    EXPECT_EQ(number(power, PowerIndex::PS), 1) << "the not-connected power source is 'on battery'";
    EXPECT_EQ(number(power, PowerIndex::CS), 0);
    EXPECT_EQ(number(power, PowerIndex::CR), 0);
    EXPECT_EQ(real(power, PowerIndex::IV), 0.0);

    // The next poll finds the driver again (the module is still there) but
    // not connected: neutral readings with a fresh time stamp.
    cart.clock().advance(std::chrono::seconds(30));
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(number(power, PowerIndex::TSTMP), now());
    EXPECT_EQ(number(power, PowerIndex::CS), 0);
    // Unlike the reset, a neutral poll writes PS 0 and an empty serial number.
    EXPECT_EQ(number(power, PowerIndex::PS), 0);
    EXPECT_EQ(text(power, PowerIndex::PowerModuleSerialNumber), "");
}

TEST_F(CartLogicTest, ACommunicationErrorIsPassedOnAndARefusedReadIsDropped)
{
    plugQd32();
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    logic.UpdatePowerProvider(power);
    const auto stamp = number(power, PowerIndex::TSTMP);

    // A refused report 32 is passed over: the update still finishes and stamps the poll with the
    // new time.
    qd32->refuse(32);
    cart.clock().advance(std::chrono::seconds(30));
    EXPECT_NO_THROW(logic.UpdatePowerProvider(power));
    EXPECT_EQ(number(power, PowerIndex::TSTMP), now()) << "the poll went on after the failed Update";
    // A refused report 143 ends the poll early, so TSTMP keeps the previous stamp; advancing the
    // clock 30 s first makes the stale stamp differ from now.
    qd32->refuse(143);
    cart.clock().advance(std::chrono::seconds(30));
    EXPECT_NO_THROW(logic.UpdatePowerProvider(power));
    EXPECT_NE(number(power, PowerIndex::TSTMP), now()) << "a failed reading drops the rest of the poll";
    EXPECT_NE(stamp, now());
    // Both reports are accepted again so that the unplugged module is the only cause of the next
    // failure.
    qd32->accept(32);
    qd32->accept(143);

    ASSERT_TRUE(PowerTest::unplugPower(cart));
    // Once the module is gone the update throws UsbHidDeviceCommunicationException instead of
    // logging.
    EXPECT_THROW(logic.UpdatePowerProvider(power), UsbHidDeviceCommunicationException);
}

TEST_F(CartLogicTest, DeviceChangesAreRoutedToThePowerDriver)
{
    plugQd32();
    NorvPerformance logic(modules, cart.clock());
    // Builds a device-interface notification that names a USB device by vendor and product id.
    auto notification = [](std::uint32_t type, std::uint16_t vendor, std::uint16_t product) {
        Platform::DeviceNotification n;
        n.eventType = type;
        n.broadcast = Platform::DeviceBroadcast{Platform::DeviceTypeInterface, Platform::UsbDeviceInterfaceClass,
                                                Platform::usbInterfaceName(vendor, product, "1-4")};
        return n;
    };
    // 0x09ae:0x3105 routes to class 1, with state 1 on arrival and state 4 on removal.
    auto route = logic.RouteDeviceChange(notification(Platform::DeviceEvent::Arrival, 0x09ae, 0x3105));
    EXPECT_EQ(route.deviceClass, 1);
    EXPECT_EQ(route.deviceState, 1);
    route = logic.RouteDeviceChange(notification(Platform::DeviceEvent::RemoveComplete, 0x09ae, 0x3105));
    EXPECT_EQ(route.deviceClass, 1);
    EXPECT_EQ(route.deviceState, 4);
    route = logic.RouteDeviceChange(notification(Platform::DeviceEvent::Arrival, 0x2047, 0x0971));
    EXPECT_EQ(route.deviceClass, 0) << "a drawer controller: nothing claims it yet";
    EXPECT_EQ(route.deviceState, 7);
    // A notification without a broadcast names no device to match and gets class 0 with state 7.
    route = logic.RouteDeviceChange(Platform::DeviceNotification{Platform::DeviceEvent::NodesChanged, std::nullopt});
    EXPECT_EQ(route.deviceClass, 0);
    EXPECT_EQ(route.deviceState, 7);

    // The module is gone and its driver reset (a failed read disconnected it)
    // before the notice came: the notice concerns no driver any more.
    ASSERT_TRUE(cart.control("unplug power").ok);
    // driverOfKind(3) is reset directly, as a failed read would do, so the later removal of the
    // same device finds no driver and routes as class 0.
    modules.driverOfKind(3)->Reset();
    route = logic.RouteDeviceChange(notification(Platform::DeviceEvent::RemoveComplete, 0x09ae, 0x3105));
    EXPECT_EQ(route.deviceClass, 0);
    EXPECT_EQ(route.deviceState, 7);
    // An unknown vendor and product are claimed by nothing either.
    route = logic.RouteDeviceChange(notification(Platform::DeviceEvent::RemoveComplete, 0x1234, 0x0001));
    EXPECT_EQ(route.deviceClass, 0);
}

TEST_F(CartLogicTest, WithoutDrawerTranslatorsNoControllerConnects)
{
    NorvPerformance logic(modules, cart.clock());
    auto& log = Cartivo::Test::ProgramLog::instance();
    const auto mark = log.mark();
    // With no drawer translators ConnectAld fails and logs no connection.
    EXPECT_FALSE(logic.ConnectAld());
    EXPECT_EQ(logic.CurrentAld(), nullptr);
    EXPECT_EQ(log.since(mark).find("Currently connected to ALD"), std::string::npos);
    // The poll interval set here reads back unchanged.
    logic.SetPowerPollInterval(std::chrono::milliseconds(5000));
    EXPECT_EQ(logic.PollingInterval(), std::chrono::milliseconds(5000));
}

std::optional<Platform::RegistryValue> stored(const char* name)
{
    // Reads a value stored under the program's state key in the local-machine registry, or nothing
    // if the value is absent.
    return Platform::registry().queryValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo\\State",
                                           name);
}

TEST_F(CartLogicTest, FourPollsOnBatteryCountACycleAndABatteryReplacementStartsAfresh)
{
    plugQd32();
    NorvPerformance logic(modules, cart.clock());
    ASSERT_TRUE(logic.SelectPowerDriver());
    ASSERT_TRUE(logic.ConnectPowerDriver());
    // The first poll runs on AC, and counting starts only once AC is off.
    logic.UpdatePowerProvider(power);
    ASSERT_TRUE(cart.control("ac off").ok);
    for (int poll = 1; poll <= 4; ++poll) {
        cart.clock().advance(std::chrono::seconds(30));
        logic.UpdatePowerProvider(power);
        // Cyc stays 17 for the first three polls on battery and becomes 18 on the fourth, with the
        // polls 30 s apart.
        EXPECT_EQ(power.parameter(PowerIndex::Cyc).value().asUShort(), poll < 4 ? 17 : 18) << poll;
    }
    // The new count is written to the registry as a DWORD.
    EXPECT_EQ(stored("CycleCount"), Platform::RegistryValue::dword(18));
    EXPECT_EQ(number(power, PowerIndex::BR), 2) << "the QD32 is not graded";

    // BatteryReplaced reports a pending replacement count of 1; the next poll grades 3, restarts
    // cycles at 0, and writes grade 3, count 0 and no pending replacement back to the registry.
    configParameter(ConfigIndex::ReplaceBatteryCount).setLong(1);
    EXPECT_EQ(logic.BatteryReplaced(), 1);
    logic.UpdatePowerProvider(power);
    EXPECT_EQ(number(power, PowerIndex::BR), 3);
    EXPECT_EQ(power.parameter(PowerIndex::Cyc).value().asUShort(), 0);
    EXPECT_EQ(stored("BatterySOH"), Platform::RegistryValue::dword(3));
    EXPECT_EQ(stored("CycleCount"), Platform::RegistryValue::dword(0));
    EXPECT_EQ(stored("ReplaceBatteryCount"), Platform::RegistryValue::dword(0));
}

TEST(PowerReadingTest, StoredByTheParameterKind)
{
    StateProvider& power = powerProvider();
    // StorePowerReading converts an int64 by the target parameter's kind: 0x12345 into SS reads
    // 0x2345, 5 into PS reads 1, 12 into BV reads 12.0, and a string for TR throws
    // invalid_argument.
    StorePowerReading(power.parameter(PowerIndex::SS), std::int64_t{0x12345});
    EXPECT_EQ(power.parameter(PowerIndex::SS).value().asUShort(), 0x2345) << "low 16 bits";
    StorePowerReading(power.parameter(PowerIndex::PS), std::int64_t{5});
    EXPECT_EQ(power.parameter(PowerIndex::PS).value().asInt32(), 1);
    StorePowerReading(power.parameter(PowerIndex::BV), std::int64_t{12});
    EXPECT_EQ(power.parameter(PowerIndex::BV).value().asDouble(), 12.0);
    EXPECT_THROW(StorePowerReading(power.parameter(PowerIndex::TR), std::string("x")), std::invalid_argument);
}

} // namespace
