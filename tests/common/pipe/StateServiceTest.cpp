/*
 * Tests the state service adapter and ClientConnection over a socket path, including the state
 * texts a client receives. SetUp gives every test its own socket path and an adapter that accepts
 * every peer, but each test starts the server itself. A client attaches callbacks, opens, then
 * starts listening. On connect it receives six texts of the types in InitialTypes, and each
 * stateUpdated call after that sends one more text to every client. Other tests cover losing the
 * server and reconnecting, open retries and their pauses, the log steps of stopListening, and
 * which server uids a client trusts.
 */
#include "PipeTestSupport.h"

#include "common/pipe/ClientConnection.h"
#include "common/pipe/StateService.h"
#include "common/pipe/StateText.h"
#include "common/state/Providers.h"
#include "common/state/ValueText.h"
#include "support/ChildProcess.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

using Test::LogCapture;
using Test::waitUntil;

// What an application's callbacks see.
class Recorder {
public:
    // The connection may call these callbacks while the test thread reads the results, so every
    // access to the two vectors takes m_lock.
    void attach(ClientConnection& connection)
    {
        connection.setUpdateCallback([this](std::string_view text) {
            std::lock_guard lock(m_lock);
            m_texts.emplace_back(text);
        });
        connection.setLostConnectionCallback([this](int error) {
            std::lock_guard lock(m_lock);
            m_lost.push_back(error);
        });
    }
    // Returns a copy taken under the lock, so callers can iterate while the connection keeps
    // appending.
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(m_lock);
        return m_texts;
    }
    std::vector<int> lost() const
    {
        std::lock_guard lock(m_lock);
        return m_lost;
    }
    // Polls until at least count texts have arrived and returns whatever waitUntil returns, false
    // if it gives up first.
    bool waitForTexts(std::size_t count) const
    {
        return waitUntil([&] { return texts().size() >= count; });
    }
    // Maps each recorded text to its state type, for example {1, 2, 3, 4, 6, 7} once the initial
    // state has arrived.
    std::vector<int> types() const
    {
        std::vector<int> result;
        for (const auto& text : texts())
            result.push_back(Cartivo::Test::stateTypeOf(text));
        return result;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_texts;
    std::vector<int> m_lost;
};

class StateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static counter gives each test its own path (state-1, state-2, …), so one test's
        // socket never meets another's.
        static int counter = 0;
        m_socket = Cartivo::Test::pipeTestRoot() / "run" / ("state-" + std::to_string(++counter));
        ServerConnection::Options options;
        options.socketPath = m_socket;
        // Clients answer as fast as the machine lets them; see ServerConnectionTest.
        options.acknowledgementTimeout = std::chrono::seconds(2);
        // Every client here is this test's own uid.
        options.maxClientsPerUid = 0;
        m_adapter = std::make_unique<StateServiceAdapter>(options);
        // Accepts every peer, so the test's own clients are never refused.
        m_adapter->setClientVerifier([](const Platform::PeerProcess&) { return true; });
    }

    std::filesystem::path m_socket;
    std::unique_ptr<StateServiceAdapter> m_adapter;
};

// The order of types a new client receives on connecting; type 5 (the drawer event) is not in it
// and comes only from a broadcast.
const std::vector<int> InitialTypes{1, 2, 3, 4, 6, 7};

TEST_F(StateServiceTest, AdapterIsKindZero)
{
    EXPECT_EQ(m_adapter->adapterKind(), 0);
}

TEST_F(StateServiceTest, NewClientReceivesExactlySixTextsThenUpdates)
{
    m_adapter->startServer();
    ClientConnection connection(m_socket);
    Recorder recorder;
    recorder.attach(connection);
    ASSERT_TRUE(connection.open());
    EXPECT_TRUE(connection.connected());
    connection.startListening();
    // All six initial texts must have arrived before the broadcast; otherwise the broadcast could
    // interleave with them and the expected order would not hold.
    ASSERT_TRUE(recorder.waitForTexts(6));
    // A broadcast now arrives as the seventh text: nothing else came before it.
    m_adapter->stateUpdated(drawerEventProvider());
    ASSERT_TRUE(recorder.waitForTexts(7));
    std::vector<int> expected = InitialTypes;
    expected.push_back(5);
    EXPECT_EQ(recorder.types(), expected);
    // Index 3 carries type 4, and it must be exactly what stateText writes for the power provider.
    EXPECT_EQ(recorder.texts().at(3), stateText(powerProvider()));
    EXPECT_TRUE(recorder.lost().empty());
}

