// Control commands of the simulator, as `cartivo-sim ctl` and scenario
// timelines send them.
#include "sim/bus/SimWlanScanner.h"
#include "sim/core/ControlLine.h"
#include "sim/core/Scenario.h"
#include "sim/core/Simulator.h"
#include "sim/model/DeviceModel.h"
#include "sim/model/Qd32Model.h"

#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cartivo;
using namespace Cartivo::Sim;

namespace {

// Fixture that drives one Simulator with the same word lists the control socket and scenario
// timelines produce. Every test starts with a QD32 model plugged into slot "power".
class ControlTest : public ::testing::Test {
protected:
    // The third argument plugs the device at once. That is why the status case expects "plugged"
    // and enumerate() starts with one device.
    ControlTest() { simulator.addDevice("power", std::make_unique<Qd32Model>(), true); }

    // Splits on whitespace, so "set power cartId CART 12" reaches control() as five words. An
    // empty line reaches it as no words at all, which is the "empty command" case.
    ControlResult run(const std::string& line)
    {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        return simulator.control(words);
    }
    // Reads feature report id from the model in slot "power" and decodes its bytes little-endian,
    // so bytes 0xd2 0x04 give 1234. It dereferences getFeature's result, so only call it for ids
    // the model answers.
    std::uint64_t report(std::uint8_t id)
    {
        std::uint64_t value = 0;
        simulator.withModel("power", [&](DeviceModel& model) { value = littleEndian(*model.getFeature(id)); });
        return value;
    }

    // Declared before simulator because members are built in declaration order and the simulator
    // is handed this clock when it is constructed.
    Platform::FakeClock clock;
    Simulator simulator{clock};
};

} // namespace

// Each case checks both the ok flag and that the answer contains the expected fragment, so
// rewording an error message breaks its case.
TEST_F(ControlTest, CommandsAndTheirAnswers)
{
    struct Case {
        std::string line;
        bool ok;
        std::string text;
    };
    // 70000 is beyond what report 24 holds, while 1234 fits (see the next test). "ac on power"
    // shows that extra words after on/off are accepted. The cartId case shows the words after the
    // value name are joined back with single spaces.
    const Case cases[] = {
        {"status", true, "power: qd32 0x09ae/0x3105 plugged"},
        {"help", true, "advance SECONDS"},
        {"ac off", true, "ac off"},
        {"ac maybe", false, "usage: ac on|off"},
        {"ac on power", true, "ac on"},
        {"unplug drawer", false, "no device in slot 'drawer'"},
        {"set power 24 70000", false, "does not fit"},
        {"set power 300 1", false, "not between 0 and 255"},
        {"set power 7 1", false, "no feature report 7"},
        {"set power 24 12x", false, "not an unsigned integer"},
        {"set power charge 150", false, "'charge' must be between"},
        {"set power colour 1", false, "qd32 has no value 'colour'"},
        {"set power cartId CART 12", true, "cartId = \"CART 12\""},
        {"release power x", false, "not between 0 and 255"},
        {"advance -5", false, "advance takes a number of seconds"},
        {"input power zz", false, "hexadecimal"},
        {"", false, "empty command"},
        {"reboot", false, "unknown command 'reboot'"},
        {"unplug", false, "usage: unplug SLOT"},
    };
    // Cases share one fixture, so earlier commands such as "ac off" and "ac on power" have already
    // changed the model when later ones run. SCOPED_TRACE tags each failure with its line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto result = run(c.line);
        EXPECT_EQ(result.ok, c.ok) << result.text;
        EXPECT_NE(result.text.find(c.text), std::string::npos) << result.text;
    }
}

// Unplugging removes the slot from enumerate() but status still lists the model as unplugged. A
// second unplug is answered with the exact text compared here.
TEST_F(ControlTest, PlugAndUnplugChangeWhatIsListed)
{
    EXPECT_EQ(simulator.enumerate().size(), 1u);
    EXPECT_TRUE(run("unplug power").ok);
    EXPECT_TRUE(simulator.enumerate().empty());
    EXPECT_NE(run("status").text.find("power: qd32 0x09ae/0x3105 unplugged"), std::string::npos);
    EXPECT_EQ(run("unplug power").text, "power was not plugged");
    EXPECT_TRUE(run("plug power").ok);
    EXPECT_EQ(simulator.enumerate().size(), 1u);
}

