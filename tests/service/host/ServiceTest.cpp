/*
 * Drives Service in-process with fakes for every component it is given: each fake writes a short
 * tag into a shared Calls list, which the tests read back to check order and counts. Each test
 * reads settings into the process with readAllFromRegistry, runs ServiceMain on its own thread
 * with a RecordingReporter, waits for the Running report, sends codes through ControlHandler from
 * the test thread, and ends with a stop control and a join. Registry writes go to a FileRegistry
 * under a fresh TempRoot, and event-log warnings and errors are captured in EventLines.
 */
#include "service/host/Service.h"

#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/servicehost/ControlDispatcher.h"
#include "platform/servicehost/ServiceManager.h"

#include "support/ChildProcess.h"
#include "platform/registry/FileRegistry.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace Cartivo::Service {
namespace {

using Platform::ServiceState;

// Everything the fakes see, in order.
class Calls {
public:
    // The fakes are called from the service's own threads while the test thread reads, so every
    // access takes the mutex.
    void add(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }
    std::size_t count(const std::string& call) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Index of the first occurrence, or -1.
    long indexOf(const std::string& call) const
    {
        // Returns the first occurrence only, so order checks compare where each tag first
        // appeared; a missing tag gives -1, which can never exceed an earlier index.
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_calls.begin(), m_calls.end(), call);
        return it == m_calls.end() ? -1 : static_cast<long>(it - m_calls.begin());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Tags name a provider by its numeric type, so pipe:1 means an update from the provider of type 1.
std::string providerName(const StateProvider& p)
{
    return std::to_string(static_cast<int>(p.type()));
}

class FakePipe final : public StateAdapter, public PipeAdapterControl {
public:
    explicit FakePipe(Calls& calls) : m_calls(calls) {}
    void stateUpdated(StateProvider& p) override { m_calls.add("pipe:" + providerName(p)); }
    int adapterKind() const override { return StateServiceKind; }
    bool StartPipeServer() override
    {
        m_calls.add("pipe:start");
        return true;
    }
    void StopPipeServer() override { m_calls.add("pipe:stop"); }

private:
    Calls& m_calls;
};

class FakeHistory final : public StateAdapter, public HistoryAdapterControl {
public:
    explicit FakeHistory(Calls& calls) : m_calls(calls) {}
    void stateUpdated(StateProvider& p) override { m_calls.add("history:" + providerName(p)); }
    int adapterKind() const override { return HistoryKind; }
    // Reports a failed open; the start order expects history:close right after it, and the stop
    // adds a second close.
    bool Open() override
    {
        m_calls.add("history:open");
        return false;
    }
    void Close() override { m_calls.add("history:close"); }
    void Relocate() override { m_calls.add("history:relocate"); }

private:
    Calls& m_calls;
};

class FakeCloud final : public StateAdapter, public CloudAdapterControl, public BatteryHealthSender {
public:
    explicit FakeCloud(Calls& calls) : m_calls(calls) {}
    // Records the update, then throws, so the tests can see that one adapter's failure is logged
    // and does not keep the update from the others.
    void stateUpdated(StateProvider& p) override
    {
        m_calls.add("cloud:" + providerName(p));
        throw std::runtime_error("cloud down");
    }
    int adapterKind() const override { return HTTPSKind; }
    void SendNow(StateProvider& p) override { m_calls.add("cloud:sendnow:" + providerName(p)); }
    void SendBatteryHealth(int percent) override { m_calls.add("cloud:health:" + std::to_string(percent)); }

private:
    Calls& m_calls;
};

class FakeCart final : public CartLogic {
public:
    explicit FakeCart(Calls& calls) : m_calls(calls) {}
    bool SelectPowerDriver() override
    {
        m_calls.add("cart:select");
        return true;
    }
    bool ConnectPowerDriver() override
    {
        m_calls.add("cart:connect");
        return true;
    }
    void SetPowerPollInterval(std::chrono::milliseconds ms) override
    {
        m_calls.add("cart:interval:" + std::to_string(ms.count()));
    }
    void UpdateCartConfigProvider() override { m_calls.add("cart:config"); }
    bool ConnectAld() override
    {
        m_calls.add("cart:ald");
        return true;
    }
    void ApplyDrawerSettings() override
    {
        m_calls.add("cart:drawersettings");
        if (failDrawerSettings)
            throw std::runtime_error("drawer jammed");
    }
    void ReleaseAld() override { m_calls.add("cart:release"); }
    int BatteryReplaced() override
    {
        m_calls.add("cart:battery");
        return 1;
    }
    void SyncAldClock() override { m_calls.add("cart:sync"); }
    // Always returns the same route, whatever the notification holds.
    DeviceRoute RouteDeviceChange(const Platform::DeviceNotification&) override { return {2, 4}; }
    void SetAldEventListener(AldEventListener* listener) override
    {
        m_calls.add(listener ? "cart:listener" : "cart:nolistener");
    }
    // Kept in an atomic because the service sets and clears it on its own thread while the test
    // thread reads it.
    void SetBatteryHealthSender(BatteryHealthSender* sender) override { healthSender = sender; }

