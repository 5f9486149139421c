// The cloud exchanges end to end against the cloud double on 127.0.0.1 with
// a throw-away CA: what reaches the double, what comes back into the
// providers, and how failures are logged and recorded.

#include "common/settings/ConfigOrigin.h"
#include "common/settings/NetworkSettings.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"
#include "platform/clock/FakeClock.h"
#include "platform/paths/Paths.h"
#include "service/cloud/CloudService.h"
#include "service/components/AdapterFactory.h"
#include "service/components/ServiceContext.h"
#include "support/ChildProcess.h"
#include "support/ProgramLog.h"
#include "support/ProgramRoot.h"
#include "support/TempRoot.h"
#include "tools/cloud/CloudDouble.h"
#include "tools/testca/TestCa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace Cartivo::Cloud {
namespace {

// Registered at namespace scope, so the in-memory program root exists before any test in this file
// runs.
const auto& programRoot = Cartivo::Test::addProgramRoot(Cartivo::Test::ProgramRegistry::InMemory);

// A distinctive value, so tests can search logs, the double's request log and the outbox file for
// it and expect no match.
constexpr const char* ApiKey = "secret-api-key-7";

// Whole seconds since the epoch of the fake clock, the unit the network-status timestamps are
// compared in below.
std::int64_t seconds(const Platform::FakeClock& clock)
{
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

// Any nonzero value counts as true.
bool flag(int index)
{
    return networkStatusProvider().parameter(index).value().asInt32() != 0;
}

std::int64_t stamp(int index)
{
    return networkStatusProvider().parameter(index).value().asTime();
}

// A cloud double with its own CA, trusted through SSL_CERT_FILE, and the
// service's cloud side pointed at it.
class CloudExchange : public ::testing::Test {
protected:
    // Members are built in declaration order: the folder, then the PKI generated inside it, then
    // SSL_CERT_FILE pointing at that CA, then the clock, and only then the service, which uses the
    // clock. Tests use default timeouts; HungCloud passes short ones.
    explicit CloudExchange(HttpsTimeouts timeouts = {})
        : m_pki(TestCa::generatePki(m_folder.path()))
        , m_trust("SSL_CERT_FILE", m_pki.caCertificate.string())
        , m_cloud(CloudProviders{networkStatusProvider(), configurationProvider(), cartConfigurationProvider(),
                                 powerProvider()},
                  m_clock, timeouts)
    {
        // Each test's queued events live in its own temporary folder, so one test's outbox never
        // carries into the next.
        m_cloud.setOutboxFolder(outboxFolder());
    }

    std::filesystem::path outboxFolder() const { return m_folder.path() / "state"; }

    void SetUp() override
    {
        m_double = std::make_unique<CloudDouble::CloudDouble>(
            CloudDouble::Options{m_pki.serverCertificate, m_pki.serverKey, 0, std::nullopt});
        // The address is read back from the double rather than fixed, so it matches wherever the
        // double listens.
        configParameter(ConfigIndex::ServerAddress).setString(m_double->serverAddress());
        configParameter(ConfigIndex::ApiKey).setString(ApiKey);
        InitNetworkStatus(networkStatusProvider());
        // TLS is set up before the adapter is made, with trust taken from the SSL_CERT_FILE set in
        // the constructor.
        m_cloud.InitializeTls(true);
        m_adapter = m_cloud.makeAdapter();
    }

    void TearDown() override
    {
        // Tears down in the reverse order of SetUp: the adapter first, then TLS, and the double
        // last.
        m_adapter.reset();
        m_cloud.ShutdownTls();
        m_cloud.ReleaseTlsContext();
        m_double.reset();
    }

    std::vector<CloudDouble::Recorded> requestsTo(const std::string& endpoint) const
    {
        std::vector<CloudDouble::Recorded> found;
        for (auto& request : m_double->requests())
            if (request.endpoint == endpoint)
                found.push_back(request);
        return found;
    }

    // The one request the endpoint got, decoded as the message it must be.
    template <typename Message>
    Message onlyRequest(const std::string& endpoint, const std::string& method) const
    {
        const auto requests = requestsTo(endpoint);
        Message message;
        EXPECT_EQ(requests.size(), 1u) << endpoint;
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].method, method);
            EXPECT_TRUE(message.ParseFromString(requests[0].body)) << requests[0].jsonLine;
        }
        return message;
    }

    Cartivo::Test::TempFolder m_folder{"cartivo-cloud"};
    TestCa::PkiFiles m_pki;
    Cartivo::Test::ScopedEnv m_trust;
    Platform::FakeClock m_clock;
    CloudService m_cloud;
    std::unique_ptr<CloudDouble::CloudDouble> m_double;
    std::unique_ptr<StateHTTPSAdapter> m_adapter;
};

