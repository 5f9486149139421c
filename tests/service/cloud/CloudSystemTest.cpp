// The cloud with the whole service: `CartivoService run` on the simulated
// cart, reporting to `cartivo-cloud` on 127.0.0.1 through a throw-away CA,
// and cartivo-status reading what the pipe shows. Every process is stopped
// by its pid.

#include "service/pipe/PipeSystem.h"
#include "service/cloud/CloudDouble.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <iostream>
#include <sstream>
#include <sys/wait.h>


namespace Cartivo::Test {
namespace {

constexpr const char* ApiKey = "system-test-key";

class CloudSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_system.available())
            GTEST_SKIP() << m_system.unavailableReason();
        m_cloud = std::make_unique<CloudDouble>(
            m_system.root(),
            R"({"config": {"message": {"cart_name": "Ward 5 Cart", "organization_name": "Example General",
                                        "power_message_interval": 3600, "config_poll_interval": 3600}},
                "pins": {"message": {"pins": [1234, 2345, 7654321]}}})",
            ApiKey);
        ASSERT_TRUE(m_cloud->started()) << m_cloud->output();
        m_tool = m_system.root().install(binaryDir() / "bin" / "cartivo-status",
                                         "opt/norvane/cartivo/bin/cartivo-status");
    }

    std::filesystem::path requestLog() const { return m_cloud->requestLog(); }
    std::vector<Poco::JSON::Object::Ptr> requestsTo(const std::string& endpoint) const
    {
        return m_cloud->requestsTo(endpoint);
    }

    Poco::JSON::Object::Ptr status() const
    {
        const RunResult result = runProgram(m_tool, {"--json"}, m_system.environment());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return Poco::JSON::Parser().parse(result.output).extract<Poco::JSON::Object::Ptr>();
    }

    int cloudControl(const std::string& json) const { return m_cloud->control(json); }

    // A simulator control command, as a person at the cart.
    std::string sim(const std::vector<std::string>& command) const
    {
        std::vector<std::string> args{"ctl", "--socket", (m_system.root() / "run/sim.sock").string()};
        args.insert(args.end(), command.begin(), command.end());
        const RunResult result = runProgram(binaryDir() / "bin" / "cartivo-sim", args);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    PipeSystem m_system;
    std::unique_ptr<CloudDouble> m_cloud;
    std::filesystem::path m_tool;
};

TEST_F(CloudSystemTest, ReportsToTheCloudAndShowsTheOutcome)
{
    const ScopedEnv trust("SSL_CERT_FILE", (m_system.root() / "pki/ca.pem").string());
    ASSERT_TRUE(m_system.start()) << m_system.log();

    // The configuration at start, the first power message at once.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("config").empty() && !requestsTo("power").empty(); }))
        << m_system.log();
    const auto config = requestsTo("config").front()->getObject("message");
    ASSERT_TRUE(config) << "the double could not decode the request";
    EXPECT_EQ(config->getValue<std::string>("api_key"), "<set>");
    EXPECT_FALSE(config->getValue<std::string>("machine_name").empty());
    EXPECT_FALSE(config->getValue<std::string>("cartivo_client_id").empty());
    EXPECT_EQ(requestsTo("power").front()->getObject("headers")->getValue<std::string>("Content-Type"),
              "application/octet-stream");
    EXPECT_EQ(m_system.log().find(ApiKey), std::string::npos) << "the key reached the log";
    EXPECT_EQ(readFile(requestLog()).find(ApiKey), std::string::npos) << "the key reached the double's log";

    // What the cloud sent, and how the exchanges went, reach a pipe client.
    ASSERT_TRUE(waitUntil([&] {
        return status()->getObject("Configuration")->getValue<std::string>("CartName") == "Ward 5 Cart";
    })) << m_system.log();
    const auto all = status();
    EXPECT_EQ(all->getObject("Configuration")->getValue<std::string>("Organization"), "Example General");
    const auto network = all->getObject("NetworkStatus");
    EXPECT_EQ(network->getValue<int>("NetworkEnabled"), 1);
    EXPECT_EQ(network->getValue<int>("NetworkStatusConfig"), 1);
    EXPECT_GT(network->getValue<std::int64_t>("NetworkStatusConfigTimestamp"), 0);

    // Code 132 sends a power message at once; the double's answer changed
    // while it runs.
    ASSERT_EQ(cloudControl(R"({"power": {"status": 404, "reason": "Not Found"}})"), 0);
    std::size_t mark = m_system.logSize();
    const std::size_t before = requestsTo("power").size();
    ASSERT_TRUE(m_system.control(132));
    EXPECT_TRUE(waitUntil([&] { return requestsTo("power").size() > before; })) << m_system.log();
    EXPECT_TRUE(m_system.waitForLog("Failed to send power data (Code: 404 Not Found)", mark))
        << m_system.log().substr(mark);

    // A cloud that is gone is a failed exchange; the service goes on.
    m_cloud->stop();
    mark = m_system.logSize();
    ASSERT_TRUE(m_system.control(132));
    EXPECT_TRUE(m_system.waitForLog("Failed to send power data: ", mark)) << m_system.log().substr(mark);
    ASSERT_TRUE(m_system.control(130));
    EXPECT_TRUE(m_system.waitForLog("Finished processing control code 130", mark));
}

