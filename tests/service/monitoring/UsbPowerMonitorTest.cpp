// The USB Power Monitoring Thread inside a real service object, with the real
// cart logic and QD32 driver on a simulated cart served in process. The
// adapters record every Power provider they are handed.
#include "service/monitoring/UsbPowerMonitor.h"

#include "service/host/Service.h"

#include "common/state/Providers.h"
#include "platform/registry/FileRegistry.h"
#include "platform/servicehost/ControlDispatcher.h"
#include "platform/servicehost/ServiceManager.h"
#include "service/power/PowerTestSupport.h"
#include "sim/testing/InProcessCart.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace Cartivo;
using namespace std::chrono_literals;
using PowerTest::contains;
using Test::waitUntil;

namespace {

// What an adapter saw of one Power update.
struct PowerSnapshot {
    std::int64_t timestamp;
    int connected;
    int powerSource;
    int charge;
    double inputVoltage;
    std::string serial;
};

// Stands in for the pipe and cloud adapters. It copies the fields of each Power update and only
// counts updates from other providers. stateUpdated runs on service threads while the test reads,
// hence the mutex around every member.
class RecordingAdapter final : public StateAdapter {
public:
    explicit RecordingAdapter(int kind) : m_kind(kind) {}
    void stateUpdated(StateProvider& provider) override
    {
        std::lock_guard lock(m_mutex);
        if (provider.type() != ProviderType::Power) {
            ++m_others;
            return;
        }
        // Once failOnPower has been called, every later Power update throws before it is recorded;
        // updates from other providers still pass.
        if (m_failure)
            throw std::runtime_error(*m_failure);
        m_power.push_back({provider.parameter(PowerIndex::TSTMP).value().asInt32(),
                           provider.parameter(PowerIndex::CS).value().asInt32(),
                           provider.parameter(PowerIndex::PS).value().asInt32(),
                           provider.parameter(PowerIndex::CR).value().asInt32(),
                           provider.parameter(PowerIndex::IV).value().asDouble(),
                           std::string(provider.parameter(PowerIndex::PowerModuleSerialNumber).value().text())});
    }
    int adapterKind() const override { return m_kind; }

    // Returns a copy, so callers can search it without holding the lock.
    std::vector<PowerSnapshot> power() const
    {
        std::lock_guard lock(m_mutex);
        return m_power;
    }
    std::size_t powerCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_power.size();
    }
    int others() const
    {
        std::lock_guard lock(m_mutex);
        return m_others;
    }
    void failOnPower(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(text);
    }

private:
    const int m_kind;
    mutable std::mutex m_mutex;
    std::vector<PowerSnapshot> m_power;
    int m_others = 0;
    std::optional<std::string> m_failure;
};

// Reports nowhere. It only notes that the service reached Running, which start() waits for.
class NullReporter final : public Platform::StatusReporter {
public:
    bool report(const Platform::ServiceStatus& status) override
    {
        if (status.currentState == Platform::ServiceState::Running)
            running = true;
        return true;
    }
    std::atomic<bool> running{false};
};

class UsbPowerMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cartivo::Test::ProgramLog::instance();
        // Registry reads and writes in this process go to hive files under the throw-away root.
        Platform::installRegistry(
            std::make_unique<Platform::FileRegistry>(Platform::HiveLocations::underRoot(root.path())));
        auto model = std::make_unique<PowerTest::ScriptedQd32>();
        // The slot name "power" is what the control commands "unplug power" and "plug power" refer
        // to.
        cart.add("power", std::move(model));
    }
    void TearDown() override
    {
        // Stops the service if a test left it running. For a test that has already joined the main
        // thread, this does nothing.
        stop();
    }

    // Starts the service with the poll interval in seconds; with
    // notifications, device changes reach its control handler.
    void start(std::uint32_t pollSeconds, bool notifications)
    {
        ASSERT_TRUE(Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                                  "UsbPowerModulePollInterval",
                                                  Platform::RegistryValue::dword(pollSeconds)));
        Service::ServiceComponents components;
        // The factories run when the service builds its adapters, which the service owns. pipe and
        // cloud are raw pointers that stay null until then.
        components.makePipeAdapter = [this] {
            auto adapter = std::make_unique<RecordingAdapter>(StateAdapter::StateServiceKind);
            pipe = adapter.get();
            return adapter;
        };
        components.makeCloudAdapter = [this] {
            auto adapter = std::make_unique<RecordingAdapter>(StateAdapter::HTTPSKind);
            cloud = adapter.get();
            return adapter;
        };
        components.cartLogic = &logic;
        components.powerModule = &monitor;
        // The monitor serves both as the power module and as the body of the usb-power worker
        // thread.
        components.workers.usbPowerMonitoring = monitor.body();
        if (notifications) {
            // Without notifications no sink is registered, so only a failing poll can reveal a
            // lost module.
            components.registerDeviceNotifications = [this](Service::DeviceNotificationSink sink) {
                serviceSink = std::move(sink);
                // Each bus notice goes straight to the service unless notices are held, in which
                // case it is queued in arrival order. The sink is called outside the lock.
                return cart.bus().subscribe([this](const Platform::DeviceNotification& notification) {
                    {
                        std::lock_guard lock(gateLock);
                        if (holding) {
                            held.push_back(notification);
                            return;
                        }
                    }
                    serviceSink(notification);
                });
            };
        }
        service.setComponents(std::move(components));
        // The mark is taken before ServiceMain starts, so log() covers this run from its first
        // line.
        mark = Cartivo::Test::ProgramLog::instance().mark();
        // ServiceMain blocks until the service stops, so it runs on its own thread, which stop()
        // joins.
        mainThread = std::thread([this] { service.ServiceMain(reporter); });
        ASSERT_TRUE(waitUntil([&] { return reporter.running.load(); }, 30s));
        // start() returns only after the first cycle's Power update has reached the pipe adapter,
        // so counts taken afterwards include it.
        ASSERT_TRUE(waitUntil([&] { return pipe->powerCount() >= 1; }, 30s)) << "first cycle";
    }
    void stop()
    {
        if (mainThread.joinable()) {
            service.ControlHandler(Platform::ServiceControlStop);
            mainThread.join();
        }
    }
    bool seen(const std::function<bool(const PowerSnapshot&)>& match, std::size_t from = 0)
    {
        return waitUntil(
            [&] {
                const auto all = pipe->power();
                // from is clamped to the list size, so an offset beyond the recorded updates
                // searches nothing.
                return std::any_of(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(), match);
            },
            30s);
    }
    std::string log() const { return Cartivo::Test::ProgramLog::instance().since(mark); }
    // Device notices are kept from the service until released.
    void holdNotifications()
    {
        std::lock_guard lock(gateLock);
        holding = true;
    }
    void releaseNotifications()
    {
        std::vector<Platform::DeviceNotification> notices;
        {
            std::lock_guard lock(gateLock);
            holding = false;
            // Swapping under the lock and delivering afterwards keeps the held order and leaves
            // the lock free while the service handles each notice.
            notices.swap(held);
        }
        for (const auto& notice : notices)
            serviceSink(notice);
    }
    // Whole seconds since the epoch of the simulated clock, the unit the snapshot timestamps are
    // compared in.
    std::int64_t now() { return std::chrono::duration_cast<std::chrono::seconds>(cart.clock().now().time_since_epoch()).count(); }

    Cartivo::Test::TempRoot root;
    // Members are built in declaration order. The cart's bus and clock feed modules, which feed
    // logic, which feeds monitor, so this order must not change. TearDown stops the service before
    // any of them is destroyed.
    Sim::InProcessCart cart;
    PowerModules modules{&cart.bus(), &cart.clock()};
    NorvPerformance logic{modules, cart.clock()};
    Service::UsbPowerMonitor monitor{logic};
    Service::Service service;
    NullReporter reporter;
    std::thread mainThread;
    RecordingAdapter* pipe = nullptr;
    RecordingAdapter* cloud = nullptr;
    std::size_t mark = 0;
    Service::DeviceNotificationSink serviceSink;
    std::mutex gateLock;
    bool holding = false;
    std::vector<Platform::DeviceNotification> held;
};

const auto connected = [](const PowerSnapshot& s) { return s.connected == 1; };
// A reset snapshot reports not connected, power source 1 and the serial text "Not Connected".
const auto notConnected = [](const PowerSnapshot& s) {
    return s.connected == 0 && s.powerSource == 1 && s.serial == "Not Connected";
};

TEST_F(UsbPowerMonitorTest, PollsAtOnceAndHandsThePowerProviderToAllButTheCloud)
{
    // With an hour between polls, the only Power update is the first cycle's.
    start(3600, true);
    const auto first = pipe->power().front();
    EXPECT_EQ(first.connected, 1);
    // The scripted module reports a 120 V input and a charge of 100 in the first cycle.
    EXPECT_NEAR(first.inputVoltage, 120.0, 1e-9);
    EXPECT_EQ(first.charge, 100);
    EXPECT_EQ(cloud->powerCount(), 0u) << "the cloud gets power data from its own thread only";
    EXPECT_GE(cloud->others(), 1) << "the configuration at start reaches every adapter";
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "Started thread 'usb-power' (USB Power Monitoring Thread)"));
    EXPECT_TRUE(contains(lines, "HandleUsbPowerModuleTimer loop: wait return value is 258"));
}