TEST_F(CloudExchange, ConfigurationExchangeFillsConfiguration)
{
    m_double->setAnswers(R"({"config": {"message": {"cart_name": "Ward 3 Cart", "organization_name": "St. Mary",
                             "power_message_interval": 45}}})");
    cartConfigurationProvider().parameter(CartConfigurationIndex::MachineName).setString("CART7");
    cartConfigurationProvider().parameter(CartConfigurationIndex::ComputerSid).setString("S-1-5-21-1-2-3");
    const Cartivo::Test::LogCapture log;
    // Moves the clock off its start, so the config timestamp checked below is a known nonzero
    // value.
    m_clock.advance(std::chrono::seconds(10));

    // A cart-configuration update is what triggers the configuration exchange, and the answer
    // fills the configuration provider.
    m_adapter->stateUpdated(cartConfigurationProvider());

    const auto sent = onlyRequest<Cart::ConfigurationRequest>("config", "POST");
    EXPECT_EQ(sent.api_key(), ApiKey);
    EXPECT_EQ(sent.machine_name(), "CART7");
    EXPECT_EQ(sent.cartivo_client_id(), "S-1-5-21-1-2-3");
    // The double's log shows that a key came, never the key.
    const auto requests = requestsTo("config");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].jsonLine.find(R"("api_key":"<set>")"), std::string::npos) << requests[0].jsonLine;
    EXPECT_EQ(requests[0].jsonLine.find(ApiKey), std::string::npos);

    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), "Ward 3 Cart");
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::Organization).value().text(), "St. Mary");
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::PowerMessageInterval).value().asInt32(), 45);
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusConfig));
    EXPECT_EQ(stamp(NetworkStatusIndex::NetworkStatusConfigTimestamp), seconds(m_clock));
    EXPECT_NE(log.text().find("Sending configuration request using endpoint: https://" + m_double->serverAddress()
                              + "/cart/config"),
              std::string::npos);
    EXPECT_EQ(log.text().find(ApiKey), std::string::npos);
}

TEST_F(CloudExchange, UnreadableConfigurationAnswerChangesNothing)
{
    // Each pass resets the name, flag and timestamp, then checks that the unparseable answer left
    // all three as they were. A parse failure is logged but not recorded as a failed exchange.
    for (const char* body : {"garbage", "truncated"}) {
        SCOPED_TRACE(body);
        configurationProvider().parameter(ConfigurationIndex::CartName).setString("Before");
        networkStatusProvider().parameter(NetworkStatusIndex::NetworkStatusConfig).setBool(true);
        networkStatusProvider().parameter(NetworkStatusIndex::NetworkStatusConfigTimestamp).setTime(5);
        m_double->setAnswers(std::string(R"({"config": {"body": ")") + body
                             + R"(", "message": {"cart_name": "After", "organization_name": "Org"}}})");
        const Cartivo::Test::LogCapture log;
        m_adapter->stateUpdated(cartConfigurationProvider());
        EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), "Before");
        EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusConfig));
        EXPECT_EQ(stamp(NetworkStatusIndex::NetworkStatusConfigTimestamp), 5);
        EXPECT_NE(log.text().find("Failed to parse configuration response"), std::string::npos);
    }
}

TEST_F(CloudExchange, PowerMessageAnsweredNotFound)
{
    m_double->setAnswers(R"({"power": {"status": 404, "reason": "Not Found"}})");
    m_clock.advance(std::chrono::seconds(30));
    const Cartivo::Test::LogCapture log;
    m_adapter->stateUpdated(powerProvider());
    EXPECT_NE(log.text().find("HTTPS request failed with code 404 (Not Found)"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Failed to send power data (Code: 404 Not Found)"), std::string::npos) << log.text();
    // A refused message clears the flag but still stamps the time of the attempt.
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusPower));
    EXPECT_EQ(stamp(NetworkStatusIndex::NetworkStatusPowerTimestamp), seconds(m_clock));

    m_double->setAnswers(R"({"power": {"status": 200}})");
    m_adapter->stateUpdated(powerProvider());
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusPower));
    ASSERT_EQ(requestsTo("power").size(), 2u);
    Cart::Power sent;
    // The second request is the one answered with 200; its body must decode and carry a timestamp.
    ASSERT_TRUE(sent.ParseFromString(requestsTo("power")[1].body));
    EXPECT_FALSE(sent.timestamp().empty());
}

TEST_F(CloudExchange, NetworkDisabledSendsOnlyOnSendNow)
{
    networkStatusProvider().parameter(NetworkStatusIndex::NetworkEnabled).setBool(false);
    // With the network disabled these three updates reach nothing; SendNow below is the only call
    // that gets through.
    m_adapter->stateUpdated(powerProvider());
    m_adapter->stateUpdated(cartConfigurationProvider());
    m_adapter->stateUpdated(configurationProvider()); // never sent by anyone
    EXPECT_TRUE(m_double->requests().empty());
    m_adapter->SendNow(powerProvider());
    EXPECT_EQ(requestsTo("power").size(), 1u);
    // NetworkEnabled was cleared by hand at the start, yet by the end it reads true again.
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkEnabled)); // the settings are there
}