    std::atomic<BatteryHealthSender*> healthSender{nullptr};

    // Set by the test between control codes; when true each later ApplyDrawerSettings throws after
    // recording its tag.
    std::atomic<bool> failDrawerSettings{false};

private:
    Calls& m_calls;
};

class FakeCloudClient final : public CloudClient {
public:
    explicit FakeCloudClient(Calls& calls) : m_calls(calls) {}
    void InitializeTls(bool check) override { m_calls.add(std::string("tls:init:") + (check ? "check" : "bypass")); }
    void WaitForTls() override
    {
        m_calls.add("tls:wait");
        if (failTls)
            throw std::runtime_error("no CA store");
    }
    // Writes 5000 ms into the power message interval, which the first test reads back from
    // service.intervals().
    void ApplyMessageFrequencySettings(ServiceIntervals& intervals) override
    {
        m_calls.add("cloud:frequencies");
        intervals.powerMessageMs = 5000;
    }
    void CancelExchanges() override { m_calls.add("tls:cancel"); }
    void ShutdownTls() override { m_calls.add("tls:shutdown"); }
    void ReleaseTlsContext() override { m_calls.add("tls:release"); }

    // Set before ServiceMain starts and not changed after, so it needs no atomic; true makes
    // WaitForTls throw after recording its tag.
    bool failTls = false;

private:
    Calls& m_calls;
};

class FakePower final : public PowerModuleOperations {
public:
    explicit FakePower(Calls& calls) : m_calls(calls) {}
    bool PollPowerModule(ServiceContext&) override
    {
        m_calls.add("power:poll");
        return false;
    }
    void ConnectPowerModule(ServiceContext&) override { m_calls.add("power:connect"); }
    void DisconnectPowerModule(ServiceContext&) override { m_calls.add("power:disconnect"); }

private:
    Calls& m_calls;
};

class RecordingReporter final : public Platform::StatusReporter {
public:
    // Records every status report and always reports success to the caller.
    bool report(const Platform::ServiceStatus& status) override
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(status);
        return true;
    }
    std::vector<Platform::ServiceStatus> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    // True once any report so far carried this state, whatever came after it.
    bool reached(ServiceState state) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_reports.begin(), m_reports.end(),
                           [state](const auto& s) { return s.currentState == state; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Platform::ServiceStatus> m_reports;
};

// Warnings and errors as the event log receives them.
struct EventLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    bool contains(const std::string& text)
    {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

class RecordingEventLog final : public Platform::EventLog {
public:
    explicit RecordingEventLog(EventLines& lines) : m_lines(lines) {}
    // Keeps only the first string of each record, and nothing for a record without strings; the
    // tests match that string whole.
    void report(const Platform::EventRecord& record) override
    {
        std::lock_guard lock(m_lines.mutex);
        if (!record.strings.empty())
            m_lines.lines.push_back(record.strings.front());
    }

private:
    EventLines& m_lines;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings from an earlier test of this program must not leak in.
        Platform::installRegistry(std::make_unique<Platform::FileRegistry>(Platform::HiveLocations::underRoot(root.path())));
        // The logger keeps this event log beyond the test; TearDown removes it before the fixture
        // and its EventLines are destroyed.
        Logger::instance().setEventLog(std::make_unique<RecordingEventLog>(events));
    }
    void TearDown() override { Logger::instance().setEventLog(nullptr); }

