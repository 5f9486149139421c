// The drawer side of the cart logic against the simulator's drawer
// controller models, served in process.
#include "service/cart/NorvPerformance.h"

#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/registry/Registry.h"
#include "service/drawer/DrawerTranslators.h"
#include "sim/model/Qd31Model.h"
#include "sim/model/Qd33Model.h"
#include "sim/testing/InProcessCart.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace Cartivo;

namespace {

// Collects the provider type of each ALD event and lets a test wait for a given number of them;
// the mutex and condition variable guard the list against notifications arriving on a thread other
// than the one waiting.
class RecordingListener : public AldEventListener {
public:
    void onAldEvent(StateProvider& provider) override
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(provider.type());
        m_changed.notify_all();
    }
    std::vector<ProviderType> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The predicate rechecks the count on every wake-up, and after 10 seconds the wait gives
        // up and returns whatever was seen so far, so a short list fails the caller's later checks
        // instead of hanging the test.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ProviderType> m_seen;
};

// A QD33 that refuses the alarm time-out.
class RefusingQd33 : public Sim::Qd33Model {
public:
    bool writeOutput(std::uint8_t id, std::span<const std::uint8_t> data) override
    {
        // Only output reports whose first byte is 0x31 are refused; the emptiness check comes
        // first so data[0] is never read from an empty span, and every other write reaches the
        // real model.
        if (data.empty() || data[0] != 0x31)
            return Qd33Model::writeOutput(id, data);
        // Instead of acting, the model queues a zero-filled input report of its normal size that
        // echoes command 0x31 with 0x82 in the third byte, and still returns true, so the write
        // itself succeeds and the refusal arrives only in the reply.
        std::vector<std::uint8_t> refused(ReportSize, 0);
        refused[0] = ReportId;
        refused[1] = 0x31;
        refused[2] = 0x82;
        queueInputReport(refused);
        return true;
    }
};

std::int32_t number(StateProvider& provider, int index)
{
    return provider.parameter(index).value().asInt32();
}
std::string text(StateProvider& provider, int index)
{
    return std::string(provider.parameter(index).value().text());
}

class DrawerLogicTest : public ::testing::Test {
protected:
    // Touching the program log here creates it before any test code logs.
    void SetUp() override { Cartivo::Test::ProgramLog::instance(); }
    // Listeners are locals of the test bodies and are already gone by now, so the logic's pointer
    // is cleared before the fixture and its logic are destroyed.
    void TearDown() override { logic.SetAldEventListener(nullptr); }

    void plug(std::unique_ptr<Sim::DeviceModel> model)
    {
        cart.add("drawer", std::move(model));
        // The model is added under the name "drawer", the same name that onUnit and the "drawer"
        // control commands use.
        ASSERT_TRUE(logic.ConnectAld());
    }
    Sim::Qd33Model& plugQd33(const std::string& config = "33333")
    {
        auto model = std::make_unique<Sim::Qd33Model>();
        // The reference is taken before the move and stays valid because the cart then owns the
        // same object.
        auto& unit = *model;
        // The config text gives the drawers per row, one digit each; the default "33333" is five
        // rows of three.
        model->setText("config", config);
        plug(std::move(model));
        return unit;
    }
    Sim::Qd31Model& plugQd31()
    {
        auto model = std::make_unique<Sim::Qd31Model>();
        auto& unit = *model;
        plug(std::move(model));
        return unit;
    }
    template <typename Model, typename Fn>
    auto onUnit(Model& unit, Fn fn)
    {
        // The result starts value-initialised and is filled inside the simulator's withModel call
        // for "drawer", so the model is read through that call; the DeviceModel argument is
        // ignored in favour of the typed reference.
        decltype(fn(unit)) result{};
        cart.simulator().withModel("drawer", [&](Sim::DeviceModel&) { result = fn(unit); });
        return result;
    }
    // A fixed event record in which only the event code varies; the drawer-event test reads each
    // of these fields back from the provider.
    DrawerEventRecord record(int code) const
    {
        DrawerEventRecord r;
        r.eventTime = 1710510330;
        r.drawerType = 2;
        r.eventCode = code;
        r.rowNumber = 2;
        r.drawerNumber = 3;
        r.authStatus = 4;
        r.pin = "1234";
        return r;
    }