TEST_F(CloudExchange, EmptyApiKeySendsNothing)
{
    configParameter(ConfigIndex::ApiKey).setString("");
    // Three seconds are added so the NetworkEnabled timestamp checked at the end differs from the
    // start.
    m_clock.advance(std::chrono::seconds(3));
    m_adapter->SendNow(powerProvider());
    m_adapter->SendBatteryHealth(90);
    std::vector<std::string> pins;
    // With no key, none of the three kinds of send reaches the double, and RequestPins reports
    // false instead of throwing.
    EXPECT_FALSE(m_adapter->RequestPins(pins));
    EXPECT_TRUE(m_double->requests().empty());
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkEnabled));
    EXPECT_EQ(stamp(NetworkStatusIndex::NetworkEnabledTimestamp), seconds(m_clock));
}

TEST_F(CloudExchange, BatteryHealth)
{
    powerProvider().parameter(PowerIndex::PowerModuleSerialNumber).setString("PM-9");
    m_adapter->SendBatteryHealth(87);
    // Battery health is queued and sent off the caller's thread, so the test waits for the queue
    // to empty before reading the double's log.
    ASSERT_TRUE(m_adapter->WaitUntilSent(std::chrono::seconds(20)));
    const auto sent = onlyRequest<Cart::BatteryHealth>("battery_health", "POST");
    EXPECT_EQ(sent.battery_health(), 87u);
    EXPECT_EQ(sent.power_module_serial_number(), "PM-9");
    EXPECT_EQ(sent.api_key(), ApiKey);
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusBatteryHealth));

    // The failure is recorded, never thrown; the result waits for a success.
    m_double->setAnswers(R"({"battery_health": {"status": 500, "reason": "Internal Server Error"}})");
    m_adapter->SendBatteryHealth(86);
    // The 500 answer is reported asynchronously, so the flag is polled. The event stays queued,
    // which gives one waiting event.
    EXPECT_TRUE(Cartivo::Test::waitUntil([] { return !flag(NetworkStatusIndex::NetworkStatusBatteryHealth); }));
    EXPECT_EQ(m_adapter->waitingEvents(), 1u);
    m_double->setAnswers(R"({"battery_health": {"status": 200, "reason": "OK"}})");
    // Once the double answers 200, the same queued event goes out, so the last request carries 86.
    ASSERT_TRUE(m_adapter->WaitUntilSent(std::chrono::seconds(20)));
    Cart::BatteryHealth last;
    ASSERT_TRUE(last.ParseFromString(requestsTo("battery_health").back().body));
    EXPECT_EQ(last.battery_health(), 86u);
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusBatteryHealth));
}

TEST_F(CloudExchange, PinRequest)
{
    m_double->setAnswers(R"({"pins": {"message": {"pins": [123, 4567, 0]}}})");
    std::vector<std::string> pins;
    ASSERT_TRUE(m_adapter->RequestPins(pins));
    // The numbers in the answer come back as decimal strings, 0 included.
    EXPECT_EQ(pins, (std::vector<std::string>{"123", "4567", "0"}));
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusPins));
    EXPECT_EQ((onlyRequest<Cart::PinRequest>("pins", "GET").api_key()), ApiKey);

    // An answer that does not parse is a failed exchange.
    m_double->setAnswers(R"({"pins": {"body": "garbage"}})");
    const Cartivo::Test::LogCapture log;
    EXPECT_FALSE(m_adapter->RequestPins(pins));
    // A failed parse clears the output vector, returns false and clears the flag.
    EXPECT_TRUE(pins.empty());
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusPins));
    EXPECT_NE(log.text().find("Failed to parse pin response from Cartivo Nimbus"), std::string::npos);

    // A failed exchange reaches the caller.
    m_double->setAnswers(R"({"pins": {"status": 503, "reason": "Service Unavailable", "body": "message"}})");
    // A status failure differs from a parse failure: it is thrown out of RequestPins, and the flag
    // is cleared as well.
    EXPECT_THROW(m_adapter->RequestPins(pins), HTTPSStatusException);
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusPins));
}

class FakeScanner final : public Platform::WlanScanner {
public:
    explicit FakeScanner(bool fail)
        : m_fail(fail)
    {
    }
    // One sample is written before the failure is thrown, so a failing scan still leaves partial
    // data: one sample and no connected MAC.
    void WifiScan(std::string& connectedMac, Platform::WlanSamples& samples) override
    {
        samples.clear();
        samples["00:1a:2b:3c:4d:5e"] = 70;
        if (m_fail)
            throw std::runtime_error("Failed to get lsit of access points");
        connectedMac = "00:1a:2b:3c:4d:5e";
        samples["00:1a:2b:3c:4d:5f"] = 40;
    }

private:
    bool m_fail;
};

