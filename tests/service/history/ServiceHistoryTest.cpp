// The history adapter in the service host: the start sequence opens the file,
// control code 130 moves it to a new path in the approved folder (and refuses
// one outside it), the power module's connect and disconnect open and close
// it, and stopping the adapters closes it.

#include "common/history/HistoryTestSupport.h"

#include "common/state/Providers.h"
#include "common/history/HistoryMove.h"
#include "platform/clock/FakeClock.h"
#include "platform/paths/Paths.h"
#include "platform/servicehost/ServiceManager.h"
#include "platform/servicehost/ServiceStatus.h"
#include "service/history/ServiceHistoryAdapter.h"
#include "service/host/Service.h"
#include "support/ChildProcess.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using Platform::ServiceState;

class Reporter final : public Platform::StatusReporter {
public:
    bool report(const Platform::ServiceStatus& status) override
    {
        std::lock_guard lock(m_mutex);
        m_states.push_back(status.currentState);
        return true;
    }
    bool reached(ServiceState state) const
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ServiceState> m_states;
};

using ServiceHistoryTest = HistoryTest;

// What the service's parts saw, in order.
class Events {
public:
    void add(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    bool has(const std::string& event) const
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// The pipe as far as clients see it: its server is up, and each state it
// was handed is what a client would be answered.
class RecordingPipe final : public StateAdapter, public Service::PipeAdapterControl {
public:
    explicit RecordingPipe(Events& events) : m_events(events) {}
    void stateUpdated(StateProvider& p) override
    {
        m_events.add("pipe:" + std::to_string(static_cast<int>(p.type())));
    }
    int adapterKind() const override { return StateServiceKind; }
    bool StartPipeServer() override
    {
        m_events.add("pipe:start");
        return true;
    }
    void StopPipeServer() override { m_events.add("pipe:stop"); }

private:
    Events& m_events;
};

// Each poll hands the Power provider to the adapters, as the power module's
// poll does.
class ReadingPower final : public Service::PowerModuleOperations {
public:
    bool PollPowerModule(Service::ServiceContext& service) override
    {
        service.NotifyAdapters(powerProvider());
        return false;
    }
    void ConnectPowerModule(Service::ServiceContext&) override {}
    void DisconnectPowerModule(Service::ServiceContext&) override {}
};

// Holds the trim's final rename until opened, so a test can look at the
// service while a long trim is still running.
class TrimGate {
public:
    void hook(FaultyFileSystem& fs, Events& events, const std::filesystem::path& history)
    {
        // Only the trim's rename, of "<history>.tmp" (the service's record
        // of the file in use is renamed into place too).
        fs.beforeChange([this, &events, history](const std::string& operation) {
            if (operation != "renameAt" || !std::filesystem::exists(history.string() + ".tmp"))
                return;
            events.add("trim:copied");
            std::unique_lock lock(m_mutex);
            m_opened.wait(lock, [this] { return m_open; });
        });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

TEST_F(ServiceHistoryTest, ADueTrimOfALargeHistoryHoldsUpNeitherThePipeNorTheFirstPoll)
{
    const auto path = historyDir() / "history.csv";
    setPathSetting(path.string());
    // Readings every 5 minutes from January 2016 to the end of May 2017; on
    // the 1st of June 2017 everything before the 1st of June 2016 goes.
    std::vector<std::string> lines{"Norvane Cartivo History for cart: Ward 3, firmware version: 2.10",
                                   "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge "
                                   "Remaining,Battery Replacement"};
    std::vector<std::string> kept = lines;
    const std::int64_t now = utcSeconds(2017, 6, 1, 12);
    // Kept: the lines of the days whose midnight is at most 365 days before now.
    const double cutoffDay = static_cast<double>(now) / 86400.0 - 365.0;
    for (std::int64_t t = utcSeconds(2016, 1, 1); t < utcSeconds(2017, 6, 1); t += 300) {
        const std::time_t time = t;
        std::tm utc{};
        gmtime_r(&time, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
        lines.push_back(std::string(stamp) + ",12,25.4,0.8,31,97," + std::to_string(t % 7));
        if (static_cast<double>(t - t % 86400) / 86400.0 >= cutoffDay)
            kept.push_back(lines.back());
    }
    writeLines(path, lines);
    const std::string before = readFile(path);

    Platform::FakeClock clock{Platform::FakeClock::WallTime{std::chrono::seconds{now}}};
    auto& power = powerProvider();
    power.parameter(PowerIndex::TSTMP).setSeconds(static_cast<std::int32_t>(now));
    power.parameter(PowerIndex::TOFFS).setSeconds(0);
    for (const auto index : {PowerIndex::PL, PowerIndex::ST, PowerIndex::CR, PowerIndex::BR})
        power.parameter(index).setLong(1);
    for (const auto index : {PowerIndex::BV, PowerIndex::CC})
        power.parameter(index).setDouble(2.0);

    Events events;
    FaultyFileSystem disk;
    TrimGate gate;
    gate.hook(disk, events, path);
    ReadingPower reading;
    Service::ServiceComponents components;
    components.makePipeAdapter = [&] { return std::make_unique<RecordingPipe>(events); };
    components.makeHistoryAdapter = [&] { return std::make_unique<Service::ServiceHistoryAdapter>(clock, disk); };
    components.powerModule = &reading;
    Service::Service service;
    service.setComponents(std::move(components));
    Reporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });

    // The trim has copied the kept lines and waits to replace the file; the
    // service meanwhile runs, its pipe is up and holds the first poll.
    ASSERT_TRUE(waitUntil([&] { return events.has("trim:copied") && reporter.reached(ServiceState::Running); }));
    EXPECT_TRUE(events.has("pipe:start"));
    EXPECT_TRUE(events.has("pipe:" + std::to_string(static_cast<int>(ProviderType::Power))));
    EXPECT_EQ(readFile(path), before); // the poll's line waits for the trim

    gate.open();
    auto* adapter = dynamic_cast<HistoryAdapter*>(service.adapters().find(StateAdapter::HistoryKind));
    ASSERT_NE(adapter, nullptr);
    adapter->awaitTrim();
    kept.push_back("2017-06-01T12:00:00+00:00,1,2.0,2.0,1,1,1");
    EXPECT_EQ(fileLines(path), kept);

    service.ControlHandler(1); // stop
    main.join();
    EXPECT_TRUE(reporter.reached(ServiceState::Stopped));
}

TEST_F(ServiceHistoryTest, StartOpensControlCode130MovesOrRefuses)
{
    const auto first = historyDir() / "history.csv";
    setPathSetting(first.string());
    // Readings of today, which no trim touches.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    powerProvider().parameter(PowerIndex::TSTMP).setSeconds(static_cast<std::int32_t>(now.count()));
    Service::ServiceComponents components;
    components.makeHistoryAdapter = Service::makeServiceHistoryAdapter;
    Service::Service service;
    service.setComponents(std::move(components));
    Reporter reporter;
    std::thread main([&] { service.ServiceMain(reporter); });
    ASSERT_TRUE(waitUntil([&] { return reporter.reached(ServiceState::Running); }));

    auto* adapter = dynamic_cast<HistoryAdapter*>(service.adapters().find(StateAdapter::HistoryKind));
    ASSERT_NE(adapter, nullptr);
    adapter->awaitTrim();
    // Step 15 opened (and so created) the file.
    EXPECT_TRUE(fs::exists(first));
    adapter->stateUpdated(powerProvider());
    const std::string content = readFile(first);
    EXPECT_EQ(fileLines(first).size(), 3u);

    const auto moved = historyDir() / "carts/ward3/history.csv";
    setPathInRegistry(moved.string());
    service.ControlHandler(Service::ControlSettingsChanged);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(readFile(moved), content);

    TempFolder elsewhere;
    setPathInRegistry((elsewhere / "history.csv").string());
    LogCapture log;
    service.ControlHandler(Service::ControlSettingsChanged);
    EXPECT_NE(log.text().find("Couldn't move history log file: the path"), std::string::npos) << log.text();
    EXPECT_FALSE(fs::exists(elsewhere / "history.csv"));
    EXPECT_EQ(readFile(moved), content);
    EXPECT_EQ(pathInRegistry(), moved.string());
    adapter->stateUpdated(powerProvider());
    EXPECT_EQ(fileLines(moved).size(), 4u) << log.text();

    service.ControlHandler(1); // stop
    main.join();
    EXPECT_TRUE(reporter.reached(ServiceState::Stopped));
}

TEST_F(ServiceHistoryTest, PowerModuleConnectOpensDisconnectAndStopClose)
{
    setPathSetting((historyDir() / "history.csv").string());
    AdapterFactory adapters;
    Service::OpenHistoryOnConnect(adapters); // no history adapter: nothing happens
    adapters.add(Service::makeServiceHistoryAdapter());
    dynamic_cast<HistoryAdapter&>(adapters.at(0)).awaitTrim();
    auto& file = dynamic_cast<HistoryAdapter&>(adapters.at(0)).file();

    Service::OpenHistoryOnConnect(adapters);
    EXPECT_TRUE(file.IsOpen());
    Service::CloseHistoryOnDisconnect(adapters);
    EXPECT_FALSE(file.IsOpen());
    Service::OpenHistoryOnConnect(adapters);
    adapters.StopAll();
    EXPECT_FALSE(file.IsOpen());

    // A refused path at a first start (no file in use on record, which would
    // otherwise stay in use): the open fails and the file stays closed.
    TempFolder elsewhere;
    setPathInRegistry((elsewhere / "history.csv").string());
    fs::remove(Platform::Paths::dataDir() / History::MoveJournal::FileName);
    AdapterFactory fresh;
    fresh.add(Service::makeServiceHistoryAdapter());
    dynamic_cast<HistoryAdapter&>(fresh.at(0)).awaitTrim();
    Service::OpenHistoryOnConnect(fresh);
    EXPECT_FALSE(dynamic_cast<HistoryAdapter&>(fresh.at(0)).file().IsOpen());
    EXPECT_FALSE(fs::exists(elsewhere / "history.csv"));
}

} // namespace
} // namespace Cartivo::Test
