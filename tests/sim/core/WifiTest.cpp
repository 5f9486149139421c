// The simulated Wi-Fi: the `wifi` commands, the scenario's access points,
// and the simulated scanner's reading of what `wifi scan` answers.
#include "platform/clock/FakeClock.h"
#include "sim/bus/SimWlanScanner.h"
#include "sim/core/Scenario.h"
#include "sim/core/Simulator.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cartivo;
using namespace Cartivo::Sim;

namespace {

class WifiTest : public ::testing::Test {
protected:
    ControlResult run(const std::string& line)
    {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        return simulator.control(words);
    }

    // What the service's scanner makes of one scan now.
    struct Scan {
        // Holds the BSSID the scanner reports as associated; the tests expect it empty when there
        // is none.
        std::string connected;
        Platform::WlanSamples samples;
        // Holds the runtime_error message from reading the answer, or stays empty when reading
        // succeeded.
        std::string error;
    };
    Scan scan()
    {
        // The command itself must succeed even when the scan fails; the failure arrives only when
        // readSimulatedScan throws.
        const auto answer = run("wifi scan");
        EXPECT_TRUE(answer.ok) << answer.text;
        Scan result;
        try {
            // The outputs are filled through references, so what was read before a throw is kept;
            // the scan-fails check relies on connected already being set.
            readSimulatedScan(answer.text, result.connected, result.samples);
        } catch (const std::runtime_error& e) {
            result.error = e.what();
        }
        return result;
    }

    Platform::FakeClock clock;
    // The clock is declared before the simulator, so it exists when the simulator is built with
    // it.
    Simulator simulator{clock};
};

} // namespace

// The expected qualities fit 2 × (dBm + 100) kept within 0 to 100: -50 gives 100, -75 gives 50,
// -60 gives 80, and -101 gives 0.
TEST_F(WifiTest, CommandsChangeWhatAScanFinds)
{
    // BSSIDs come back lower-case, and the dash form on the next line comes back with colons.
    ASSERT_TRUE(run("wifi add 00:1A:2B:3C:4D:5E -50 Ward 3 West").ok);
    ASSERT_TRUE(run("wifi add aa-bb-cc-00-00-01 -75").ok);
    ASSERT_TRUE(run("wifi add 02:00:00:00:00:09 -101 far away").ok);

    Scan s = scan();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.connected, "") << "present but not connected";
    EXPECT_EQ(s.samples,
              (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 100}, {"aa:bb:cc:00:00:01", 50}, {"02:00:00:00:00:09", 0}}));

    ASSERT_TRUE(run("wifi connect aa:bb:cc:00:00:01").ok);
    // Adding a present BSSID again replaces its signal and keeps the association: the next scan
    // shows 80 and still connected.
    ASSERT_TRUE(run("wifi add aa:bb:cc:00:00:01 -60").ok) << "again: a new signal";
    ASSERT_TRUE(run("wifi remove 02:00:00:00:00:09").ok);
    s = scan();
    EXPECT_EQ(s.connected, "aa:bb:cc:00:00:01");
    EXPECT_EQ(s.samples, (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 100}, {"aa:bb:cc:00:00:01", 80}}));
    EXPECT_NE(run("status").text.find("aa:bb:cc:00:00:01 -60 dBm (connected)"), std::string::npos);

    ASSERT_TRUE(run("wifi scan-fails").ok);
    s = scan();
    EXPECT_EQ(s.error, "WifiScan: Scan failed, check adapter is enabled");
    EXPECT_EQ(s.connected, "aa:bb:cc:00:00:01") << "the association is known before the scan";
    EXPECT_TRUE(s.samples.empty());

    ASSERT_TRUE(run("wifi scan-fails off").ok);
    ASSERT_TRUE(run("wifi down").ok);
    s = scan();
    // With the adapter down the scan fails and no association is reported.
    EXPECT_EQ(s.error, "WifiScan: Default wireless adapter disabled");
    EXPECT_EQ(s.connected, "");
    EXPECT_TRUE(s.samples.empty());

    ASSERT_TRUE(run("wifi up").ok);
    // Removing the associated access point also drops the association.
    ASSERT_TRUE(run("wifi remove aa:bb:cc:00:00:01").ok);
    s = scan();
    EXPECT_EQ(s.connected, "") << "out of reach: no longer connected";
    EXPECT_EQ(s.samples.size(), 1u);
}

TEST_F(WifiTest, BadCommandsAreRefusedWithTheReason)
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
        // Each case must be refused, and its reason only has to appear somewhere in the text.
        const auto result = run(c.line);
        EXPECT_FALSE(result.ok) << c.line;
        EXPECT_NE(result.text.find(c.reason), std::string::npos) << c.line << ": " << result.text;
    }
}

TEST_F(WifiTest, ScenarioAccessPoints)
{
    // A "connected": true entry sets the association, and timeline commands are checked when the
    // scenario is parsed, as the last bad case shows.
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
            // Every entry must throw ScenarioError; returning normally means bad input was
            // accepted.
            parseScenario(c.json);
            ADD_FAILURE() << c.json;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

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
            // Each unreadable answer throws a runtime_error whose message is compared exactly.
            EXPECT_STREQ(e.what(), "Failed to get lsit of access points") << answer;
        }
    }
    // A repeated BSSID keeps its first entry.
    std::string connected;
    Platform::WlanSamples samples;
    // The first entry's -75 gives 50, and the later -40, which would give 100, is ignored.
    readSimulatedScan("scan done\nbss 00:1a:2b:3c:4d:5e -75\nbss 00:1a:2b:3c:4d:5e -40\n", connected, samples);
    EXPECT_EQ(samples, (Platform::WlanSamples{{"00:1a:2b:3c:4d:5e", 50}}));
}
