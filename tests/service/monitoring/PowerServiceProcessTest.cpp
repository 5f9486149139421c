// The whole service on the simulated HID bus: CartivoService run and
// cartivo-sim as processes under a throw-away root, checked through the log.
#include "platform/registry/FileRegistry.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <thread>
#include <utility>

using namespace Cartivo;
using namespace std::chrono_literals;
namespace T = Cartivo::Test;
namespace fs = std::filesystem;

namespace {

// Built programs, the service and the simulator alike, are taken from the bin directory under the
// test build directory.
fs::path program(const std::string& name)
{
    return T::binaryDir() / "bin" / name;
}

// Counts matches at or after the byte offset, overlapping ones included, because the search
// resumes one byte past each hit. For example, "aa" occurs twice in "aaa". An offset past the end
// gives zero.
std::size_t occurrences(const std::string& text, const std::string& what, std::size_t from = 0)
{
    std::size_t n = 0;
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PowerServiceProcessTest : public ::testing::Test {
protected:
    // The log path and a two-second poll interval go into the hive under the throw-away root
    // before any process starts. Only the simulator starts here. Each test starts the service
    // itself, so a test can change the registry first.
    void SetUp() override
    {
        Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
        ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo\\Logging",
                                      "LogFilePath", Platform::RegistryValue::string((root / "service.log").string())));
        ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                      "UsbPowerModulePollInterval", Platform::RegistryValue::dword(2)));
        startSimulator();
    }

    void startSimulator()
    {
        simulator = std::make_unique<T::ChildProcess>(
            program("cartivo-sim"),
            std::vector<std::string>{"--socket", socket.string(), "--scenario",
                                     (T::sourceDir() / "sim" / "scenarios" / "default.json").string()},
            std::map<std::string, std::string>{}, root / "sim.out");
        // The simulator is ready once its socket file appears. If the simulator exits first, the
        // wait ends early and the next assertion fails with its captured output instead of running
        // out the thirty seconds.
        ASSERT_TRUE(T::waitUntil([&] { return fs::exists(socket) || !simulator->running(); }, 30s));
        ASSERT_TRUE(simulator->running()) << T::readFile(root / "sim.out");
    }
    // The service runs with the "run" verb, pointed at the throw-away root, the simulator's socket
    // and its own event log file.
    void startService()
    {
        service = std::make_unique<T::ChildProcess>(
            program("CartivoService"), std::vector<std::string>{"run"},
            std::map<std::string, std::string>{{"CARTIVO_ROOT", root.path().string()},
                                               {"CARTIVO_HID", "sim:" + socket.string()},
                                               {"CARTIVO_EVENT_LOG", (root / "events.jsonl").string()},
                                               {"NOTIFY_SOCKET", ""},
                                               {"INVOCATION_ID", ""}},
            root / "service.out");
        // This returns only after the thread's start line is logged, so the log positions each
        // test takes fall after the thread is up.
        ASSERT_TRUE(logShows("Started thread 'usb-power' (USB Power Monitoring Thread)")) << log();
    }
    // Drives the running simulator through its ctl subcommand on the same socket, as in "unplug
    // power". A non-zero exit fails the test with the command's output.
    void ctl(const std::string& verb, const std::string& slot)
    {
        const auto result =
            T::runProgram(program("cartivo-sim"), {"ctl", "--socket", socket.string(), verb, slot});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // The whole file is read again on every call, so byte offsets taken earlier stay valid as the
    // log grows.
    std::string log() const { return T::readFile(root / "service.log"); }
    // Whether the text shows up in the log (after the position) in time.
    bool logShows(const std::string& text, std::size_t from = 0, std::size_t times = 1)
    {
        // Polls the log for up to a minute until the text has been seen the given number of times
        // at or after the byte offset.
        return T::waitUntil([&] { return occurrences(log(), text, from) >= times; }, 60s);
    }

    T::TempRoot root;
    // The socket path lies inside the root, so root must be declared, and therefore built, before
    // socket.
    fs::path socket = root / "sim.sock";
    std::unique_ptr<T::ChildProcess> simulator;
    std::unique_ptr<T::ChildProcess> service;
};

constexpr const char* Timeout = "HandleUsbPowerModuleTimer loop: wait return value is 258";
// The trailing newline keeps "is 2" from matching the start of every "is 258" line; without it,
// timeouts would count as removals.
constexpr const char* Removed = "HandleUsbPowerModuleTimer loop: wait return value is 2\n";
constexpr const char* Arrived = "HandleUsbPowerModuleTimer loop: wait return value is 1\n";

