// The history adapter in the service host: the start sequence opens the file,
// control code 130 moves it to a new path in the approved folder (and refuses
// one outside it), the power module's connect and disconnect open and close
// it, and stopping the adapters closes it.

#include "common/history/HistoryTestSupport.h"

#include "common/state/Providers.h"
#include "platform/servicehost/ServiceManager.h"
#include "platform/servicehost/ServiceStatus.h"
#include "service/history/ServiceHistoryAdapter.h"
#include "service/host/Service.h"
#include "support/ChildProcess.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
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

    // Step 15 opened (and so created) the file.
    EXPECT_TRUE(fs::exists(first));
    auto* adapter = dynamic_cast<HistoryAdapter*>(service.adapters().find(StateAdapter::HistoryKind));
    ASSERT_NE(adapter, nullptr);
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
    auto& file = dynamic_cast<HistoryAdapter&>(adapters.at(0)).file();

    Service::OpenHistoryOnConnect(adapters);
    EXPECT_TRUE(file.IsOpen());
    Service::CloseHistoryOnDisconnect(adapters);
    EXPECT_FALSE(file.IsOpen());
    Service::OpenHistoryOnConnect(adapters);
    adapters.StopAll();
    EXPECT_FALSE(file.IsOpen());

    // A refused path: the open fails and the file stays closed.
    TempFolder elsewhere;
    setPathInRegistry((elsewhere / "history.csv").string());
    AdapterFactory fresh;
    fresh.add(Service::makeServiceHistoryAdapter());
    Service::OpenHistoryOnConnect(fresh);
    EXPECT_FALSE(dynamic_cast<HistoryAdapter&>(fresh.at(0)).file().IsOpen());
    EXPECT_FALSE(fs::exists(elsewhere / "history.csv"));
}

} // namespace
} // namespace Cartivo::Test