    // Fills every component with a fake bound to this fixture's calls; tests that leave components
    // unset check the service's behaviour without them.
    ServiceComponents fullComponents()
    {
        ServiceComponents c;
        c.makePipeAdapter = [this] { return std::make_unique<FakePipe>(calls); };
        c.makeHistoryAdapter = [this] { return std::make_unique<FakeHistory>(calls); };
        c.makeCloudAdapter = [this] { return std::make_unique<FakeCloud>(calls); };
        c.cartLogic = &cart;
        c.cloudClient = &cloudClient;
        c.powerModule = &power;
        // Each worker records its begin, blocks on the service's stop event and records its end,
        // so a begin without an end means the worker is still running.
        const auto worker = [this](const char* name) {
            return [this, name](ServiceContext& service) {
                calls.add(std::string("worker:") + name + ":begin");
                service.stopEvent().wait();
                calls.add(std::string("worker:") + name + ":end");
            };
        };
        c.workers.usbPowerMonitoring = worker("usb");
        c.workers.configRequest = worker("config");
        c.workers.powerMessage = worker("power");
        c.workers.pinRequest = worker("pin");
        c.workers.wifiScan = worker("wifi");
        return c;
    }

    // Declared before the fakes, which are built after it in member order; calls must exist before
    // cart, cloudClient and power take a reference to it.
    Cartivo::Test::TempRoot root;
    EventLines events;
    Calls calls;
    FakeCart cart{calls};
    FakeCloudClient cloudClient{calls};
    FakePower power{calls};
};

TEST_F(ServiceTest, StartsRunsAnswersControlsAndStops)
{
    auto& reg = Platform::registry();
    // The stored 0 poll interval is replaced by the 30 s default, which is why the order expects
    // cart:interval:30000, and AldSyncClock 1 makes the service sync the clock once.
    ASSERT_TRUE(reg.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo", "ApiKey",
                             Platform::RegistryValue::string("test-key")));
    ASSERT_TRUE(reg.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo", "AldSyncClock",
                             Platform::RegistryValue::dword(1)));
    ASSERT_TRUE(reg.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                             "UsbPowerModulePollInterval", Platform::RegistryValue::dword(0)));

    readAllFromRegistry(); // as a new process reads its settings before the service main
    Service service;
    service.setComponents(fullComponents());
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return reporter.reached(ServiceState::Running); }));
    // The clock sync is awaited too, since it can come after the Running report.
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return calls.count("cart:sync") == 1; }));

    // The start sequence in its order.
    const char* order[] = {"cart:select",         "cart:connect",   "cart:ald",   "cart:drawersettings",
                           "cart:interval:30000", "tls:init:check", "pipe:start", "history:open",
                           "history:close",       "cart:listener",  "cart:config", "pipe:1",
                           "history:1",           "power:poll",     "tls:wait"};
    long last = -1;
    for (const char* step : order) {
        const long at = calls.indexOf(step);
        EXPECT_GT(at, last) << step;
        last = at;
    }
    // The cloud's exchange and the frequencies that come from its answer
    // run beside the start, in their order, after the configuration.
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return calls.count("cloud:frequencies") == 1; }));
    // The cloud adapter receives the update of provider 1 only after the cart configuration is
    // read, and the frequencies come only after that update.
    EXPECT_GT(calls.indexOf("cloud:1"), calls.indexOf("cart:config"));
    EXPECT_GT(calls.indexOf("cloud:frequencies"), calls.indexOf("cloud:1"));
    for (const char* w : {"usb", "config", "power", "pin", "wifi"})
        EXPECT_TRUE(Cartivo::Test::waitUntil(
            [&] { return calls.count(std::string("worker:") + w + ":begin") == 1; }))
            << w;
    // 5000 comes from the fake's frequency settings; 600000 is the Wi-Fi scan interval, which
    // neither the registry nor the fake sets here.
    EXPECT_EQ(service.intervals().powerMessageMs.load(), 5000u);
    EXPECT_EQ(service.intervals().wifiScanMs.load(), 600000u);
    // The cloud adapter's failure did not keep the others from the update.
    EXPECT_TRUE(events.contains("Error while trying to notify an adapter of an ALD event: cloud down"));

    // Code 130 moves the history, reapplies the drawer settings, rereads the cart configuration
    // and leaves the clock thread running, all before ControlHandler returns.
    service.ControlHandler(ControlSettingsChanged);
    EXPECT_EQ(calls.count("history:relocate"), 1u);
    EXPECT_EQ(calls.count("cart:drawersettings"), 2u);
    EXPECT_EQ(calls.count("cart:config"), 2u);
    EXPECT_TRUE(service.aldClockThreadRunning());

    // The 1 returned by the fake's BatteryReplaced becomes ReplaceResult and is written to the Mid
    // key as a dword.
    service.ControlHandler(ControlBatteryReplaced);
    EXPECT_EQ(calls.count("cart:battery"), 1u);
    EXPECT_EQ(configParameter(ConfigIndex::ReplaceResult).value().asInt32(), 1);
    EXPECT_EQ(reg.queryValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo\\Mid", "ReplaceResult"),
              Platform::RegistryValue::dword(1));

    // The send-now code is served on another thread, hence the wait; the provider tag 4 is the one
    // the service hands to SendNow.
    service.ControlHandler(ControlSendPowerNow);
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return calls.count("cloud:sendnow:4") == 1; }));

    // Code 129 and an unknown code 200 must make no calls at all.
    const auto before = calls.all().size();
    service.ControlHandler(ControlReserved129);
    service.ControlHandler(200);
    EXPECT_EQ(calls.all().size(), before);

    // A throwing step inside code 130 is caught and logged with the code number; the service goes
    // on to stop normally below.
    cart.failDrawerSettings = true;
    service.ControlHandler(ControlSettingsChanged);
    EXPECT_TRUE(events.contains("Unable to process service message 130: drawer jammed"));

    // Stop ends every worker, stops the pipe once, closes the history a second time, shuts TLS
    // down before releasing its context and stops the clock thread.
    service.ControlHandler(Platform::ServiceControlStop);
    main.join();

    for (const char* w : {"usb", "config", "power", "pin", "wifi"})
        EXPECT_EQ(calls.count(std::string("worker:") + w + ":end"), 1u) << w;
    EXPECT_EQ(calls.count("pipe:stop"), 1u);
    EXPECT_EQ(calls.count("history:close"), 2u);
    EXPECT_GT(calls.indexOf("tls:release"), calls.indexOf("tls:shutdown"));
    EXPECT_FALSE(service.aldClockThreadRunning());

    // START_PENDING (3000) first; pending states with rising checkpoints and
    // no controls while starting; RUNNING and STOPPED with checkpoint 0.
    const auto reports = reporter.reports();
    // The loop checks that no report carries an exit code, start reports accept no controls and
    // have strictly rising checkpoints, every other report accepts stop only, and each
    // stop-pending checkpoint exceeds the last start-pending one.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front().currentState, ServiceState::StartPending);
    EXPECT_EQ(reports.front().waitHint, 3000u);
    std::uint32_t lastCheckpoint = 0;
    bool sawStopPending = false;
    for (const auto& s : reports) {
        EXPECT_EQ(s.win32ExitCode, 0u);
        if (s.currentState == ServiceState::StartPending) {
            EXPECT_EQ(s.controlsAccepted, 0u);
            EXPECT_GT(s.checkPoint, lastCheckpoint);
            lastCheckpoint = s.checkPoint;
        } else {
            EXPECT_EQ(s.controlsAccepted, Platform::ServiceAcceptStop);
        }
        if (s.currentState == ServiceState::Running) {
            EXPECT_EQ(s.checkPoint, 0u);
        }
        if (s.currentState == ServiceState::StopPending) {
            sawStopPending = true;
            EXPECT_GT(s.checkPoint, lastCheckpoint);
        }
    }
    EXPECT_TRUE(sawStopPending);
    EXPECT_EQ(reports.back().currentState, ServiceState::Stopped);
    EXPECT_EQ(reports.back().checkPoint, 0u);
}