TEST_F(CloudExchange, WifiSamplesSendWhatTheScanDelivered)
{
    // The same scan runs once succeeding and once failing, and each run must add exactly one
    // request. A failed scan still sends what it gathered and still counts as a successful
    // exchange.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        FakeScanner scanner(fail);
        const Cartivo::Test::LogCapture log;
        const std::size_t before = requestsTo("wifi_samples").size();
        m_adapter->SendWifiSamples(scanner);
        const auto requests = requestsTo("wifi_samples");
        ASSERT_EQ(requests.size(), before + 1);
        Cart::WifiSamples sent;
        ASSERT_TRUE(sent.ParseFromString(requests.back().body));
        EXPECT_EQ(sent.samples().at("00:1a:2b:3c:4d:5e"), 70u);
        EXPECT_EQ(sent.samples().size(), fail ? 1u : 2u);
        EXPECT_EQ(sent.connected_mac_addr(), fail ? "" : "00:1a:2b:3c:4d:5e");
        EXPECT_EQ(log.text().find("An error occurred while reading wifi samples: Failed to get lsit of access points")
                      != std::string::npos,
                  fail);
        EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusWifiSamples));
    }
    m_double->setAnswers(R"({"wifi_samples": {"status": 404, "reason": "Not Found"}})");
    FakeScanner scanner(false);
    // An HTTP error from the double, unlike a scan error, is thrown to the caller and clears the
    // flag.
    EXPECT_THROW(m_adapter->SendWifiSamples(scanner), HTTPSStatusException);
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusWifiSamples));
}

// Sets every field of the drawer event before it is queued; the event code 30 set here is expected
// to arrive as 3105.
void setDrawerEvent(int drawer, int eventCode)
{
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::DrawerType).setLong(1);
    event.parameter(DrawerEventIndex::EventCode).setLong(eventCode);
    event.parameter(DrawerEventIndex::DrawerNum).setLong(drawer);
    event.parameter(DrawerEventIndex::RowNumber).setLong(1);
    event.parameter(DrawerEventIndex::Pin).setString("1234");
}

// Decodes each recorded body as a drawer event and keeps the drawer numbers in the order the
// double logged them.
std::vector<std::uint32_t> sentDrawers(const std::vector<CloudDouble::Recorded>& requests)
{
    std::vector<std::uint32_t> drawers;
    for (const auto& request : requests) {
        Cart::DrawerEvent event;
        EXPECT_TRUE(event.ParseFromString(request.body));
        drawers.push_back(event.drawer_number());
    }
    return drawers;
}

TEST_F(CloudExchange, DrawerEventsAreSentInOrderOffTheCallersThread)
{
    // The answers are held back: queuing must not wait for them.
    m_double->setAnswers(R"({"drawer_event": {"delay_ms": 200}})");
    // Each answer is held back 200 ms, so three queued events would take at least 600 ms if
    // stateUpdated waited for them.
    for (int drawer = 1; drawer <= 3; ++drawer) {
        setDrawerEvent(drawer, 30);
        m_adapter->stateUpdated(drawerEventProvider());
    }
    // Values changed after queuing do not leak into queued events.
    setDrawerEvent(9, 1);
    ASSERT_TRUE(m_adapter->WaitUntilSent(std::chrono::seconds(20)));
    const auto requests = requestsTo("drawer_event");
    // Drawer 9, written after the third event was queued, is absent: each queued event carries the
    // values it had when it was queued.
    EXPECT_EQ(sentDrawers(requests), (std::vector<std::uint32_t>{1, 2, 3}));
    Cart::DrawerEvent first;
    ASSERT_TRUE(first.ParseFromString(requests[0].body));
    EXPECT_EQ(first.event_code(), 3105u);
    EXPECT_EQ(first.pin(), "1234");
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusDrawerEvent));
}

TEST_F(CloudExchange, FullOutboxDropsTheOldest)
{
    // The fixture's adapter uses the same outbox folder, so it is dropped before this limited one
    // is made.
    m_adapter.reset();
    m_double->setAnswers(R"({"drawer_event": {"status": 503, "reason": "Service Unavailable"}})");
    // The first limit, 2, caps how many events wait; six events against constant 503 answers leave
    // only the newest two.
    StateHTTPSAdapter adapter(m_cloud,
                              CloudProviders{networkStatusProvider(), configurationProvider(),
                                             cartConfigurationProvider(), powerProvider()},
                              m_clock, OutboxOptions{outboxFolder(), OutboxLimits{2, 1024 * 1024}});
    const Cartivo::Test::LogCapture log;
    for (int drawer = 1; drawer <= 6; ++drawer) {
        setDrawerEvent(drawer, 30);
        adapter.stateUpdated(drawerEventProvider());
    }
    // Two wait after six were queued: drawers 5 and 6. NetworkEventsWaiting mirrors the same
    // count.
    EXPECT_EQ(adapter.waitingEvents(), 2u);
    EXPECT_EQ(networkStatusProvider().parameter(NetworkStatusIndex::NetworkEventsWaiting).value().asInt32(), 2);
    EXPECT_NE(log.text().find("the oldest 1 events were dropped unsent"), std::string::npos) << log.text();
    m_double->setAnswers(R"({"drawer_event": {"status": 200, "reason": "OK"}})");
    ASSERT_TRUE(adapter.WaitUntilSent(std::chrono::seconds(20)));
    const auto drawers = sentDrawers(requestsTo("drawer_event"));
    // The double also logged the refused attempts made while it answered 503. So only the last two
    // requests are checked, and they must be 5 then 6.
    ASSERT_GE(drawers.size(), 2u);
    EXPECT_EQ(drawers[drawers.size() - 2], 5u);
    EXPECT_EQ(drawers.back(), 6u);
    EXPECT_EQ(networkStatusProvider().parameter(NetworkStatusIndex::NetworkEventsWaiting).value().asInt32(), 0);
}

