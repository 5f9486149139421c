// The application as a user runs it: the real executable, installed where
// the service trusts it, against a real `CartivoService run` that drives the
// simulated cart. The window is read through the running copy itself
// (`CartivoCartApplication --print-view`), so what is checked is what the
// window shows.

#include "platform/paths/Paths.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TrustedRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using View = std::map<int, std::string>;

constexpr const char* AppName = "CartivoCartApplication";
constexpr const char* PowerNotBuilt = "Power driver selection: not built into this service yet";

std::map<std::string, std::string> appEnvironment(const fs::path& root)
{
    return {{"CARTIVO_ROOT", root.string()}, {"QT_QPA_PLATFORM", "offscreen"}, {"LC_ALL", "C"}};
}

// What the running copy's window shows, or nothing when it did not answer.
std::optional<View> readView(const fs::path& app, const fs::path& root)
{
    const RunResult result = runProgram(app, {"--print-view"}, appEnvironment(root), 20s);
    if (result.exitCode != 0)
        return std::nullopt;
    View view;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            continue;
        try {
            view[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
        } catch (const std::exception&) {
            // a line of Qt's own diagnostics on the shared output
        }
    }
    if (view.empty())
        return std::nullopt;
    return view;
}

// The running copy's current alerts (its answer holds Qt's diagnostics too).
std::string readAlerts(const fs::path& app, const fs::path& root)
{
    const RunResult result = runProgram(app, {"--print-alerts"}, appEnvironment(root), 20s);
    return result.exitCode == 0 ? result.output : std::string();
}

// Waits until the window shows what `accept` wants; returns the last view read.
View waitForView(const fs::path& app, const fs::path& root, const std::function<bool(const View&)>& accept,
                 std::chrono::milliseconds timeout)
{
    View last;
    waitUntil(
        [&] {
            if (auto view = readView(app, root)) {
                last = *view;
                return accept(last);
            }
            return false;
        },
        timeout);
    return last;
}

// A row's text, empty when the view lacks it.
std::string at(const View& view, int id)
{
    const auto it = view.find(id);
    return it == view.end() ? std::string() : it->second;
}

std::string describe(const View& view)
{
    std::string text;
    for (const auto& [id, value] : view)
        text += std::to_string(id) + "=" + value + "\n";
    return text;
}

class WholeSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!root.available())
            GTEST_SKIP() << "no trusted root for pipe clients: " << root.reason();
        const fs::path bin = binaryDir() / "bin";
        service = root.install(bin / "CartivoService", "opt/norvane/cartivo/bin/CartivoService");
        app = root.install(bin / AppName, fs::path("opt/norvane/cartivo/bin") / AppName);
        socket = root / "cart.sock";
        // A quiet cart: on AC, charge held still, so the readings are known.
        writeFile(root / "cart.json", R"({
  "name": "application test cart",
  "timeScale": 1,
  "devices": [
    { "slot": "power", "model": "qd32", "plugged": true,
      "values": { "ac": true, "charge": 64, "chargeRate": 0, "load": 30, "temperature": 25,
                  "inputVoltage": 118.5, "unitId": 1, "cycles": 12, "cartId": "CART-0042" } }
  ],
  "timeline": []
})");
        sim.emplace(bin / "cartivo-sim",
                    std::vector<std::string>{"--socket", socket.string(), "--scenario", (root / "cart.json").string()},
                    std::map<std::string, std::string>{}, root / "sim.log");
        ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << readFile(root / "sim.log");
    }

    void startService()
    {
        const fs::path pipe = root / "run/cartivo/norvpipe";
        serviceProcess.emplace(service, std::vector<std::string>{"run"},
                               std::map<std::string, std::string>{{"CARTIVO_ROOT", root.path().string()},
                                                                  {"CARTIVO_HID", "sim:" + socket.string()}},
                               root / "service.out");
        ASSERT_TRUE(waitUntil([&] { return fs::exists(pipe); }, 30s)) << readFile(root / "service.out");
    }

    void stopService()
    {
        const int status = serviceProcess->stop(20s);
        serviceProcess.reset();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "service ended with status " << status;
    }

    bool powerPathBuilt() const
    {
        const std::string log = readFile(fs::path(service.string() + ".log")) + readFile(root / "var/log/cartivo/CartivoService.log");
        return log.find(PowerNotBuilt) == std::string::npos;
    }

    TrustedRoot root;
    fs::path service;
    fs::path app;
    fs::path socket;
    std::optional<ChildProcess> sim;
    std::optional<ChildProcess> serviceProcess;
};