TEST_F(ServiceTest, WithoutTheNetworkOnlyThePowerThreadRuns)
{
    // AldSyncClock has no default: a value an earlier test left in this
    // process's table would survive a read of a registry without it.
    ASSERT_TRUE(Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                              "AldSyncClock", Platform::RegistryValue::dword(0)));
    readAllFromRegistry(); // as a new process reads its settings before the service main
    Service service;
    service.setComponents(fullComponents());
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return reporter.reached(ServiceState::Running); }));
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return calls.count("worker:usb:begin") == 1; }));
    service.ControlHandler(Platform::ServiceControlStop);
    main.join();
    // Only the usb worker begins in this setup; the four others and the clock sync never start.
    for (const char* w : {"config", "power", "pin", "wifi"})
        EXPECT_EQ(calls.count(std::string("worker:") + w + ":begin"), 0u) << w;
    EXPECT_EQ(calls.count("cart:sync"), 0u); // AldSyncClock is off
}

TEST_F(ServiceTest, AValueOfTheWrongTypeIsWarnedOfOnceAtStartAndOnceOnCode130)
{
    ASSERT_TRUE(Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                              "UsbPowerModulePollInterval", Platform::RegistryValue::string("20")));
    ASSERT_TRUE(Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                              "AldSyncClock", Platform::RegistryValue::dword(0)));
    readAllFromRegistry(); // as a new process reads its settings before the service main
    // Counts the type warnings for this value, naming the hive file, key and value, matched by
    // prefix so any text after it is allowed, under the event mutex.
    const auto warnings = [&] {
        std::lock_guard lock(events.mutex);
        return std::count_if(events.lines.begin(), events.lines.end(), [&](const std::string& line) {
            return line.starts_with((root.path() / "etc/cartivo/machine.reg").string()
                                    + " [HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo] \"UsbPowerModulePollInterval\": "
                                      "a string (\"20\") where UsbPowerModulePollInterval needs a dword");
        });
    };
    Service service;
    service.setComponents(fullComponents());
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return reporter.reached(ServiceState::Running); }));
    // Exactly one warning for both the earlier read and the start together.
    EXPECT_EQ(warnings(), 1);
    service.ControlHandler(ControlSettingsChanged);
    // Code 130 rereads the settings and warns once more; the count is awaited in case the warning
    // arrives after ControlHandler returns.
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return warnings() == 2; })) << warnings();
    service.ControlHandler(Platform::ServiceControlStop);
    main.join();
    // The value is still read as its bytes.
    EXPECT_EQ(configParameter(ConfigIndex::UsbPowerModulePollInterval).value().asInt32(), 12338);
}

