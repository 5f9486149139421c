// The cartivo-sim executable and cartivo-hid-probe as separate processes,
// talking over the real socket.
#include "sim/bus/SimBus.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace Cartivo;
using namespace std::chrono_literals;
namespace T = Cartivo::Test;

namespace {

// Test binaries are looked up under the build directory's bin folder.
std::filesystem::path program(const std::string& name)
{
    return T::binaryDir() / "bin" / name;
}

// Each test gets a cartivo-sim child started on a socket in its own temporary root with the
// default scenario, its output captured in sim.out.
class CartivoSimProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        simulator = std::make_unique<T::ChildProcess>(
            program("cartivo-sim"),
            std::vector<std::string>{"--socket", socket.string(), "--scenario",
                                     (T::sourceDir() / "sim" / "scenarios" / "default.json").string()},
            std::map<std::string, std::string>{}, root / "sim.out");
        // Stops waiting when the socket appears or the child exits; the next assertion tells the
        // two apart and prints the child's output if it exited.
        ASSERT_TRUE(T::waitUntil([&] { return std::filesystem::exists(socket) || !simulator->running(); }, 30s));
        ASSERT_TRUE(simulator->running()) << T::readFile(root / "sim.out");
    }

    T::RunResult ctl(std::vector<std::string> words)
    {
        // Prepends "ctl --socket <path>", so the same executable runs as a control client against
        // this fixture's simulator.
        words.insert(words.begin(), {"ctl", "--socket", socket.string()});
        return T::runProgram(program("cartivo-sim"), words);
    }
    T::RunResult probe(std::vector<std::string> args)
    {
        // The probe finds the simulator only through CARTIVO_HID, in the same "sim:<path>" form
        // that HidBusSelection accepts.
        return T::runProgram(program("cartivo-hid-probe"), args, {{"CARTIVO_HID", "sim:" + socket.string()}});
    }

    T::TempRoot root;
    // Members are built in declaration order, so root exists before socket is formed from it, and
    // the simulator is destroyed before the root is removed.
    std::filesystem::path socket = root / "sim.sock";
    std::unique_ptr<T::ChildProcess> simulator;
};

} // namespace

TEST_F(CartivoSimProcess, ASecondProcessFindsTheQd32AndReadsReport24)
{
    const auto result = probe({"--vid", "09ae", "--pid", "3105", "--report", "24", "--string", "14"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("bus: sim:" + socket.string()), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("device sim:power 0x09ae/0x3105"), std::string::npos) << result.output;
    // The four bytes read little-endian: 0xb5 + 0x04 × 256 = 181 + 1024 = 1205.
    EXPECT_NE(result.output.find("feature 24: b5 04 00 00 = 1205"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("string 14: \"Voltaro QD32 Power Module\""), std::string::npos) << result.output;
}

TEST_F(CartivoSimProcess, AnUnplugCommandReachesAWatchingProcess)
{
    const auto output = root / "probe.out";
    // With --count 2 the watcher exits by itself after two notifications, writing everything to
    // probe.out.
    T::ChildProcess watcher(program("cartivo-hid-probe"), {"--watch", "--count", "2"},
                               {{"CARTIVO_HID", "sim:" + socket.string()}}, output);
    // Waiting for "watching" makes sure the subscription exists before the unplug, so the event
    // cannot be missed.
    ASSERT_TRUE(T::waitUntil([&] { return T::readFile(output).find("watching") != std::string::npos; }, 30s))
        << T::readFile(output);

    auto unplug = ctl({"unplug", "power"});
    EXPECT_EQ(unplug.exitCode, 0) << unplug.output;
    EXPECT_NE(unplug.output.find("power unplugged"), std::string::npos);
    EXPECT_EQ(ctl({"plug", "power"}).exitCode, 0);

    // An empty result means the watcher did not exit within 30 s; otherwise the value is a wait
    // status, hence WIFEXITED.
    const auto status = watcher.wait(30s);
    ASSERT_TRUE(status.has_value()) << T::readFile(output);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto text = T::readFile(output);
    const auto removed = text.find("notification 0x8004 remove-complete \\\\?\\usb#vid_09ae&pid_3105#");
    const auto arrived = text.find("notification 0x8000 arrival \\\\?\\usb#vid_09ae&pid_3105#");
    EXPECT_NE(removed, std::string::npos) << text;
    EXPECT_NE(arrived, std::string::npos) << text;
    EXPECT_LT(removed, arrived);
}

TEST_F(CartivoSimProcess, ControlCommandsChangeWhatTheBusSees)
{
    // The value is written through the control client and then read through a SimBus in this
    // process, so the change must cross processes.
    auto set = ctl({"set", "power", "24", "1111"});
    EXPECT_EQ(set.exitCode, 0) << set.output;
    Sim::SimBus bus(socket);
    auto device = bus.open("sim:power");
    ASSERT_TRUE(device);
    std::vector<std::uint8_t> buffer{24, 0, 0, 0, 0, 0};
    ASSERT_TRUE(device->getFeatureReport(buffer));
    // 1111 is 0x0457, so it arrives little-endian as 0x57, 0x04.
    EXPECT_EQ(buffer[1] | (buffer[2] << 8), 1111);

    EXPECT_EQ(ctl({"ac", "off"}).exitCode, 0);
    EXPECT_EQ(ctl({"advance", "3600"}).exitCode, 0);
    buffer = {35, 0, 0, 0, 0, 0};
    ASSERT_TRUE(device->getFeatureReport(buffer));
    EXPECT_EQ(buffer[1], 0x00); // AC gone
    buffer = {33, 0, 0, 0, 0, 0};
    ASSERT_TRUE(device->getFeatureReport(buffer));
    // Once AC is off and time has advanced, report 33 must have dropped below the 100 it starts
    // at.
    EXPECT_LT(buffer[1], 100);

    const auto status = ctl({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.output.find("power: qd32 0x09ae/0x3105 plugged"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("ac: off"), std::string::npos) << status.output;

    const auto bad = ctl({"set", "power", "24", "99999999"});
    // Bad values and unknown commands exit with 1, while the scenario and unreachable-simulator
    // failures below exit with 2.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("does not fit"), std::string::npos) << bad.output;
    EXPECT_EQ(ctl({"frobnicate"}).exitCode, 1);
}

TEST_F(CartivoSimProcess, StopsCleanlyOnSigterm)
{
    // On SIGTERM the simulator must exit with status 0 and remove its socket file.
    simulator->signal(SIGTERM);
    const auto status = simulator->wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << T::readFile(root / "sim.out");
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(CartivoSimCommandLine, BadScenariosAndMissingSimulatorsGiveClearErrors)
{
    T::TempRoot root;
    // The scenario is valid JSON but names an unknown model, so the error must come from scenario
    // checking.
    T::writeFile(root / "bad.json", R"({"devices": [{"slot": "power", "model": "qd99"}]})");
    const auto bad = T::runProgram(program("cartivo-sim"),
                                      {"--socket", (root / "s").string(), "--scenario", (root / "bad.json").string()});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.output.find("scenario error"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("unknown device model 'qd99'"), std::string::npos) << bad.output;

    const auto missing = T::runProgram(program("cartivo-sim"), {"ctl", "--socket", (root / "none").string(), "status"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.output.find("cannot be reached"), std::string::npos) << missing.output;

    // --socket with no value is a usage error.
    const auto usage = T::runProgram(program("cartivo-sim"), {"--socket"});
    EXPECT_EQ(usage.exitCode, 2);
}