    Sim::InProcessCart cart;
    PowerModules modules{&cart.bus(), &cart.clock()};
    // The QD31 translator six and the QD33 translator fifteen are declared before logic, which
    // receives their addresses, because declaration order sets construction order.
    QD31DrawerTranslator six{{}, nullptr, &cart.bus(), &cart.clock()};
    QD33DrawerTranslator fifteen{{}, &cart.bus(), &cart.clock()};
    NorvPerformance logic{modules, cart.clock(), &six, &fifteen};
    StateProvider& status6 = drawerStatus6Provider();
    StateProvider& status15 = drawerStatus15Provider();
};

} // namespace

TEST_F(DrawerLogicTest, WithoutAControllerNothingIsCurrent)
{
    EXPECT_FALSE(logic.ConnectAld());
    EXPECT_EQ(logic.CurrentAld(), nullptr);
    logic.UpdateCartConfigProvider(cartConfigurationProvider());
    EXPECT_EQ(text(cartConfigurationProvider(), CartConfigurationIndex::DrawerType), "Not Connected");
    logic.SetAllowedTimeOpen(30); // nothing to forward to
    EXPECT_EQ(logic.GetMasterPin(), "");
}

TEST_F(DrawerLogicTest, Qd33BecomesCurrentWithItsRowsAndIdentity)
{
    plugQd33("33120");
    EXPECT_EQ(logic.CurrentAld(), &fifteen);
    // Config "33120" gives rows of 3, 3, 1, 2 and 0 drawers, and the reported DrawerConfig drops
    // the empty last row, leaving "3312".
    const int counts[] = {3, 3, 1, 2, 0};
    for (int r = 1; r <= 5; ++r)
        EXPECT_EQ(number(status15, DrawerStatus15Index::drawerCountRow(r)), counts[r - 1]) << r;
    StateProvider& config = cartConfigurationProvider();
    logic.UpdateCartConfigProvider(config);
    EXPECT_EQ(text(config, CartConfigurationIndex::DrawerType), "QD33");
    EXPECT_EQ(text(config, CartConfigurationIndex::DrawerConfig), "3312");
    EXPECT_EQ(text(config, CartConfigurationIndex::DrawerSerialNumber), "3300a1b2c3d4");
    EXPECT_EQ(text(config, CartConfigurationIndex::DrawerFirmwareId), "519");

    // Unplugged and released: the drawer values read not connected again.
    cart.control("unplug drawer");
    logic.ReleaseAld();
    logic.UpdateCartConfigProvider(config);
    EXPECT_EQ(text(config, CartConfigurationIndex::DrawerType), "Not Connected");
}

TEST_F(DrawerLogicTest, FifteenDrawerStatusFollowsRowAndPosition)
{
    struct Case {
        int row;
        int position;
        int index;
    };
    // Each case is a row, a position and the status15 parameter index that the event should set;
    // row 1 positions 1 and 0 share index 12, and row 2 positions 0 and 4 share index 15.
    const Case cases[] = {{1, 1, 12}, {1, 0, 12}, {2, 5, 17}, {2, 0, 15}, {2, 4, 15}, {2, 2, 16}, {5, 3, 26}};
    for (const auto& c : cases) {
        // The row fault is set first, so the check after the open event shows that event 0x50
        // clears it.
        status15.parameter(DrawerStatus15Index::drawerRowFault(c.row)).setLong(1);
        logic.OnDrawerStatus15Event(record(30), {0x50, c.row, c.position});
        EXPECT_TRUE(status15.parameter(c.index).value().asInt32()) << c.row << "/" << c.position;
        EXPECT_EQ(number(status15, DrawerStatus15Index::drawerRowFault(c.row)), 0);
        // Event 0x51 for the same row and position clears the flag again, so every case starts
        // from a clear index.
        logic.OnDrawerStatus15Event(record(31), {0x51, c.row, c.position});
        EXPECT_FALSE(status15.parameter(c.index).value().asInt32()) << c.row << "/" << c.position;
    }
    // Outside the unit: nothing changes, one line says so.
    Cartivo::Test::LogCapture capture;
    // Row 6 and position 9 both lie outside the unit, and all fifteen drawer flags must stay clear
    // afterwards.
    logic.OnDrawerStatus15Event(record(30), {0x50, 6, 1});
    logic.OnDrawerStatus15Event(record(30), {0x50, 2, 9});
    for (int n = 1; n <= 15; ++n)
        EXPECT_FALSE(status15.parameter(DrawerStatus15Index::drawer(n)).value().asInt32()) << n;
    EXPECT_NE(capture.text().find("names row 6 position 1"), std::string::npos);
}