TEST_F(ServiceTest, AFatalWorkerErrorStopsTheWholeService)
{
    auto components = fullComponents();
    // This worker asks for a stop at once, so the service stops without the test sending any
    // control; the join alone ends the test.
    components.workers.usbPowerMonitoring = [](ServiceContext& service) { service.SignalStop(); };
    readAllFromRegistry(); // as a new process reads its settings before the service main
    Service service;
    service.setComponents(std::move(components));
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    main.join();
    EXPECT_EQ(reporter.reports().back().currentState, ServiceState::Stopped);
    EXPECT_EQ(calls.count("pipe:stop"), 1u);
}

// A dword interval is unsigned: 0x80000000 and above are cut to a day like
// 0x7FFFFFFF, with the same warning; a stored 0 takes the default and says
// so; an absent value takes the default silently.
TEST_F(ServiceTest, IntervalsOutOfRangeAreCutWithAWarningWhateverTheirBits)
{
    // Each case stores a value, or deletes it, and expects the interval handed to the cart and the
    // warning text. Worked: 0 gives the 30000 ms default; 0x7FFFFFFF seconds exceeds a day, so
    // 86400 s, that is 86400000 ms, is used; 0x80000000 prints as 2147483648, not as a negative
    // number.
    struct Case {
        std::optional<std::uint32_t> stored;
        const char* interval;
        const char* warning; // null: none
    };
    // The absent case must run first: events accumulate over the loop, and its check that no zero
    // warning was given would fail after the 0 case.
    const Case cases[] = {
        {std::nullopt, "cart:interval:30000", nullptr}, // first: no warning has been given yet
        {0u, "cart:interval:30000", "UsbPowerModulePollInterval of 0 s is out of range; 30 s is used instead."},
        {0x7FFFFFFFu, "cart:interval:86400000",
         "UsbPowerModulePollInterval of 2147483647 s is out of range; 86400 s is used instead."},
        {0x80000000u, "cart:interval:86400000",
         "UsbPowerModulePollInterval of 2147483648 s is out of range; 86400 s is used instead."},
        {0xFFFFFFFFu, "cart:interval:86400000",
         "UsbPowerModulePollInterval of 4294967295 s is out of range; 86400 s is used instead."},
    };
    auto& reg = Platform::registry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        if (c.stored)
            ASSERT_TRUE(reg.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                     "UsbPowerModulePollInterval", Platform::RegistryValue::dword(*c.stored)));
        else
            reg.deleteValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                            "UsbPowerModulePollInterval");
        readAllFromRegistry();
        Service service;
        service.setComponents(fullComponents());
        RecordingReporter reporter;
        // Calls accumulate over every iteration, so the count is taken before the run and must
        // rise by exactly one.
        const std::size_t before = calls.count(c.interval);
        std::thread main([&] { service.ServiceMain(reporter); });
        ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return reporter.reached(ServiceState::Running); }));
        service.ControlHandler(Platform::ServiceControlStop);
        main.join();
        EXPECT_EQ(calls.count(c.interval), before + 1);
        if (c.warning)
            EXPECT_TRUE(events.contains(c.warning));
        else
            EXPECT_FALSE(events.contains("UsbPowerModulePollInterval of 0 s is out of range; 30 s is used instead."));
    }
}