TEST_F(CloudSystemTest, DrawerEventsGoUpAndPinsComeDown)
{
    const ScopedEnv trust("SSL_CERT_FILE", (m_system.root() / "pki/ca.pem").string());
    ASSERT_TRUE(m_system.start()) << m_system.log();

    // The PIN cycle runs at once: the double's list reaches the drawer controller.
    ASSERT_TRUE(m_system.waitForLog("Received 3 pins")) << m_system.log();
    EXPECT_TRUE(waitUntil([&] { return sim({"status"}).find("PINs: 3 of") != std::string::npos; }))
        << sim({"status"});
    EXPECT_EQ(requestsTo("pins").front()->getValue<std::string>("method"), "GET");

    // A PIN typed on the keypad, then a drawer opened: two drawer events, in order.
    sim({"keypad", "drawer", "7654321"});
    sim({"open", "drawer", "2", "3"});
    ASSERT_TRUE(waitUntil([&] { return requestsTo("drawer_event").size() >= 2; })) << m_system.log();
    const auto events = requestsTo("drawer_event");
    const auto keypad = events[0]->getObject("message");
    const auto opened = events[1]->getObject("message");
    ASSERT_TRUE(keypad && opened);
    EXPECT_EQ(keypad->getValue<int>("event_code"), 3102);
    EXPECT_EQ(keypad->getValue<std::string>("pin"), "7654321");
    EXPECT_EQ(opened->getValue<int>("event_code"), 3105);
    EXPECT_EQ(opened->getValue<int>("row_number"), 2);
    EXPECT_EQ(opened->getValue<int>("drawer_number"), 3);
    EXPECT_EQ(opened->getValue<int>("drawer_type"), 3003);
    EXPECT_EQ(m_system.log().find("7654321"), std::string::npos) << "a PIN reached the service log";
}