// Every desktop session may read what its client receives: a drawer event
// goes out without the PIN that opened the drawer (masked as in the log),
// every other field as it is.
TEST_F(StateServiceTest, DrawerEventsReachClientsWithoutThePin)
{
    m_adapter->startServer();
    ClientConnection connection(m_socket);
    Recorder recorder;
    recorder.attach(connection);
    ASSERT_TRUE(connection.open());
    connection.startListening();
    ASSERT_TRUE(recorder.waitForTexts(6));
    StateProvider& event = drawerEventProvider();
    // The provider is shared, so the values set here are restored at the end of the test.
    event.parameter(DrawerEventIndex::EventCode).setLong(30);
    // Counts the six initial texts; each pass of the loop expects one more.
    std::size_t expected = 6;
    // An empty PIN must still appear as the key, with zero asterisks: "Pin:;".
    for (const std::string pin : {"5713246", ""}) {
        SCOPED_TRACE(pin);
        event.parameter(DrawerEventIndex::Pin).setString(pin);
        m_adapter->stateUpdated(event);
        ASSERT_TRUE(recorder.waitForTexts(++expected));
        const std::string text = recorder.texts().back();
        EXPECT_NE(text.find("EventCode:30;"), std::string::npos) << text;
        EXPECT_NE(text.find("Pin:" + std::string(pin.size(), '*') + ";"), std::string::npos) << text;
        // Only a non-empty PIN is searched for, because find("") always matches at position 0.
        if (!pin.empty())
            EXPECT_EQ(text.find(pin), std::string::npos) << text;
    }
    // The provider itself keeps the PIN for the cloud.
    event.parameter(DrawerEventIndex::Pin).setString("5713246");
    // Masking applies only to what is sent; the provider's own value is checked to be untouched.
    m_adapter->stateUpdated(event);
    EXPECT_EQ(event.parameter(DrawerEventIndex::Pin).value().text(), "5713246");
    // Restores the defaults that other tests start from.
    event.parameter(DrawerEventIndex::Pin).setString("");
    event.parameter(DrawerEventIndex::EventCode).setLong(0);
}

TEST_F(StateServiceTest, UpdateReachesEveryClient)
{
    m_adapter->startServer();
    // Held through unique_ptr so each Recorder (with its mutex and the this pointer its callbacks
    // capture) keeps its address while the vectors grow.
    std::vector<std::unique_ptr<ClientConnection>> connections;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(std::make_unique<ClientConnection>(m_socket));
        recorders.push_back(std::make_unique<Recorder>());
        recorders.back()->attach(*connections.back());
        ASSERT_TRUE(connections.back()->open());
        connections.back()->startListening();
    }
    // Every client finishes its initial state first, so the broadcast is the seventh text for
    // each.
    for (auto& recorder : recorders)
        ASSERT_TRUE(recorder->waitForTexts(6));
    m_adapter->stateUpdated(powerProvider());
    for (auto& recorder : recorders) {
        ASSERT_TRUE(recorder->waitForTexts(7));
        EXPECT_EQ(recorder->types().back(), 4);
    }
}

TEST_F(StateServiceTest, ValueHoldingSeparatorsArrivesIntact)
{
    // The name holds ':', ';', a fake "StateType:4;BV:99.9;" sequence and "%41". It is set before
    // the server starts so that the initial configuration text carries it.
    const std::string name = "Ward 3: east; StateType:4;BV:99.9;%41";
    configurationProvider().parameter(ConfigurationIndex::CartName).setString(name);
    m_adapter->startServer();
    ClientConnection connection(m_socket);
    Cartivo::Test::MirrorProviders mirror;
    std::mutex lock;
    std::vector<int> types;
    connection.setUpdateCallback([&](std::string_view text) {
        // Each text is decoded into the mirror's providers as it arrives; the lock guards only the
        // list of types.
        const int type = readStateText(text, [&](int t) { return mirror.lookup(t); });
        std::lock_guard guard(lock);
        types.push_back(type);
    });
    ASSERT_TRUE(connection.open());
    connection.startListening();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return types.size() >= 6;
    }));
    // Stops the listener before the mirror is read, so nothing writes to it during the checks.
    connection.stopListening();
    EXPECT_EQ(mirror.of(ProviderType::Configuration).parameter(ConfigurationIndex::CartName).value().text(), name);
    // The fake pair inside the name did not reach the Power mirror.
    EXPECT_EQ(formatValue(mirror.of(ProviderType::Power), PowerIndex::BV), formatValue(powerProvider(), PowerIndex::BV));
    // BV is not 99.9, so the fake pair stayed inside the name.
    EXPECT_NE(mirror.of(ProviderType::Power).parameter(PowerIndex::BV).value().asDouble(), 99.9);
    // Restores the shared provider's name for other tests.
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("");
}

TEST_F(StateServiceTest, LostConnectionIsReportedAndTheClientComesBackForTheFullState)
{
    m_adapter->startServer();
    ClientConnection connection(m_socket);
    // A 50 ms reconnect interval keeps the wait for the server's return short.
    connection.setReconnectInterval(std::chrono::milliseconds(50));
    Recorder recorder;
    recorder.attach(connection);
    ASSERT_TRUE(connection.open());
    connection.startListening();
    ASSERT_TRUE(recorder.waitForTexts(6));

    m_adapter->stopServer();
    ASSERT_TRUE(waitUntil([&] { return !recorder.lost().empty(); }));
    // The first reported loss after the server stops is EPIPE.
    EXPECT_EQ(recorder.lost().front(), EPIPE);
    EXPECT_FALSE(connection.connected());

    m_adapter->startServer();
    // Twelve texts: six from the first connection and six more after reconnecting, the full state
    // sent again.
    ASSERT_TRUE(recorder.waitForTexts(12));
    EXPECT_TRUE(connection.connected());
    const auto types = recorder.types();
    // The second half alone must be a complete initial state in its usual order.
    EXPECT_EQ(std::vector<int>(types.begin() + 6, types.end()), InitialTypes);
}