TEST_F(PowerServiceProcessTest, PollsOnScheduleFollowsUnplugAndPlugAndStops)
{
    startService();
    // This offset orders the earlier connection line and is also the point from which polls are
    // counted.
    const auto started = log().find("Started thread 'usb-power'");
    // If the connection line is missing, find returns npos, which is never less than the offset,
    // so this check fails too.
    EXPECT_LT(log().find("UpdateCartConfigProvider: Currently connected to PM driver."), started)
        << "connected before the thread started";
    // With a two-second interval, three timeout lines after the start show the thread polling on
    // its schedule.
    ASSERT_TRUE(logShows(Timeout, started, 3)) << "a poll every interval";

    // A poll may meet the vanished module before its removal notice is
    // handled; either way the thread's next cycle is the removal's.
    const auto unplugged = log().size();
    // The offset taken just before the unplug means only lines written afterwards count, both for
    // the control message and for the removal cycle.
    ctl("unplug", "power");
    ASSERT_TRUE(logShows("Power Module Control Message: The battery disconnected", unplugged)) << log();
    ASSERT_TRUE(logShows(Removed, unplugged)) << log();

    const auto plugged = log().size();
    ctl("plug", "power");
    ASSERT_TRUE(logShows("Power Module Control Message: The battery connected", plugged)) << log();
    ASSERT_TRUE(logShows(Arrived, plugged)) << log();
    // Two more timeout lines after the plug show that polling went on with the reconnected module.
    ASSERT_TRUE(logShows(Timeout, plugged, 2)) << "polls go on";

    EXPECT_EQ(service->stop(60s), 0);
    const auto text = log();
    EXPECT_NE(text.find("Stopped thread 'usb-power' (USB Power Monitoring Thread)"), std::string::npos);
    // "Service terminated" belongs to the error path that ends the service from the monitoring
    // thread. Its absence shows the thread stopped through the ordinary stop.
    EXPECT_EQ(text.find("Service terminated"), std::string::npos);
}

TEST_F(PowerServiceProcessTest, ALostSimulatorIsACommunicationErrorAndTheModuleIsReconnected)
{
    startService();
    // Two polls confirm the connection works before it is pulled away.
    ASSERT_TRUE(logShows(Timeout, 0, 2));
    // The module's connection goes away behind the service's back (no
    // removal notice) and the cart comes back at once on the same socket.
    simulator->signal(SIGTERM);
    // The old simulator must have exited before the new one starts on the same socket path, so the
    // two never run at once.
    ASSERT_TRUE(simulator->wait(30s).has_value());
    startSimulator();

    const std::string error =
        "Power module communication error. Attempting to disconnect and re-connect. Error: Failed Get Feature Report";
    // The next poll on the stale connection fails on the feature report and logs this error.
    ASSERT_TRUE(logShows(error)) << log();
    const auto failed = log().find(error);
    ASSERT_TRUE(logShows("Connected.", failed)) << log();
    // "Connected." is searched for only after the error, so the connection made at start-up cannot
    // satisfy the check.
    const auto reconnected = log().find("Connected.", failed);
    ASSERT_TRUE(logShows(Timeout, reconnected, 2)) << log();
    EXPECT_EQ(log().find("Service terminated"), std::string::npos);
    EXPECT_EQ(service->stop(60s), 0);
}