// Events the cloud did not take wait on the disk (without the key) and go
// first, in order, after a restart.
TEST_F(CloudExchange, UnsentEventsGoFirstAfterARestart)
{
    m_double->setAnswers(R"({"drawer_event": {"status": 503, "reason": "Service Unavailable"}})");
    for (int drawer = 1; drawer <= 3; ++drawer) {
        setDrawerEvent(drawer, 30);
        m_adapter->stateUpdated(drawerEventProvider());
    }
    // Waits for at least one refused attempt, so the events are known to have been tried and kept.
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return !requestsTo("drawer_event").empty(); }));
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusDrawerEvent));
    // Dropping the adapter leaves the three unsent events in the outbox file, and that file must
    // hold no API key.
    m_adapter.reset();
    EXPECT_EQ(Cartivo::Test::readFile(outboxFolder() / Outbox::FileName).find(ApiKey), std::string::npos)
        << "the key reached the disk";

    // Requests logged up to here are the refused attempts; they are cut off below, so only the
    // sends after the restart are compared.
    const std::size_t before = requestsTo("drawer_event").size();
    m_double->setAnswers(R"({"drawer_event": {"status": 200, "reason": "OK"}})");
    const Cartivo::Test::LogCapture log;
    m_adapter = m_cloud.makeAdapter();
    // A new adapter on the same folder reads the three events back as it starts.
    EXPECT_NE(log.text().find("Outbox: 3 events wait to be sent"), std::string::npos) << log.text();
    setDrawerEvent(4, 30);
    m_adapter->stateUpdated(drawerEventProvider());
    ASSERT_TRUE(m_adapter->WaitUntilSent(std::chrono::seconds(20)));
    auto after = requestsTo("drawer_event");
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    // The reloaded events go out before drawer 4, which was queued after the restart.
    EXPECT_EQ(sentDrawers(after), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    Cart::DrawerEvent first;
    ASSERT_TRUE(first.ParseFromString(after.front().body));
    // The key, kept off the disk, is put back into each event when it is sent.
    EXPECT_EQ(first.api_key(), ApiKey);
    EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusDrawerEvent));
}

TEST_F(CloudExchange, OversizedAnswerFailsTheExchange)
{
    // Ten bytes over the limit that the log message names as 1048576. The exchange fails, and the
    // organization set before it stays.
    const std::string big(MaxResponseBody + 10, 'x');
    m_double->setAnswers(R"({"config": {"message": {"organization_name": ")" + big + R"("}}})");
    configurationProvider().parameter(ConfigurationIndex::Organization).setString("Kept");
    const Cartivo::Test::LogCapture log;
    m_adapter->stateUpdated(cartConfigurationProvider());
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusConfig));
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::Organization).value().text(), "Kept");
    EXPECT_NE(log.text().find("Failed to send config data: the answer is larger than 1048576 bytes"),
              std::string::npos)
        << log.text();
}