TEST_F(DrawerLogicTest, SixDrawerStatusFollowsTheDrawerNumber)
{
    // The fault is set beforehand, so the test shows that an 0x50 event for drawer 3 both marks it
    // and clears its fault.
    status6.parameter(DrawerStatus6Index::drawerFault(3)).setBool(true);
    logic.OnDrawerStatus6Event(record(30), {0x50, 3});
    EXPECT_EQ(number(status6, DrawerStatus6Index::drawer(3)), 1);
    EXPECT_EQ(number(status6, DrawerStatus6Index::drawerFault(3)), 0);
    // The fault is set again so that the effect of the next event on it can be seen.
    status6.parameter(DrawerStatus6Index::drawerFault(3)).setBool(true);
    logic.OnDrawerStatus6Event(record(31), {0x6f, 3});
    EXPECT_EQ(number(status6, DrawerStatus6Index::drawer(3)), 0);
    EXPECT_EQ(number(status6, DrawerStatus6Index::drawerFault(3)), 1); // 0x6f leaves the fault alone
    logic.OnDrawerStatus6Event(record(42), {0x65, 7}); // no drawer 7: nothing
    // This loop also confirms that drawer 3 was cleared by the 0x6f event.
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(number(status6, DrawerStatus6Index::drawer(n)), 0) << n;
}

TEST_F(DrawerLogicTest, EachEventFillsTheDrawerEventAndTellsTheListenerThrice)
{
    RecordingListener listener;
    logic.SetAldEventListener(&listener);
    // One event notifies three providers, in this order: the drawer event, the fifteen-drawer
    // status and the network status.
    logic.OnDrawerStatus15Event(record(30), {0x50, 2, 3});
    const auto seen = listener.waitFor(3);
    EXPECT_EQ(seen, (std::vector<ProviderType>{ProviderType::DrawerEvent, ProviderType::DrawerStatus15,
                                               ProviderType::NetworkStatus}));
    StateProvider& event = drawerEventProvider();
    EXPECT_EQ(number(event, DrawerEventIndex::EventCode), 30);
    EXPECT_EQ(number(event, DrawerEventIndex::DrawerType), 2);
    EXPECT_EQ(number(event, DrawerEventIndex::RowNumber), 2);
    EXPECT_EQ(number(event, DrawerEventIndex::DrawerNum), 3);
    EXPECT_EQ(number(event, DrawerEventIndex::AuthStatus), 4);
    EXPECT_EQ(text(event, DrawerEventIndex::Pin), "1234");
    // EventDate takes the record's own time, while TSTMP takes the simulated cart clock at the
    // moment of the update.
    EXPECT_EQ(event.parameter(DrawerEventIndex::EventDate).value().asTime(), 1710510330);
    EXPECT_EQ(event.parameter(DrawerEventIndex::TSTMP).value().asInt32(),
              std::chrono::duration_cast<std::chrono::seconds>(cart.clock().now().time_since_epoch()).count());

    // UpdateDrawerEventProvider checks the provider's type and throws this exact message for any
    // other provider; FAIL is reached only when no exception is thrown.
    try {
        logic.UpdateDrawerEventProvider(powerProvider(), record(30));
        FAIL() << "the Power provider was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid state provider type passed to NorvPerformance::UpdateDrawerEventProvider()");
    }
}