// "set" pins a report so the model's own updates leave it alone, and "release" drops the pin. Ids
// may be decimal or hexadecimal: 0x22 is 34.
TEST_F(ControlTest, HeldReportsStayUntilChangedAgain)
{
    ASSERT_TRUE(run("set power 24 1234").ok);
    EXPECT_EQ(report(24), 1234u);
    ASSERT_TRUE(run("advance 7200").ok); // the battery model runs; the held value stays
    EXPECT_EQ(report(24), 1234u);
    ASSERT_TRUE(run("set power 0x22 0x50").ok); // status word: overload and over-temperature
    EXPECT_EQ(report(34), 0x50u);
    ASSERT_TRUE(run("release power 34").ok);
    EXPECT_EQ(report(34), 0u);
    ASSERT_TRUE(run("ac off").ok); // AC is what report 24 follows: the command changes it
    EXPECT_EQ(report(24), 0u);
    // On battery, report 35 loses the 0x10 it shows on AC and report 166 shows 0x08, matching the
    // status table in Qd32ModelTest.
    EXPECT_EQ(report(35), 0x00u);
    EXPECT_EQ(report(166), 0x08u);
}

// After an hour on battery the charge in report 33 lies strictly between empty and full, and an
// hour back on AC raises it. Report 35 reads 0x10 while AC is present.
TEST_F(ControlTest, AdvanceRunsTheBatteryModel)
{
    ASSERT_TRUE(run("ac off").ok);
    ASSERT_TRUE(run("advance 3600").ok);
    const auto afterHour = report(33);
    EXPECT_LT(afterHour, 100u);
    EXPECT_GT(afterHour, 0u);
    ASSERT_TRUE(run("ac on").ok);
    ASSERT_TRUE(run("advance 3600").ok);
    EXPECT_GT(report(33), afterHour);
    EXPECT_EQ(report(35), 0x10u);
}

// No "advance" command is used here: model time comes only from the fake clock, picked up each
// time enumerate() is called.
TEST_F(ControlTest, FrequentRequestsDoNotLoseModelTime)
{
    // Requests 1 ms apart at half speed: each brings half a model millisecond.
    ASSERT_TRUE(run("ac off").ok);
    simulator.setTimeScale(0.5);
    for (int i = 0; i < 14400; ++i) {
        clock.advance(std::chrono::milliseconds(1));
        simulator.enumerate();
    }
    // 14400 requests of 1 ms are 14.4 clock seconds, halved to 7.2 model seconds. Report 50 counts
    // whole seconds, so it reads 7. The check fails if each request's half millisecond is rounded
    // away.
    EXPECT_EQ(report(50), 7u); // 7.2 model seconds on battery
}

// At scale 60, 30 clock minutes become 30 model hours without AC, enough to empty the battery.
// Neither enumerate() nor advance is called first, so reading the model must itself bring model
// time up to the clock.
TEST_F(ControlTest, ModelTimeFollowsTheClockAndTheTimeScale)
{
    ASSERT_TRUE(run("ac off").ok);
    simulator.setTimeScale(60);
    clock.advance(std::chrono::minutes(30)); // 30 scenario hours: the battery is long empty
    EXPECT_EQ(report(33), 0u);
    // The empty battery turns the output off, and status shows it.
    EXPECT_NE(run("status").text.find("output: off"), std::string::npos);
}

// The simulated Wi-Fi: the `wifi` commands, the scenario's access points,
// and the simulated scanner's reading of what `wifi scan` answers.
namespace {

// Fixture for the simulated Wi-Fi. It asks for "wifi scan" through the control path and parses the
// answer with readSimulatedScan, as the service's scanner would.
class WifiControlTest : public ControlTest {
protected:
    // What the service's scanner makes of one scan now.
    struct Scan {
        std::string connected;
        Platform::WlanSamples samples;
        std::string error;
    };
    // The scan command itself must succeed; a simulated failure appears only when
    // readSimulatedScan throws. Its message is kept in error, and connected may already be filled
    // by then, as the scan-fails case shows.
    Scan scan()
    {
        const auto answer = run("wifi scan");
        EXPECT_TRUE(answer.ok) << answer.text;
        Scan result;
        try {
            readSimulatedScan(answer.text, result.connected, result.samples);
        } catch (const std::runtime_error& e) {
            result.error = e.what();
        }
        return result;
    }

};

} // namespace