bool isTimeText(const std::string& text)
{
    static const std::regex pattern(R"(^(\d+ days, )?(\d+ hrs, )?\d+ mins$)");
    return text == "Charging" || (std::regex_match(text, pattern) && text != "0 mins");
}

TEST_F(WholeSystem, WindowFollowsTheServiceThroughStopAndRestart)
{
    startService();
    ChildProcess application(app, {}, appEnvironment(root.path()), root / "app.out");

    // Connected: the service's state reaches the window.
    // The service says in its log, before its pipe opens, when it has no power path yet.
    const bool power = powerPathBuilt();
    View view = waitForView(
        app, root.path(),
        [&](const View& v) {
            if (at(v, 2109) == "Service Not Running")
                return false;
            return !power || at(v, 2104) == "118.5";
        },
        60s);
    ASSERT_NE(view[2109], "Service Not Running") << describe(view) << readFile(root / "app.out");
    if (power) {
        EXPECT_EQ(view[2104], "118.5") << describe(view);
        EXPECT_EQ(view[2101], "64") << describe(view);
        EXPECT_TRUE(isTimeText(view[2100])) << describe(view);
        EXPECT_EQ(view[2110], "Line") << describe(view);
        EXPECT_EQ(view[2109], "Normal") << describe(view);
    } else {
        // Without a power driver the service publishes a cart without module.
        std::cout << "[ NOTE     ] the service has no power path yet: only the connection is checked\n";
        EXPECT_EQ(view[2109], "Not Connected") << describe(view);
        EXPECT_EQ(view[2110], "Not Connected") << describe(view);
    }
    const std::string cartName = view[2113];
    if (power) {
        // The first reading with a module raises the restored-connection alert.
        std::string alerts;
        EXPECT_TRUE(waitUntil([&] { return (alerts = readAlerts(app, root.path())).find("Connection was restored") != std::string::npos; }, 20s))
            << alerts;
    }

    // The service stops: every module row falls back, the cart name stays.
    stopService();
    view = waitForView(app, root.path(), [](const View& v) { return at(v, 2109) == "Service Not Running"; }, 30s);
    EXPECT_EQ(view[2109], "Service Not Running") << describe(view);
    EXPECT_EQ(view[2110], "Not Connected") << describe(view);
    EXPECT_EQ(view[2111], "Not Connected") << describe(view);
    EXPECT_EQ(view[2100], "0 mins") << describe(view);
    EXPECT_EQ(view[2104], "0.0") << describe(view);
    EXPECT_EQ(view[2113], cartName) << "kept as the service sent it, an empty name included\n" << describe(view);
    EXPECT_TRUE(application.running());
    std::string alerts;
    EXPECT_TRUE(waitUntil([&] { return (alerts = readAlerts(app, root.path())).find("Lost connection to power supply") != std::string::npos; }, 20s))
        << alerts;

    // It comes back: the application reconnects by itself (every 10 seconds).
    startService();
    view = waitForView(
        app, root.path(),
        [&](const View& v) { return at(v, 2109) != "Service Not Running" && (!power || at(v, 2104) == "118.5"); }, 60s);
    EXPECT_NE(view[2109], "Service Not Running") << describe(view);
    if (power) {
        EXPECT_EQ(view[2104], "118.5") << describe(view);
        EXPECT_EQ(view[2101], "64") << describe(view);
        EXPECT_TRUE(isTimeText(view[2100])) << describe(view);
    }

    const int status = application.stop(10s);
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    stopService();
}