TEST_F(UsbPowerMonitorTest, RemovalResetsThePowerProviderAtOnceAndArrivalReconnects)
{
    // With an hour between polls, only the device events can explain what follows.
    start(3600, true);
    const auto before = pipe->powerCount();
    // The hour's advance gives the reset values a timestamp unlike the first cycle's, so a match
    // with unplugged shows they were dated at the removal.
    cart.clock().advance(std::chrono::hours(1));
    const auto unplugged = now();
    ASSERT_TRUE(cart.control("unplug power").ok);
    ASSERT_TRUE(seen(notConnected, before)) << log();
    EXPECT_TRUE(contains(log(), "Power Module Control Message: The battery disconnected"));
    const auto all = pipe->power();
    const auto reset = std::find_if(all.begin() + static_cast<long>(before), all.end(), notConnected);
    EXPECT_EQ(reset->timestamp, unplugged) << "the not-connected values are dated when the module was found gone";
    EXPECT_TRUE(contains(log(), "HandleUsbPowerModuleTimer loop: wait return value is 2"));

    const auto removed = pipe->powerCount();
    ASSERT_TRUE(cart.control("plug power").ok);
    ASSERT_TRUE(seen(connected, removed)) << log();
    EXPECT_TRUE(contains(log(), "Power Module Control Message: The battery connected"));
    EXPECT_TRUE(contains(log(), "HandleUsbPowerModuleTimer loop: wait return value is 1"));
}

TEST_F(UsbPowerMonitorTest, ACommunicationErrorDisconnectsAndTheNextCycleReconnects)
{
    // No notifications: the module's handles are lost behind the service's
    // back (unplugged and plugged again at once), so the next poll fails.
    start(1, false);
    const auto before = pipe->powerCount();
    ASSERT_TRUE(cart.control("unplug power").ok);
    // Unplugging and replugging at once, with no notifications, leaves the service holding stale
    // handles; the next one-second poll fails on them.
    ASSERT_TRUE(cart.control("plug power").ok);
    ASSERT_TRUE(waitUntil(
        [&] {
            return contains(log(), "Power module communication error. Attempting to disconnect and re-connect. "
                                   "Error: Failed Get Feature Report");
        },
        30s))
        << log();
    ASSERT_TRUE(seen(notConnected, before)) << log();
    const auto reset = pipe->power();
    // at is the index of the first reset snapshot, so the search that follows must find a
    // connected snapshot after the reset.
    const auto at = static_cast<std::size_t>(
        std::find_if(reset.begin() + static_cast<long>(before), reset.end(), notConnected) - reset.begin());
    ASSERT_TRUE(seen(connected, at)) << log();
    const auto lines = log();
    // The error must come before the last "Connected." line, showing that a reconnect followed it.
    EXPECT_LT(lines.find("Power module communication error"), lines.rfind("Connected."));
}

TEST_F(UsbPowerMonitorTest, ARemovalNoticeAfterACommunicationErrorDisconnectsNothingMore)
{
    // The poll finds the module gone before its removal notice is routed.
    start(1, true);
    // Holding notices lets the failing poll meet the vanished module before the removal notice
    // reaches the service.
    holdNotifications();
    const auto before = pipe->powerCount();
    cart.clock().advance(std::chrono::hours(2));
    const auto failed = now();
    ASSERT_TRUE(cart.control("unplug power").ok);
    ASSERT_TRUE(waitUntil([&] { return contains(log(), "Power module communication error"); }, 30s)) << log();
    ASSERT_TRUE(seen(notConnected, before)) << log();
    const auto all = pipe->power();
    EXPECT_EQ(std::find_if(all.begin() + static_cast<long>(before), all.end(), notConnected)->timestamp, failed);

    releaseNotifications();
    // This line shows the held removal notice was routed. The battery-disconnected message must
    // still be absent, so that notice disconnected nothing more.
    const std::string routed = "Service::InterpretDeviceChange: event type: " +
                               std::to_string(Platform::DeviceEvent::RemoveComplete) + ", device type: 0, device state: 7";
    ASSERT_TRUE(waitUntil([&] { return contains(log(), routed); }, 30s)) << log();
    EXPECT_FALSE(contains(log(), "Power Module Control Message: The battery disconnected")) << log();
}

TEST_F(UsbPowerMonitorTest, StopHandsThePowerProviderOverOnceMore)
{
    start(3600, true);
    const auto cycles = pipe->powerCount();
    stop();
    // Stopping hands the Power provider to the pipe adapter exactly once more.
    EXPECT_EQ(pipe->powerCount(), cycles + 1);
    EXPECT_TRUE(contains(log(), "Stopped thread 'usb-power' (USB Power Monitoring Thread)"));
}

TEST_F(UsbPowerMonitorTest, AnErrorEscapingTheCycleStopsTheService)
{
    start(1, true);
    // From here on, every Power update to the pipe adapter throws, so the error escapes the
    // monitoring cycle.
    pipe->failOnPower("history disk full");
    ASSERT_TRUE(waitUntil([&] { return contains(log(), "Stopped thread 'usb-power'"); }, 30s)) << log();
    // The thread sets the stop event itself, so ServiceMain returns without a stop control.
    // Joining here leaves nothing for TearDown's stop() to do.
    mainThread.join(); // the stop event is set: the service ends by itself
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "Error occured during power module timer. Service terminated. Error: history disk full"));
    // After the failure the provider is reset to not connected, and the driver of kind 3 is
    // disconnected.
    EXPECT_EQ(powerProvider().parameter(PowerIndex::CS).value().asInt32(), 0) << "reset to not connected";
    ASSERT_NE(modules.driverOfKind(3), nullptr);
    EXPECT_FALSE(modules.driverOfKind(3)->IsConnected()) << "disconnected";
}

} // namespace