// Signal maps to a 0 to 100 quality as twice (dBm + 100), clamped. So -50 gives 100, -75 gives 50
// and -60 gives 80, while -101 would give -2 and becomes 0.
TEST_F(WifiControlTest, CommandsChangeWhatAScanFinds)
{
    // BSSIDs may be written with colons or dashes and in either case; scans report them lowercase
    // with colons.
    ASSERT_TRUE(run("wifi add 00:1A:2B:3C:4D:5E -50 Ward 3 West").ok);
    ASSERT_TRUE(run("wifi add aa-bb-cc-00-00-01 -75").ok);
    ASSERT_TRUE(run("wifi add 02:00:00:00:00:09 -101 far away").ok);

    Scan s = scan();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.connected, "") << "present but not connected";
    EXPECT_EQ(s.samples,
              (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 100}, {"aa:bb:cc:00:00:01", 50}, {"02:00:00:00:00:09", 0}}));

    ASSERT_TRUE(run("wifi connect aa:bb:cc:00:00:01").ok);
    // Adding an existing BSSID again replaces its signal; the later scan still lists it once, now
    // at 80.
    ASSERT_TRUE(run("wifi add aa:bb:cc:00:00:01 -60").ok) << "again: a new signal";
    ASSERT_TRUE(run("wifi remove 02:00:00:00:00:09").ok);
    s = scan();
    EXPECT_EQ(s.connected, "aa:bb:cc:00:00:01");
    EXPECT_EQ(s.samples, (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 100}, {"aa:bb:cc:00:00:01", 80}}));
    EXPECT_NE(run("status").text.find("aa:bb:cc:00:00:01 -60 dBm (connected)"), std::string::npos);

    // scan-fails keeps the association but empties the list. "wifi down" clears both.
    ASSERT_TRUE(run("wifi scan-fails").ok);
    s = scan();
    EXPECT_EQ(s.error, "WifiScan: Scan failed, check adapter is enabled");
    EXPECT_EQ(s.connected, "aa:bb:cc:00:00:01") << "the association is known before the scan";
    EXPECT_TRUE(s.samples.empty());

    ASSERT_TRUE(run("wifi scan-fails off").ok);
    ASSERT_TRUE(run("wifi down").ok);
    s = scan();
    EXPECT_EQ(s.error, "WifiScan: Default wireless adapter disabled");
    EXPECT_EQ(s.connected, "");
    EXPECT_TRUE(s.samples.empty());

    ASSERT_TRUE(run("wifi up").ok);
    // Removing the access point that is connected also ends the connection.
    ASSERT_TRUE(run("wifi remove aa:bb:cc:00:00:01").ok);
    s = scan();
    EXPECT_EQ(s.connected, "") << "out of reach: no longer connected";
    EXPECT_EQ(s.samples.size(), 1u);
}

// Every refusal must both clear ok and name the reason. A signal of 10 dBm is refused like a word
// that is not a number.
TEST_F(WifiControlTest, BadCommandsAreRefusedWithTheReason)
{
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"wifi", "usage: wifi"},
        {"wifi add 00:1a:2b:3c:4d -50", "is not a BSSID"},
        {"wifi add 00:1a:2b:3c:4d:zz -50", "is not a BSSID"},
        {"wifi add 00:1a:2b:3c:4d:5e loud", "not a whole number of dBm"},
        {"wifi add 00:1a:2b:3c:4d:5e 10", "not a whole number of dBm"},
        {"wifi remove 00:1a:2b:3c:4d:5e", "no access point 00:1a:2b:3c:4d:5e"},
        {"wifi connect 00:1a:2b:3c:4d:5e", "no access point"},
        {"wifi scan-fails maybe", "usage: wifi scan-fails"},
        {"wifi down now", "usage: wifi down|up"},
        {"wifi fly", "unknown wifi command 'fly'"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.line);
        EXPECT_FALSE(result.ok) << c.line;
        EXPECT_NE(result.text.find(c.reason), std::string::npos) << c.line << ": " << result.text;
    }
}