// The cloud's intervals as the service's waits: floors, and at most a day.
TEST_F(CloudExchange, MessageFrequencySettings)
{
    // Each case gives the configuration index to set, the value the cloud sent in seconds, a
    // pointer to the ServiceIntervals member it should land in, and the expected milliseconds.
    struct Case {
        int index;
        std::uint32_t cloudSeconds;
        std::atomic<std::uint64_t> Service::ServiceIntervals::*member;
        std::uint32_t expectedMs;
    };
    using I = Service::ServiceIntervals;
    // Worked cases: a config interval of 120 s is raised to 1,800,000 ms, while 300 s stays
    // 300,000. A USB poll of 3 s stays 3,000 ms, but 2 s becomes 30,000. A power interval of 0
    // becomes 120,000. 4,294,968 s is 4,294,968,000 ms, which is 705 past the largest 32-bit
    // unsigned value, and is capped at 86,400,000 ms, one day. 86,400 s is exactly that cap.
    const Case cases[] = {
        {ConfigurationIndex::ConfigRequestInterval, 120, &I::configRequestMs, 1'800'000},
        {ConfigurationIndex::ConfigRequestInterval, 300, &I::configRequestMs, 300'000},
        {ConfigurationIndex::WifiScanInterval, 29, &I::wifiScanMs, 600'000},
        {ConfigurationIndex::UsbPowerModulePollInterval, 3, &I::usbPowerPollMs, 3'000},
        {ConfigurationIndex::UsbPowerModulePollInterval, 2, &I::usbPowerPollMs, 30'000},
        {ConfigurationIndex::PowerMessageInterval, 0, &I::powerMessageMs, 120'000},
        {ConfigurationIndex::PowerMessageInterval, 4'294'968, &I::powerMessageMs, 86'400'000},
        {ConfigurationIndex::PinRequestInterval, 4'294'967'295u, &I::pinRequestMs, 86'400'000},
        {ConfigurationIndex::PinRequestInterval, 86'400, &I::pinRequestMs, 86'400'000},
    };
    int drawerSettingsApplied = 0;
    // Counts calls to show the drawer-settings callback runs once per
    // ApplyMessageFrequencySettings call.
    m_cloud.setCloudDrawerSettings([&] { ++drawerSettingsApplied; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + ": " + std::to_string(c.cloudSeconds));
        // Every index from ConfigRequestInterval through WifiScanInterval is reset to 600 on each
        // pass, so only the case's own index differs. This relies on those indices being
        // contiguous.
        for (int index = ConfigurationIndex::ConfigRequestInterval; index <= ConfigurationIndex::WifiScanInterval;
             ++index)
            configurationProvider().parameter(index).setLong(600);
        configurationProvider().parameter(c.index).setLong(static_cast<std::int32_t>(c.cloudSeconds));
        Service::ServiceIntervals intervals;
        const Cartivo::Test::LogCapture log;
        m_cloud.ApplyMessageFrequencySettings(intervals);
        EXPECT_EQ((intervals.*c.member).load(), c.expectedMs);
        EXPECT_NE(log.text().find("BEGIN Updating message frequency settings"), std::string::npos);
        // The out-of-range line appears only above 86,400 s, so the case of exactly 86,400 is
        // capped without a message.
        EXPECT_EQ(log.text().find("s is out of range; 86400 s is used instead.") != std::string::npos, c.cloudSeconds > 86'400u);
    }
    EXPECT_EQ(drawerSettingsApplied, static_cast<int>(std::size(cases)));
}

TEST_F(CloudExchange, TheIntervalsInUseAreRecordedForTheConfigCommand)
{
    // readSettingsInUse() reads what ApplyMessageFrequencySettings recorded under the run
    // directory, so that directory must exist first.
    std::filesystem::create_directories(Platform::Paths::runDir());
    for (int index = ConfigurationIndex::ConfigRequestInterval; index <= ConfigurationIndex::WifiScanInterval; ++index)
        configurationProvider().parameter(index).setLong(600);
    configurationProvider().parameter(ConfigurationIndex::UsbPowerModulePollInterval).setLong(2);
    struct Case {
        std::int64_t configAnswered; // NetworkStatusConfigTimestamp
        std::string by;
    };
    // A zero config timestamp means no configuration answer has arrived, and the recorded source
    // names the service. A nonzero timestamp names the cloud's answer instead.
    const Case cases[] = {
        {0, "the service (no configuration answer from the cloud yet; floors applied)"},
        {1'700'000'000, "the cloud's configuration answer (floors applied)"},
    };
    for (const Case& c : cases) {
        networkStatusProvider().parameter(NetworkStatusIndex::NetworkStatusConfigTimestamp).setTime(c.configAnswered);
        Service::ServiceIntervals intervals;
        m_cloud.ApplyMessageFrequencySettings(intervals);
        const ConfigOverrides inUse = readSettingsInUse();
        ASSERT_EQ(inUse.size(), 5u);
        // 2 s is below the 3 s floor and is recorded as 30, the same result as the 2 s to 30,000
        // ms case above.
        EXPECT_EQ(inUse.at("UsbPowerModulePollInterval").value, "30"); // below the floor of 3 s
        EXPECT_EQ(inUse.at("ConfigRequestInterval").value, "600");
        EXPECT_EQ(inUse.at("UsbPowerModulePollInterval").by, c.by);
    }
}

TEST_F(CloudExchange, DisabledNetworkNamesTheCartAfterTheMachine)
{
    networkStatusProvider().parameter(NetworkStatusIndex::NetworkEnabled).setBool(false);
    cartConfigurationProvider().parameter(CartConfigurationIndex::MachineName).setString("CART12");
    // With the network disabled and an empty cart name, the machine name is taken as the cart
    // name.
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
    Service::ServiceIntervals intervals;
    intervals.powerMessageMs = 5000;
    m_cloud.ApplyMessageFrequencySettings(intervals);
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), "CART12");
    EXPECT_EQ(intervals.powerMessageMs.load(), 5000u); // the intervals stay
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Named");
    m_cloud.ApplyMessageFrequencySettings(intervals);
    // A cart name that is already set is kept.
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), "Named");
}

// Certificates the client must refuse: another CA's, and one for another name.
TEST_F(CloudExchange, UntrustedServersAreRefused)
{
    struct Case {
        const char* what;
        bool otherCa;
        TestCa::ServerIdentity identity;
    };
    const Case cases[] = {
        {"another CA", true, TestCa::ServerIdentity{}},
        {"another host name", false, TestCa::ServerIdentity{{"cloud.example"}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Cartivo::Test::TempFolder folder("cartivo-cloud-bad");
        TestCa::PkiFiles files;
        // A fresh CA that SSL_CERT_FILE does not name, so the server's chain fails to verify.
        if (c.otherCa) {
            files = TestCa::generatePki(folder.path(), c.identity);
        } else {
            // Our own CA's certificate, for a name that is not the server's.
            const auto own = TestCa::generatePki(folder.path() / "own", c.identity);
            files = own;
            // This CA is made trusted and TLS is reloaded, so only the host-name mismatch can
            // cause the refusal.
            setenv("SSL_CERT_FILE", own.caCertificate.c_str(), 1);
            m_cloud.InitializeTls(true); // reload the trust store
        }
        // The bad double listens at its own address, and the service is pointed there, away from
        // the fixture's double.
        CloudDouble::CloudDouble bad(CloudDouble::Options{files.serverCertificate, files.serverKey, 0, std::nullopt});
        configParameter(ConfigIndex::ServerAddress).setString(bad.serverAddress());
        const Cartivo::Test::LogCapture log;
        m_adapter->SendNow(powerProvider());
        EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusPower));
        EXPECT_NE(log.text().find("Failed to send power data: "), std::string::npos) << log.text();
        // Refused before anything was sent.
        EXPECT_TRUE(bad.requests().empty());
    }
}

TEST_F(CloudExchange, ServerAddressWithSchemeOrSlashReachesTheSameEndpoint)
{
    const std::string hostPort = m_double->serverAddress();
    // The scheme, in either case, and trailing slashes are stripped. All three forms must log the
    // same endpoint, and each adds one power request.
    const std::string written[] = {"https://" + hostPort + "/", "HTTPS://" + hostPort, hostPort + "//"};
    for (const std::string& address : written) {
        configParameter(ConfigIndex::ServerAddress).setString(address);
        const Cartivo::Test::LogCapture log;
        m_adapter->SendNow(powerProvider());
        EXPECT_TRUE(flag(NetworkStatusIndex::NetworkStatusPower)) << address << "\n" << log.text();
        EXPECT_NE(log.text().find("Sending power data using endpoint: https://" + hostPort + "/cart/power\n"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(requestsTo("power").size(), std::size(written));

    // http would carry the API key in the clear: refused, saying how to write it.
    configParameter(ConfigIndex::ServerAddress).setString("http://" + hostPort);
    const Cartivo::Test::LogCapture log;
    m_adapter->SendNow(powerProvider());
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusPower));
    EXPECT_NE(log.text().find("Failed to send power data: ServerAddress \"http://" + hostPort
                              + "\" is not usable: the cloud is reached over https only; write the host name alone"),
              std::string::npos)
        << log.text();
    // The refused http attempt adds no request.
    EXPECT_EQ(requestsTo("power").size(), std::size(written));
}

// Stands for the pipe adapter: which providers it was handed.
class RecordingPipe final : public StateAdapter {
public:
    // Records only the type of each provider passed in, in call order.
    void stateUpdated(StateProvider& provider) override { types.push_back(provider.type()); }
    int adapterKind() const override { return StateServiceKind; }
    std::vector<ProviderType> types;
};

// A service context for the thread bodies: real events, lock and adapters.
class FakeService final : public Service::ServiceContext {
public:
    // The recorder is added before the cloud adapter, and its raw pointer is kept before ownership
    // moves into the factory.
    explicit FakeService(std::unique_ptr<StateAdapter> cloud)
    {
        auto recording = std::make_unique<RecordingPipe>();
        pipe = recording.get();
        m_adapters.add(std::move(recording));
        m_adapters.add(std::move(cloud));
    }
    RecordingPipe* pipe = nullptr;
    Platform::Event& stopEvent() override { return m_stop; }
    Platform::Event& powerModuleArrivedEvent() override { return m_arrived; }
    Platform::Event& powerModuleRemovedEvent() override { return m_removed; }
    std::recursive_mutex& powerLock() override { return m_powerLock; }
    AdapterFactory& adapters() override { return m_adapters; }
    StateProvider& cartConfiguration() override { return cartConfigurationProvider(); }
    StateProvider& configuration() override { return configurationProvider(); }
    StateProvider& networkStatus() override { return networkStatusProvider(); }
    StateProvider& power() override { return powerProvider(); }
    // Both return null, so the thread bodies run in these tests get neither a cart logic nor a
    // cloud client.
    Service::CartLogic* cartLogic() override { return nullptr; }
    Service::CloudClient* cloudClient() override { return nullptr; }
    Service::ServiceIntervals& intervals() override { return m_intervals; }
    // Counts network-status notices and forwards nothing. The pin test reads this count, while the
    // power test reads what reached the pipe through adapters().
    void NotifyAdapters(StateProvider& provider) override
    {
        if (provider.type() == ProviderType::NetworkStatus)
            ++networkStatusNotified;
    }
    void SignalStop() override { m_stop.set(); }

    std::atomic<int> networkStatusNotified{0};

private:
    Platform::Event m_stop;
    Platform::Event m_arrived;
    Platform::Event m_removed;
    std::recursive_mutex m_powerLock;
    AdapterFactory m_adapters;
    Service::ServiceIntervals m_intervals;
};

class FakeDrawer final : public DrawerPinTarget {
public:
    explicit FakeDrawer(FakeService& service)
        : m_service(service)
    {
    }
    bool AldConnected() override { return true; }
    void SetPins(const std::vector<std::string>& pins) override
    {
        // Handing PINs over happens under the power lock: another thread
        // cannot take it now.
        std::thread other([&] { lockFreeWhileSetting = m_service.powerLock().try_lock(); });
        other.join();
        received = pins;
        // Setting the stop event ends the pin body after this one cycle.
        m_service.stopEvent().set();
    }

    std::vector<std::string> received;
    bool lockFreeWhileSetting = true;

private:
    FakeService& m_service;
};

TEST_F(CloudExchange, PinCycleHandsPinsOverUnderThePowerLockOnly)
{
    // The answer is held back; meanwhile the power lock stays free.
    m_double->setAnswers(R"({"pins": {"delay_ms": 300, "message": {"pins": [123, 98765]}}})");
    FakeService service(m_cloud.makeAdapter());
    FakeDrawer drawer(service);
    const Cartivo::Test::LogCapture log;
    // pinRequestBody(drawer) returns a callable that takes the service, run here on its own
    // thread.
    std::thread pinThread([&] { m_cloud.pinRequestBody(drawer)(service); });
    // The loop ends once the double has logged the pin request, while its answer is still held
    // back.
    while (requestsTo("pins").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken from the main thread during the 300 ms delay; if it succeeds, it is released at once
    // so the pin body can take it later.
    const bool lockFreeDuringRequest = service.powerLock().try_lock();
    if (lockFreeDuringRequest)
        service.powerLock().unlock();
    pinThread.join();
    EXPECT_TRUE(lockFreeDuringRequest);
    EXPECT_FALSE(drawer.lockFreeWhileSetting);
    EXPECT_EQ(drawer.received, (std::vector<std::string>{"123", "98765"}));
    EXPECT_NE(log.text().find("Received 2 pins"), std::string::npos);
    // One network-status notice for the single pin exchange.
    EXPECT_EQ(service.networkStatusNotified.load(), 1);
}

TEST_F(CloudExchange, PowerMessageThreadSendsAtOnceAndEndsOnStop)
{
    FakeService service(m_cloud.makeAdapter());
    // An hour's interval, so the only send in the test is the one made at start.
    service.intervals().powerMessageMs = 3'600'000;
    const Cartivo::Test::LogCapture log;
    std::thread powerThread([&] { m_cloud.powerMessageBody()(service); });
    while (requestsTo("power").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    service.stopEvent().set();
    powerThread.join();
    EXPECT_EQ(requestsTo("power").size(), 1u);
    EXPECT_NE(log.text().find("HandlePowerMessageTimer loop: wait return value is 258"), std::string::npos);
    // The outcome reaches the applications.
    EXPECT_EQ(service.pipe->types, std::vector<ProviderType>{ProviderType::NetworkStatus});
}

// A cloud that accepts and never answers: the time-out ends the exchange.
class HungCloud : public CloudExchange {
protected:
    // Short limits, so a hung answer fails within the test's time. The trickle test below keeps
    // each 100 ms drip under the 400 ms value, while the whole answer outlasts the limit.
    HungCloud()
        : CloudExchange(HttpsTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(400)})
    {
    }
};

TEST_F(HungCloud, TimeOutIsANetworkFailure)
{
    // A 20 s delay against the 15 s bound below: an exchange that ends in time can only have been
    // ended by a time-out.
    m_double->setAnswers(R"({"power": {"delay_ms": 20000}})");
    const Cartivo::Test::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    m_adapter->stateUpdated(powerProvider());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "the exchange did not end";
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusPower));
    EXPECT_NE(log.text().find("Network request failed: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Failed to send power data: "), std::string::npos) << log.text();
}

TEST_F(HungCloud, AnAnswerTrickledOutLastsNoLongerThanTheTimeLimit)
{
    // Every byte comes in time for the receive time-out; the whole does not.
    m_double->setAnswers(R"({"config": {"drip_ms": 100, "message": {"cart_name": "A trickled answer"}}})");
    // "Kept" must survive, because the exchange fails before any answer is applied.
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Kept");
    const Cartivo::Test::LogCapture log;
    m_adapter->stateUpdated(cartConfigurationProvider());
    EXPECT_FALSE(flag(NetworkStatusIndex::NetworkStatusConfig));
    EXPECT_EQ(configurationProvider().parameter(ConfigurationIndex::CartName).value().text(), "Kept");
    EXPECT_NE(log.text().find("Failed to send config data: the exchange took longer than its time limit"),
              std::string::npos)
        << log.text();
}

} // namespace
} // namespace Cartivo::Cloud