TEST_F(PowerServiceProcessTest, CyclesCountOnBatteryAndTheBatteryReplacementFollowsThePolicy)
{
    // A new FileRegistry is built for each query, so each read goes back to the hive files under
    // the root.
    const auto machineValue = [&](const char* key, const char* name) {
        return Platform::FileRegistry(Platform::HiveLocations::underRoot(root.path()))
            .queryValue(Platform::RegistryRoot::LocalMachine, key, name);
    };
    const char* state = "Software\\Norvane\\Cartivo\\State";
    const char* mid = "Software\\Norvane\\Cartivo\\Mid";
    // Runs a second CartivoService process with "control 131"; the running service logs when it
    // has finished processing that code.
    const auto control131 = [&] {
        const auto result = T::runProgram(program("CartivoService"), {"control", "131"},
                                          {{"CARTIVO_ROOT", root.path().string()}});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    };
    const auto setPolicy = [&](std::uint32_t value) {
        ASSERT_TRUE(Platform::FileRegistry(Platform::HiveLocations::underRoot(root.path()))
                        .setValue(Platform::RegistryRoot::LocalMachine,
                                  "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Security",
                                  "DisableReplaceBattery", Platform::RegistryValue::dword(value)));
    };

    startService();
    ASSERT_TRUE(logShows(Timeout));
    // With AC off the cart runs on battery. Four polls on battery count one cycle, about eight
    // seconds at the two-second interval.
    ctl("ac", "off");
    ASSERT_TRUE(T::waitUntil([&] { return machineValue(state, "CycleCount") == Platform::RegistryValue::dword(1); },
                             60s))
        << "four polls on battery count a cycle\n" << log();

    setPolicy(1);
    // The mark is the log size before each control request, so only lines from that request are
    // matched.
    auto mark = log().size();
    control131();
    ASSERT_TRUE(logShows("Finished processing control code 131", mark)) << log();
    EXPECT_TRUE(logShows("The battery replacement was refused: the policy Security_DisableReplaceBattery is set.",
                         mark));
    // With the policy set, ReplaceResult stays 0 and the cycle count keeps the 1 counted on
    // battery.
    EXPECT_EQ(machineValue(mid, "ReplaceResult"), Platform::RegistryValue::dword(0));
    EXPECT_EQ(machineValue(state, "CycleCount"), Platform::RegistryValue::dword(1));

    setPolicy(0);
    mark = log().size();
    control131();
    ASSERT_TRUE(logShows("Finished processing control code 131", mark)) << log();
    // With the policy cleared, ReplaceResult becomes 1, the cycle count goes back to 0 and
    // BatterySOH is set to 3.
    EXPECT_EQ(machineValue(mid, "ReplaceResult"), Platform::RegistryValue::dword(1));
    EXPECT_EQ(machineValue(state, "CycleCount"), Platform::RegistryValue::dword(0));
    EXPECT_EQ(machineValue(state, "BatterySOH"), Platform::RegistryValue::dword(3));
    EXPECT_EQ(service->stop(60s), 0);
}

// Voluntary context switches of each thread of a process, by thread id.
std::map<std::string, long> wakeUps(pid_t pid)
{
    std::map<std::string, long> counts;
    std::error_code error;
    // Each directory under /proc/<pid>/task is one thread. The error_code overload turns a missing
    // process into an empty map instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string status = T::readFile(task.path() / "status");
        // The leading newline anchors the key to the start of a line. Adding 26 skips the 25
        // characters of newline and key plus the tab after the colon.
        const auto at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos)
            counts[task.path().filename().string()] = std::stol(status.substr(at + 26));
    }
    return counts;
}

TEST_F(PowerServiceProcessTest, BetweenPollsNoThreadWakesUp)
{
    // An hour between polls keeps any second poll out of the measurement.
    Platform::FileRegistry registry(Platform::HiveLocations::underRoot(root.path()));
    ASSERT_TRUE(registry.setValue(Platform::RegistryRoot::LocalMachine, "Software\\Norvane\\Cartivo",
                                  "UsbPowerModulePollInterval", Platform::RegistryValue::dword(3600)));
    startService();
    ASSERT_TRUE(logShows("HandleUsbPowerModuleTimer loop: wait return value is 258"));
    // The start-up work (first poll, history, pipe server) has settled once a
    // whole second passes without any thread waking; on a loaded machine
    // that can take a while, so look for such a second, within a generous bound.
    auto before = wakeUps(service->pid());
    // An empty map would make every comparison below pass without checking anything.
    ASSERT_FALSE(before.empty());
    // Each pass compares every thread's count with the counts from a second earlier; identical
    // maps mean a whole second went by with no wake-up. If thirty passes find no such second, the
    // test goes on with the latest counts.
    for (int attempt = 0; attempt < 30; ++attempt) {
        std::this_thread::sleep_for(1s);
        auto now = wakeUps(service->pid());
        const bool settled = now == before;
        before = std::move(now);
        if (settled)
            break;
    }
    std::this_thread::sleep_for(5s); // an idle stretch, far shorter than the hour between polls
    const auto after = wakeUps(service->pid());
    // Every thread must already have existed and may have woken at most once during the five idle
    // seconds.
    for (const auto& [thread, count] : after) {
        const auto was = before.find(thread);
        ASSERT_NE(was, before.end()) << "a thread was started while the cart was idle";
        EXPECT_LE(count - was->second, 1) << "thread " << thread << " woke up while the cart was idle";
    }
    EXPECT_EQ(service->stop(60s), 0);
}

} // namespace