TEST_F(ServiceTest, ATlsContextThatCannotBeMadeStopsTheServiceBeforeItRuns)
{
    cloudClient.failTls = true;
    readAllFromRegistry(); // as a new process reads its settings before the service main
    Service service;
    service.setComponents(fullComponents());
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    // WaitForTls throws during the start, so ServiceMain returns without any stop control and the
    // join alone ends the test.
    main.join();
    EXPECT_TRUE(events.contains("Error while running Cartivo service: no CA store"));
    EXPECT_FALSE(reporter.reached(ServiceState::Running));
    EXPECT_EQ(reporter.reports().back().currentState, ServiceState::Stopped);
    // The usb worker had begun before the failure and was still ended, and the pipe was stopped,
    // so the cleanup runs on this path too.
    EXPECT_EQ(calls.count("worker:usb:end"), 1u);
    EXPECT_EQ(calls.count("pipe:stop"), 1u);
}

TEST_F(ServiceTest, AStopDuringTheStartIsKept)
{
    readAllFromRegistry(); // as a new process reads its settings before the service main
    Service service;
    // No components are set and ServiceMain has not run; the stop sent now is remembered, and the
    // service ends at Stopped once it starts.
    service.ControlHandler(Platform::ServiceControlStop); // before any event exists
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    main.join();
    EXPECT_EQ(reporter.reports().back().currentState, ServiceState::Stopped);
}