TEST_F(DrawerLogicTest, KeypadAndOpeningReachTheProviders)
{
    RecordingListener listener;
    logic.SetAldEventListener(&listener);
    plugQd33();
    // The waits for 6 and then 9 notifications match three per drawer event; with "33333", row 2
    // position 3 comes after row 1's three drawers and is drawer 6.
    cart.control("set drawer pins 1234");
    cart.control("keypad drawer 1234");
    cart.control("open drawer 2 3");
    listener.waitFor(6);
    EXPECT_EQ(number(drawerEventProvider(), DrawerEventIndex::EventCode), 30);
    EXPECT_EQ(number(status15, DrawerStatus15Index::drawer(6)), 1);
    cart.control("close drawer 2 3");
    listener.waitFor(9);
    EXPECT_EQ(number(status15, DrawerStatus15Index::drawer(6)), 0);
}

TEST_F(DrawerLogicTest, ADeviceErrorIsLoggedWithItsPrefixAndGoesNoFurther)
{
    plug(std::make_unique<RefusingQd33>());
    Cartivo::Test::LogCapture capture;
    // The refusal is caught rather than thrown and logged with the "Could not set the ALD drawer
    // allowed time open" prefix, followed by the device's own message.
    EXPECT_NO_THROW(logic.SetAllowedTimeOpen(30));
    EXPECT_NE(capture.text().find("Could not set the ALD drawer allowed time open: Failed to set drawer alarm timeout"),
              std::string::npos)
        << capture.text();
}

TEST_F(DrawerLogicTest, CloudSettingsKeepTheMasterPinToAnAcceptedOne)
{
    StateProvider& network = networkStatusProvider();
    // With NetworkStatusConfig true, ApplyCloudDrawerSettings acts on the unit's cloud values; the
    // last block sets it false, and then nothing is sent.
    network.parameter(NetworkStatusIndex::NetworkStatusConfig).setBool(true);
    auto& unit = plugQd33();
    struct Case {
        const char* before;
        const char* after;
    };
    // Each case is a master PIN put on the unit and the value GetMasterPin reads afterwards:
    // "3619584" is kept, "57391" is padded with zeros to seven digits, and "1234567" and "4444"
    // are not kept and read "5739100".
    const Case cases[] = {{"3619584", "3619584"}, {"57391", "5739100"}, {"1234567", "5739100"}, {"4444", "5739100"}};
    for (const auto& c : cases) {
        cart.control(std::string("set drawer masterPin ") + c.before);
        Cartivo::Test::LogCapture capture;
        logic.ApplyCloudDrawerSettings();
        EXPECT_EQ(logic.GetMasterPin(), c.after) << c.before;
        EXPECT_EQ(capture.text().find(c.before), std::string::npos) << "the master PIN was logged";
    }
    // The same call also sends the alarm time-out from the configuration provider to the unit.
    EXPECT_EQ(onUnit(unit, [](Sim::Qd33Model& m) { return m.allowedTimeOpen(); }),
              number(configurationProvider(), ConfigurationIndex::DrawerOpenAlarmTimeout));

    // The PINs are settings of their own.
    Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, OwnBaseKey, "AldDefaultMasterPin",
                                  Platform::RegistryValue::string("246802"));
    cart.control("set drawer masterPin 1234567");
    logic.ApplyCloudDrawerSettings();
    // With AldDefaultMasterPin set to "246802", the refused "1234567" reads as that value padded
    // to seven digits.
    EXPECT_EQ(logic.GetMasterPin(), "2468020");
    // The value is removed so that later tests see no stored default PIN.
    Platform::registry().deleteValue(Platform::RegistryRoot::LocalMachine, OwnBaseKey, "AldDefaultMasterPin");

    network.parameter(NetworkStatusIndex::NetworkStatusConfig).setBool(false);
    cart.control("set drawer masterPin 1234567");
    logic.ApplyCloudDrawerSettings(); // the last exchange failed: nothing sent
    EXPECT_EQ(logic.GetMasterPin(), "1234567");
}