// The Wi-Fi cycle on the simulated cart's access points. The cloud sets the
// shortest Wi-Fi interval (30 s), so the test sees two scans.
TEST_F(CloudSystemTest, WifiSamplesOfTheSimulatedAccessPoints)
{
    const ScopedEnv trust("SSL_CERT_FILE", (m_system.root() / "pki/ca.pem").string());
    ASSERT_EQ(cloudControl(R"({"config": {"message": {"cart_name": "Ward 5 Cart", "wifi_scan_interval": 30,
                                                      "power_message_interval": 3600, "config_poll_interval": 3600}}})"),
              0);
    const auto scenario = m_system.root() / "wifi-cart.json";
    writeFile(scenario, R"({"timeScale": 1,
        "devices": [{"slot": "power", "model": "qd32", "values": {"ac": true, "charge": 90, "cartId": "CART-0042"}}],
        "accessPoints": [
            {"bssid": "00:1a:2b:3c:4d:5e", "ssid": "Ward 5", "signal": -55, "connected": true},
            {"bssid": "00:1a:2b:3c:4d:61", "ssid": "Ward 5", "signal": -75},
            {"bssid": "f2:00:00:00:00:07", "ssid": "Visitors", "signal": -90}]})");
    ASSERT_TRUE(m_system.start(scenario)) << m_system.log();

    // The first scan runs at once.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("wifi_samples").empty(); })) << m_system.log();
    const auto first = requestsTo("wifi_samples").front();
    EXPECT_EQ(first->getValue<std::string>("method"), "POST");
    const auto message = first->getObject("message");
    ASSERT_TRUE(message) << "the double could not decode the request";
    EXPECT_EQ(message->getValue<std::string>("api_key"), "<set>");
    EXPECT_EQ(message->getValue<std::string>("connected_mac_addr"), "00:1a:2b:3c:4d:5e");
    const auto samples = message->getObject("samples");
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 3u);
    EXPECT_EQ(samples->getValue<int>("00:1a:2b:3c:4d:5e"), 90);
    EXPECT_EQ(samples->getValue<int>("00:1a:2b:3c:4d:61"), 50);
    EXPECT_EQ(samples->getValue<int>("f2:00:00:00:00:07"), 20);
    EXPECT_TRUE(waitUntil([&] {
        return status()->getObject("NetworkStatus")->getValue<int>("NetworkStatusWifiSamples") == 1;
    })) << m_system.log();

    // The adapter disabled: a warning, and the next message carries no samples.
    sim({"wifi", "down"});
    const std::size_t mark = m_system.logSize();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("wifi_samples").size() >= 2; }, std::chrono::seconds(45)))
        << m_system.log().substr(mark);
    EXPECT_NE(m_system.log().find("An error occurred while reading wifi samples: "
                                  "WifiScan: Default wireless adapter disabled",
                                  mark),
              std::string::npos)
        << m_system.log().substr(mark);
    const auto second = requestsTo("wifi_samples")[1]->getObject("message");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has("connected_mac_addr"));
    EXPECT_TRUE(!second->has("samples") || second->getObject("samples")->size() == 0);
    EXPECT_EQ(second->getValue<std::string>("api_key"), "<set>");
}

// A drawer event as the test made it happen: the PIN makes each one unique.
struct ExpectedEvent {
    int eventCode;
    int row;
    int drawer;
    std::string pin;
    bool operator==(const ExpectedEvent&) const = default;
};

// Seven keypad digits (1-7: the unit keeps no trailing 0), unique for n.
std::string pinOf(char first, int n)
{
    std::string digits;
    for (int i = 0; i < 6; ++i, n /= 7)
        digits.insert(digits.begin(), static_cast<char>('1' + n % 7));
    return first + digits;
}