TEST_F(StateServiceTest, WithoutTheServiceEachOfTheThreeAttemptsIsFollowedByItsPause)
{
    ClientConnection connection(m_socket);
    std::vector<std::chrono::milliseconds> pauses;
    // No server is running, so every attempt fails. The pause hook records each interval, and
    // returning false lets the attempts go on.
    connection.setOpenPause([&](std::chrono::milliseconds interval) {
        pauses.push_back(interval);
        return false;
    });
    EXPECT_FALSE(connection.open());
    // The default open makes three attempts and pauses 500 ms after each one, the last included.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(500)))
        << "three attempts, each followed by 500 ms: about 1.5 s before the application gives up";

    // Stopping during a pause ends the attempts.
    pauses.clear();
    // Returning true asks to stop, so the attempts end after the first pause.
    connection.setOpenPause([&](std::chrono::milliseconds interval) {
        pauses.push_back(interval);
        return true;
    });
    EXPECT_FALSE(connection.open());
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(StateServiceTest, ApplicationStartedBeforeTheServiceGetsTheStateOnceItRuns)
{
    ClientConnection connection(m_socket);
    connection.setReconnectInterval(std::chrono::milliseconds(50));
    Recorder recorder;
    recorder.attach(connection);
    // Three attempts with 1 ms pauses fail with ENOENT because nothing has been created at the
    // socket path yet.
    EXPECT_FALSE(connection.open(3, std::chrono::milliseconds(1)));
    EXPECT_EQ(connection.lastError(), ENOENT);
    // Listening starts without a connection; the listener reports the loss, retries every 50 ms
    // and picks up the state once the server starts.
    connection.startListening();
    ASSERT_TRUE(waitUntil([&] { return !recorder.lost().empty(); }));
    EXPECT_EQ(recorder.lost().front(), ENOENT) << "the first read fails at once and reports the loss";

    m_adapter->startServer();
    ASSERT_TRUE(recorder.waitForTexts(6));
    EXPECT_EQ(recorder.types(), InitialTypes);
}

TEST_F(StateServiceTest, StopListeningLogsItsSteps)
{
    m_adapter->startServer();
    ClientConnection connection(m_socket);
    Recorder recorder;
    recorder.attach(connection);
    ASSERT_TRUE(connection.open());
    connection.startListening();
    ASSERT_TRUE(recorder.waitForTexts(6));
    // Capture starts after the initial texts, so only the stop sequence is examined.
    LogCapture log;
    connection.stopListening();
    EXPECT_FALSE(connection.connected());
    const std::string text = log.text();
    // Each search starts where the previous one matched, so the messages must appear in this
    // order. The first includes "\n" so that it matches only the bare message and not the longer
    // lines that share its prefix.
    std::size_t at = 0;
    for (const char* line : {"Stop listening to the pipe\n", "Stop listening to the pipe: Set stop event",
                             "Stop listening to the pipe: Wait for notification thread",
                             "Stop listening to the pipe: Close the notification thread handle", "Close the pipe"}) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(recorder.lost().empty()) << "stopping is not a lost connection";
}

// Nothing was opened, so only the opening message is logged, with no stop event and no close.
TEST_F(StateServiceTest, StopListeningWithoutAConnectionOnlyClears)
{
    ClientConnection connection(m_socket);
    LogCapture log;
    connection.stopListening();
    const std::string text = log.text();
    EXPECT_NE(text.find("Stop listening to the pipe"), std::string::npos);
    EXPECT_EQ(text.find("Set stop event"), std::string::npos);
    EXPECT_EQ(text.find("Close the pipe"), std::string::npos);
}

TEST(ClientConnectionServerCheck, TrustsRootTheServiceAccountAndItsOwnUserOnly)
{
    struct Case {
        uid_t server;
        uid_t own;
        std::optional<uid_t> account;
        bool trusted;
    };
    // Cases: root is trusted; so is the client's own uid, and the service account when one is
    // given. Any other uid is refused, as is uid -1, even when the client's own uid is also -1.
    const Case cases[] = {
        {0, 1000, std::nullopt, true},   {1000, 1000, std::nullopt, true}, {998, 1000, 998u, true},
        {1001, 1000, 998u, false},       {998, 1000, std::nullopt, false}, {static_cast<uid_t>(-1), 1000, 998u, false},
        {static_cast<uid_t>(-1), static_cast<uid_t>(-1), std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientConnection::serverUidTrusted(c.server, c.own, c.account), c.trusted)
            << c.server << " / " << c.own;
}

} // namespace
} // namespace Cartivo