TEST_F(DrawerLogicTest, DrawerSettingsComeFromTheRegistryOrWaitForTheCloud)
{
    auto& unit = plugQd31();
    StateProvider& network = networkStatusProvider();
    network.parameter(NetworkStatusIndex::NetworkEnabled).setBool(true);
    network.parameter(NetworkStatusIndex::NetworkStatusConfigTimestamp).setTime(0);
    logic.ApplyDrawerSettings(); // network on, no exchange yet: nothing
    // commandsReceived counts commands with byte 0x31, the byte RefusingQd33 intercepts for the
    // alarm time-out, so 0 shows that nothing was sent.
    EXPECT_EQ(onUnit(unit, [](Sim::Qd31Model& m) { return m.commandsReceived(0x31); }), 0);

    // With the network off the settings come from the registry, and DrawerOpenTooLongV1,
    // IncorrectPINAttempts and IncorrectPINSeconds reach the unit as 45, 3 and 90.
    network.parameter(NetworkStatusIndex::NetworkEnabled).setBool(false);
    configParameter(ConfigIndex::DrawerOpenTooLongV1).setLong(45);
    configParameter(ConfigIndex::IncorrectPINAttempts).setLong(3);
    configParameter(ConfigIndex::IncorrectPINSeconds).setLong(90);
    RecordingListener listener;
    logic.SetAldEventListener(&listener);
    logic.ApplyDrawerSettings();
    EXPECT_EQ(onUnit(unit, [](Sim::Qd31Model& m) { return m.allowedTimeOpen(); }), 45);
    EXPECT_EQ(onUnit(unit, [](Sim::Qd31Model& m) { return m.allowedPinAttempts(); }), 3);
    EXPECT_EQ(onUnit(unit, [](Sim::Qd31Model& m) { return m.pinAttemptPeriod(); }), 90);
    // The attempt count is also copied to the configuration provider, and the listener sees one
    // Configuration notification for it.
    EXPECT_EQ(number(configurationProvider(), ConfigurationIndex::AllowedPinAttempts), 3);
    EXPECT_EQ(listener.waitFor(1), std::vector<ProviderType>{ProviderType::Configuration});
}

TEST_F(DrawerLogicTest, ClockAndDeviceChangesReachTheCurrentController)
{
    auto& unit = plugQd31();
    // SyncAldClock writes the simulated clock's seconds to the unit; the check allows 2 seconds
    // between the unit's time and now.
    logic.SyncAldClock();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(cart.clock().now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(onUnit(unit, [](Sim::Qd31Model& m) { return m.deviceTime(); })),
                static_cast<double>(now), 2.0);

    Platform::DeviceNotification notice;
    notice.eventType = Platform::DeviceEvent::RemoveComplete;
    notice.broadcast = Platform::DeviceBroadcast{};
    notice.broadcast->name = Platform::usbInterfaceName(0x1b14, 0x0666, "x");
    // A removal of 0x1b14:0x0666 routes as class 2 with state 4, while an arrival of 0x2047:0x0971
    // routes as class 3 with state 1.
    const auto six = logic.RouteDeviceChange(notice);
    EXPECT_EQ(six.deviceClass, 2);
    EXPECT_EQ(six.deviceState, 4);
    notice.eventType = Platform::DeviceEvent::Arrival;
    notice.broadcast->name = Platform::usbInterfaceName(0x2047, 0x0971, "y");
    const auto fifteen = logic.RouteDeviceChange(notice);
    EXPECT_EQ(fifteen.deviceClass, 3);
    EXPECT_EQ(fifteen.deviceState, 1);
}