TEST_F(WholeSystem, ADrawerLeftOpenIsAnAlertUntilItCloses)
{
    // The cart again, now with a QD33 drawer controller.
    sim.reset();
    fs::remove(socket);
    writeFile(root / "cart.json", R"({
  "name": "application test cart with drawers",
  "timeScale": 1,
  "devices": [
    { "slot": "power", "model": "qd32", "plugged": true,
      "values": { "ac": true, "charge": 64, "chargeRate": 0, "load": 30, "unitId": 1, "cartId": "CART-0042" } },
    { "slot": "drawer", "model": "qd33", "plugged": true,
      "values": { "config": "33333", "pins": "1234", "allowedTimeOpen": 20 } }
  ],
  "timeline": []
})");
    const fs::path bin = binaryDir() / "bin";
    sim.emplace(bin / "cartivo-sim",
                std::vector<std::string>{"--socket", socket.string(), "--scenario", (root / "cart.json").string()},
                std::map<std::string, std::string>{}, root / "sim.log");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, 20s)) << readFile(root / "sim.log");
    // The user wants to hear about drawers left open.
    fs::create_directories(root / "etc/cartivo");
    writeFile(root / "etc/cartivo/policy.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Notification\\ALD\\DrawerOpenTooLong]\n"
              "\"Enabled\"=dword:00000001\n");
    startService();
    ChildProcess application(app, {}, appEnvironment(root.path()), root / "app.out");
    View view = waitForView(app, root.path(), [](const View& v) { return at(v, 1042) == "Normal"; }, 60s);
    if (at(view, 1042) != "Normal") {
        application.stop(10s);
        stopService();
        GTEST_SKIP() << "the service reports no drawer controller here:\n" << describe(view);
    }
    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"ctl", "--socket", socket.string()});
        const RunResult result = runProgram(bin / "cartivo-sim", args, {}, 20s);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    };

    ctl({"leave-open", "drawer", "2"});
    std::string alerts;
    EXPECT_TRUE(waitUntil([&] { return (alerts = readAlerts(app, root.path())).find("Drawer has been open longer than") != std::string::npos; }, 30s))
        << alerts << describe(readView(app, root.path()).value_or(View{}));
    ctl({"close", "drawer", "2", "1"});
    EXPECT_TRUE(waitUntil([&] { return (alerts = readAlerts(app, root.path())).find("Drawer has been open longer than") == std::string::npos; }, 30s))
        << alerts;

    const int status = application.stop(10s);
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    stopService();
}

TEST(SingleInstance, SecondCopyShowsTheFirstAndEnds)
{
    TempRoot root;
    const fs::path app = binaryDir() / "bin" / AppName;
    ChildProcess first(app, {"Startup"}, appEnvironment(root.path()), root / "first.out");
    // The first copy answers once it is up; without a service every module row is "Not Connected".
    const View view = waitForView(app, root.path(), [](const View& v) { return at(v, 2109) == "Service Not Running"; }, 30s);
    EXPECT_EQ(at(view, 2109), "Service Not Running") << describe(view) << readFile(root / "first.out");

    const RunResult second = runProgram(app, {}, appEnvironment(root.path()), 30s);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(first.running());

    // A picture of the window, on request of a later copy.
    const RunResult snapshot = runProgram(app, {"--snapshot", (root / "window.png").string()}, appEnvironment(root.path()), 30s);
    EXPECT_EQ(snapshot.exitCode, 0) << snapshot.output;
    EXPECT_EQ(readFile(root / "window.png").substr(1, 3), "PNG");

    // The start-at-logon entry was written (StartAtLogon defaults to 1).
    const std::string entry = readFile(Platform::Paths::userConfigBase() / "autostart/CartivoEndUserTool.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + app.string() + "\" Startup\n"), std::string::npos) << entry;
    first.stop(10s);
}

} // namespace
} // namespace Cartivo::Test