TEST_F(ServiceTest, TheBatteryReplacementPolicyIsHonouredAndHealthGoesToTheCloud)
{
    auto& reg = Platform::registry();
    const char* policyKey = "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Security";
    readAllFromRegistry();
    Service service;
    service.setComponents(fullComponents());
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return reporter.reached(ServiceState::Running); }));

    // The service hands the cart a health sender once running; health sent through it reaches the
    // cloud adapter as cloud:health:83.
    ASSERT_NE(cart.healthSender.load(), nullptr);
    cart.healthSender.load()->SendBatteryHealth(83);
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return calls.count("cloud:health:83") == 1; }));

    // Set after the start: the service reads the policy when the code comes.
    ASSERT_TRUE(reg.setValue(Platform::RegistryRoot::LocalMachine, policyKey, "DisableReplaceBattery",
                             Platform::RegistryValue::dword(1)));
    // With DisableReplaceBattery 1 the code is refused: the cart is not called, ReplaceResult is 0
    // and the refusal is logged with the policy's name.
    service.ControlHandler(ControlBatteryReplaced);
    EXPECT_EQ(calls.count("cart:battery"), 0u);
    EXPECT_EQ(configParameter(ConfigIndex::ReplaceResult).value().asInt32(), 0);
    EXPECT_TRUE(events.contains("The battery replacement was refused: the policy Security_DisableReplaceBattery is set."));

    ASSERT_TRUE(reg.setValue(Platform::RegistryRoot::LocalMachine, policyKey, "DisableReplaceBattery",
                             Platform::RegistryValue::dword(0)));
    // Setting the policy to 0 lets the next code through, with the fake's result of 1.
    service.ControlHandler(ControlBatteryReplaced);
    EXPECT_EQ(calls.count("cart:battery"), 1u);
    EXPECT_EQ(configParameter(ConfigIndex::ReplaceResult).value().asInt32(), 1);

    service.ControlHandler(Platform::ServiceControlStop);
    main.join();
    EXPECT_EQ(cart.healthSender.load(), nullptr) << "forgotten at stop";
}

TEST_F(ServiceTest, WithNothingPluggedInTheServiceStillRunsAndStops)
{
    readAllFromRegistry(); // as a new process reads its settings before the service main
    Service service;
    // No components are set: the service must still reach Running, take each control code and
    // stop, with ReplaceResult left at 0.
    RecordingReporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return reporter.reached(ServiceState::Running); }));
    service.ControlHandler(ControlSettingsChanged);
    service.ControlHandler(ControlBatteryReplaced);
    EXPECT_EQ(configParameter(ConfigIndex::ReplaceResult).value().asInt32(), 0);
    service.ControlHandler(ControlSendPowerNow);
    service.ControlHandler(Platform::ServiceControlStop);
    main.join();
    EXPECT_EQ(reporter.reports().back().currentState, ServiceState::Stopped);
}

TEST_F(ServiceTest, DeviceChangesGoThroughTheCartLogic)
{
    readAllFromRegistry(); // as a new process reads its settings before the service main
    // Device events are handled even though ServiceMain never runs here.
    Service service;
    service.setComponents(fullComponents());
    Platform::DeviceNotification removal;
    removal.eventType = Platform::DeviceEvent::RemoveComplete;
    // The removal notification is passed by address with the control code; the fake's fixed route
    // makes the service release and reread the cart configuration once each.
    service.ControlHandler(Platform::ServiceControlDeviceEvent, &removal);
    EXPECT_EQ(calls.count("cart:release"), 1u); // the fake routes it as a drawer controller removal
    EXPECT_EQ(calls.count("cart:config"), 1u);
}

} // namespace
} // namespace Cartivo::Service