// The outbox with the whole service: the cloud gone while 500 drawer events
// happen on the simulated keypad and drawers, the service killed with
// SIGKILL half-way and again while it sends, the cloud back: every event
// arrives, in order; only an event whose answer was lost comes twice.
TEST_F(CloudSystemTest, DrawerEventsSurviveAnOutageAndKills)
{
    const ScopedEnv trust("SSL_CERT_FILE", (m_system.root() / "pki/ca.pem").string());
    const auto scenario = m_system.root() / "outbox-cart.json";
    writeFile(scenario, R"({"timeScale": 1, "devices": [
        {"slot": "power", "model": "qd32", "values": {"ac": true, "charge": 90, "cartId": "CART-0500"}},
        {"slot": "drawer", "model": "qd33", "values": {"config": "33333"}}]})");
    ASSERT_TRUE(m_system.start(scenario)) << m_system.log();
    ASSERT_TRUE(m_system.waitForLog("Received 3 pins")) << m_system.log();
    m_cloud->stop();

    constexpr int Cycles = 125; // four events each
    std::string pins;
    for (int i = 0; i < Cycles; ++i)
        pins += (i ? ";" : "") + pinOf('2', i);
    sim({"set", "drawer", "pins", pins});

    const auto waiting = [&] {
        try {
            return status()->getObject("NetworkStatus")->getValue<int>("NetworkEventsWaiting");
        } catch (const Poco::Exception&) {
            return -1; // not shown yet
        }
    };
    std::vector<ExpectedEvent> expected;
    const auto cycles = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string pin = pinOf('2', i);
            const std::string row = std::to_string(i % 15 / 3 + 1);
            const std::string position = std::to_string(i % 3 + 1);
            sim({"keypad", "drawer", pin});
            sim({"open", "drawer", row, position});
            sim({"close", "drawer", row, position});
            sim({"keypad", "drawer", pinOf('3', i)}); // not on the list
            expected.push_back({3102, 0, 0, pin});
            expected.push_back({3105, i % 15 / 3 + 1, i % 3 + 1, pin});
            expected.push_back({3106, i % 15 / 3 + 1, i % 3 + 1, ""}); // a closing carries no PIN
            expected.push_back({3108, 0, 0, pinOf('3', i)});
        }
    };

    // Half of them, all taken, then a crash: they wait on the disk.
    cycles(0, Cycles / 2);
    const int half = static_cast<int>(expected.size());
    ASSERT_TRUE(waitUntil([&] { return waiting() == half; }, std::chrono::seconds(60))) << waiting();
    ASSERT_TRUE(WIFSIGNALED(m_system.killService()));
    ASSERT_TRUE(m_system.restartService()) << m_system.log();
    EXPECT_TRUE(m_system.waitForLog("Outbox: " + std::to_string(half) + " events wait to be sent"))
        << m_system.log();
    cycles(Cycles / 2, Cycles);
    ASSERT_EQ(expected.size(), 500u);
    ASSERT_TRUE(waitUntil([&] { return waiting() == 500; }, std::chrono::seconds(60))) << waiting();
    EXPECT_TRUE(requestsTo("drawer_event").empty());

    // The cloud is back; a crash while the events go up.
    ASSERT_TRUE(m_cloud->restart()) << m_cloud->output();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("drawer_event").size() >= 150; }, std::chrono::seconds(90)))
        << m_system.log();
    ASSERT_TRUE(WIFSIGNALED(m_system.killService()));
    ASSERT_TRUE(m_system.restartService()) << m_system.log();
    ASSERT_TRUE(waitUntil([&] { return waiting() == 0; }, std::chrono::seconds(120))) << waiting();

    // In order, none missing; anything more is an event sent again.
    const auto received = requestsTo("drawer_event");
    std::size_t matched = 0, again = 0, flagged = 0;
    std::string firstAgain;
    for (const auto& request : received) {
        const auto message = request->getObject("message");
        ASSERT_TRUE(message) << request->getValue<std::string>("error");
        EXPECT_EQ(message->getValue<std::string>("api_key"), "<set>");
        flagged += request->optValue<bool>("duplicate", false) ? 1 : 0;
        const ExpectedEvent got{message->optValue<int>("event_code", 0), message->optValue<int>("row_number", 0),
                                message->optValue<int>("drawer_number", 0), message->optValue<std::string>("pin", "")};
        if (matched < expected.size() && got == expected[matched])
            ++matched;
        else {
            if (again++ == 0) {
                std::ostringstream text;
                message->stringify(text);
                firstAgain = text.str();
            }
        }
    }
    EXPECT_EQ(matched, expected.size()) << "first missing: #" << matched << "; first received more than once or unexpected: " << firstAgain;
    // At most the one in flight at the kill while sending.
    EXPECT_LE(again, 1u);
    EXPECT_GE(flagged, again) << "the double marks every event it got before";
    std::cout << "drawer events: " << expected.size() << " made, " << received.size() << " received, " << again
              << " sent again, " << flagged << " marked duplicate by the double" << std::endl;
    EXPECT_EQ(m_system.log().find(pinOf('2', 7)), std::string::npos) << "a PIN reached the service log";
}

} // namespace
} // namespace Cartivo::Test