// Scenario access points are present from the start and may be marked connected: -55 gives 90 and
// -80 gives 40. Timeline commands are checked while parsing, so a bare "wifi" step fails with the
// control command's usage text.
TEST_F(WifiControlTest, ScenarioAccessPoints)
{
    const auto scenario = parseScenario(R"({"devices": [], "accessPoints": [
        {"bssid": "00:1a:2b:3c:4d:5e", "ssid": "Ward 3 West", "signal": -55, "connected": true},
        {"bssid": "00:1a:2b:3c:4d:60", "signal": -80}],
        "timeline": [{"at": 10, "command": "wifi down"}]})");
    applyScenario(simulator, scenario);
    const Scan s = scan();
    EXPECT_EQ(s.connected, "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(s.samples, (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 90}, {"00:1a:2b:3c:4d:60", 40}}));

    const struct {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"devices": [], "accessPoints": {}})", "accessPoints: must be an array"},
        {R"({"devices": [], "accessPoints": [{"signal": -50}]})", "accessPoints[0]: 'bssid' is missing"},
        {R"({"devices": [], "accessPoints": [{"bssid": "0:1:2:3:4:5", "signal": -50}]})", "accessPoints[0].bssid"},
        {R"({"devices": [], "accessPoints": [{"bssid": "00:1a:2b:3c:4d:5e", "signal": -50.5}]})", ".signal"},
        {R"({"devices": [], "accessPoints": [{"bssid": "00:1a:2b:3c:4d:5e"}]})", "'signal' is missing"},
        {R"({"devices": [], "accessPoints": [{"bssid": "00:1a:2b:3c:4d:5e", "signal": -5, "up": 1}]})", "unknown key 'up'"},
        {R"({"devices": [], "timeline": [{"at": 1, "command": "wifi"}]})", "usage: wifi"},
    };
    for (const auto& c : bad) {
        try {
            parseScenario(c.json);
            ADD_FAILURE() << c.json;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// An empty or unrelated answer, a bss line without a signal, a malformed BSSID, a connected line
// without a BSSID, or an unknown line keyword all fail the whole listing with one fixed message.
TEST(SimulatedScanAnswer, UnreadableAnswersFailTheListing)
{
    const char* answers[] = {"", "hello\n", "scan done\nbss 00:1a:2b:3c:4d:5e\n", "scan done\nbss 00:1a:2b:3c:4d -50\n",
                             "scan done\nconnected nobody\n", "scan done\nrumour 00:1a:2b:3c:4d:5e -50\n"};
    for (const char* answer : answers) {
        std::string connected;
        Platform::WlanSamples samples;
        try {
            readSimulatedScan(answer, connected, samples);
            ADD_FAILURE() << answer;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to get lsit of access points") << answer;
        }
    }
    // A repeated BSSID keeps its first entry.
    std::string connected;
    Platform::WlanSamples samples;
    readSimulatedScan("scan done\nbss 00:1a:2b:3c:4d:5e -75\nbss 00:1a:2b:3c:4d:5e -40\n", connected, samples);
    // -75 dBm gives 50, so the later -40 entry for the same BSSID was ignored.
    EXPECT_EQ(samples, (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 50}}));
}

// Options must come before the command, and a --socket after the first command word stays in the
// words. A later --socket replaces an earlier one. A missing or empty socket, a missing command or
// an unknown option fails with exit code 2 and a message prefixed "cartivo-sim ctl: ".
TEST(ControlLineTest, TheSocketComesBeforeTheCommand)
{
    using Words = std::vector<std::string>;
    struct Case {
        Words args;
        std::optional<std::string> socket;
        Words words;
    };
    const Case cases[] = {
        {{"--socket", "/run/sim", "unplug", "power"}, "/run/sim", {"unplug", "power"}},
        {{"--socket", "a", "--socket", "b", "status"}, "b", {"status"}},
        {{"--socket", "a", "set", "power", "--socket", "x"}, "a", {"set", "power", "--socket", "x"}},
        {{"status", "--socket", "a"}, std::nullopt, {}},
        {{"--socket", "a"}, std::nullopt, {}},
        {{"--socket", "", "status"}, std::nullopt, {}},
        {{"--socket"}, std::nullopt, {}},
        {{}, std::nullopt, {}},
        {{"--socket=/run/sim", "status"}, "/run/sim", {"status"}},
        {{"--sock", "a", "status"}, "a", {"status"}}, // getopt_long takes a prefix
        {{"--sockets", "a", "status"}, std::nullopt, {}},
        {{"--verbose", "--socket", "a", "status"}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        const auto read = readControlLine(c.args, out, err);
        // Success and failure are told apart only by whether line is set. On failure, just
        // exitCode and err are checked.
        ASSERT_EQ(read.line.has_value(), c.socket.has_value()) << ::testing::PrintToString(c.args);
        if (read.line) {
            EXPECT_EQ(read.line->socket, *c.socket);
            EXPECT_EQ(read.line->words, c.words);
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_EQ(read.exitCode, 2) << ::testing::PrintToString(c.args);
            EXPECT_NE(err.str().find("cartivo-sim ctl: "), std::string::npos) << err.str();
        }
    }
}
