/*
 * Runs ServerConnection against hand-driven RawClients, each test on a fresh socket path under the
 * shared test root. startServer installs a verifier that counts its calls and answers with
 * m_verdict. connect returns only after the server's client count has grown, so later sends happen
 * after the client is taken in. The cases cover delivery order, when verification happens,
 * re-checking the client's executable, and drops on wrong, overlong or missing answers. They also
 * cover the total and per-uid client limits, queue and write limits, bounded refusal logging,
 * untravelling texts, stop and restart, and connection listeners, with log lines checked through
 * LogCapture.
 */
#include "PipeTestSupport.h"

#include "common/pipe/PipeProtocol.h"
#include "common/pipe/ServerConnection.h"
#include "platform/process/ClientVerifier.h"
#include "support/ChildProcess.h"
#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

using Test::LogCapture;
using Test::RawClient;
using Test::waitUntil;

class ServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A counter shared by all tests gives each test its own socket name, so no two tests in
        // one run share a path.
        static int counter = 0;
        m_socket = Cartivo::Test::pipeTestRoot() / "run" / ("pipe-" + std::to_string(++counter));
    }

    // Clients here answer as fast as the test thread runs, which on a busy
    // machine may take longer than the real 100 ms; the whole-system tests
    // run with the real value.
    static ServerConnection::Options patientOptions()
    {
        ServerConnection::Options options;
        options.acknowledgementTimeout = std::chrono::seconds(2);
        // Every client here is this test's own uid; the limit per uid has
        // its own test.
        options.maxClientsPerUid = 0;
        return options;
    }

    std::unique_ptr<ServerConnection> startServer(ServerConnection::Options options = patientOptions())
    {
        // The fixture's path always overrides the one in the options, so callers need not set it.
        options.socketPath = m_socket;
        auto server = std::make_unique<ServerConnection>(options);
        // The call count and verdict are atomics because the verifier may run off the test thread.
        server->setClientVerifier([this](const Platform::PeerProcess&) {
            ++m_verifications;
            return m_verdict.load();
        });
        // The verifier is set before start, so even the first accepted client is checked.
        server->start();
        return server;
    }

    // A raw client the server has taken into its list.
    std::unique_ptr<RawClient> connect(ServerConnection& server)
    {
        // Records the count before connecting and waits for it to grow, rather than for a fixed
        // number, so this also works when other clients are already connected.
        const std::size_t before = server.clientCount();
        auto client = std::make_unique<RawClient>(m_socket);
        EXPECT_TRUE(waitUntil([&] { return server.clientCount() > before; }));
        return client;
    }

    std::filesystem::path m_socket;
    std::atomic<int> m_verifications{0};
    std::atomic<bool> m_verdict{true};
};

TEST_F(ServerConnectionTest, DeliversQueuedTextsInOrderEachInItsOwnExchange)
{
    auto server = startServer();
    auto client = connect(*server);
    // Two texts queued before any exchange still arrive in two separate exchanges, in the order
    // sent.
    server->send("StateType:1;A:1;");
    server->send("StateType:2;B:2;");
    EXPECT_EQ(client->receiveText(), "StateType:1;A:1;");
    EXPECT_EQ(client->receiveText(), "StateType:2;B:2;");
    server->send("StateType:3;C:3;");
    EXPECT_EQ(client->receiveText(), "StateType:3;C:3;");
    // Three texts give only two verifications, so the later exchanges are not re-verified.
    EXPECT_EQ(m_verifications.load(), 2) << "a client is verified at accept and before its first text, then no more";

    auto again = connect(*server);
    server->send("StateType:4;");
    EXPECT_EQ(again->receiveText(), "StateType:4;");
    // A text sent after the second client joined reaches both clients.
    EXPECT_EQ(client->receiveText(), "StateType:4;");
    EXPECT_EQ(m_verifications.load(), 4) << "twice for each of the two clients";
}

// The file a client runs is looked at again at every exchange: a client that
// execs another program after the checks is dropped before its next text.
TEST_F(ServerConnectionTest, AClientRunningAnotherFileLaterIsDroppedBeforeItsNextText)
{
    // Counts calls to report the executable and, from the fourth call on, adds 1 to the inode, as
    // if the client had started running another file.
    struct SwitchingInspector final : Platform::ProcessInspector {
        std::atomic<int>& calls;
        explicit SwitchingInspector(std::atomic<int>& c) : calls(c) {}
        Platform::PeerProcess::Executable executableOf(const Platform::PeerProcess& process) const override
        {
            auto image = process.executable();
            if (++calls > 3) // at accept, at the second check, at the second exchange; then another file
                image.identity.inode += 1;
            return image;
        }
    };
    // The destructor resets the installed inspector even when an assertion leaves the test early,
    // so later tests do not use this one.
    struct Restore {
        ~Restore() { Platform::installProcessInspector(nullptr); }
    } restore;
    std::atomic<int> calls{0};
    Platform::installProcessInspector(std::make_unique<SwitchingInspector>(calls));

    auto server = startServer();
    auto client = connect(*server);
    LogCapture log;
    server->send("StateType:1;");
    EXPECT_EQ(client->receiveText(), "StateType:1;");
    server->send("StateType:2;");
    EXPECT_EQ(client->receiveText(), "StateType:2;");
    server->send("StateType:3;");
    // The third exchange starts normally. After the request, the fourth inspection sees the
    // changed file, and the connection closes instead of the payload arriving.
    ASSERT_EQ(client->receive(), "StartPackage");
    ASSERT_TRUE(client->send(Pipe::PackageRequest));
    EXPECT_TRUE(client->waitClosed()) << "the third text must not reach another program";
    EXPECT_TRUE(log.waitFor("when it connected; it is dropped")) << log.text();
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

struct WrongAnswer {
    const char* name;
    // Selects whether the wrong answer stands in for PackageRequest or, after a correct request,
    // for PackageReceived.
    bool afterPayload;   // answer the StartPackage correctly and go wrong at the payload
    std::string answer;
    std::string logged;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const WrongAnswer& c, std::ostream* out)
{
    *out << c.name;
}

class ServerWrongAnswer : public ServerConnectionTest, public ::testing::WithParamInterface<WrongAnswer> {};

TEST_P(ServerWrongAnswer, DropsTheClientWithItsLogLine)
{
    const WrongAnswer& c = GetParam();
    auto server = startServer();
    auto client = connect(*server);
    LogCapture log;
    server->send("StateType:1;");
    ASSERT_EQ(client->receive(), "StartPackage");
    if (c.afterPayload) {
        ASSERT_TRUE(client->send(Pipe::PackageRequest));
        ASSERT_EQ(client->receive(), "StateType:1;");
    }
    // The wrong answer is sent where the server expects the next protocol word, so the server must
    // both close the connection and log the case's line.
    ASSERT_TRUE(client->send(c.answer));
    EXPECT_TRUE(client->waitClosed());
    EXPECT_TRUE(log.waitFor(c.logged)) << log.text();
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

// The overlong answers (17 'P's, 40 'R's) are longer than either expected word, so each ends in a
// logged read error rather than a mismatch. The last lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerWrongAnswer,
    ::testing::Values(
        WrongAnswer{"RequestWithAnExtraByte", false, "PackageRequestX", "Unexpected response. Expected package request."},
        WrongAnswer{"ReceivedInsteadOfRequest", false, "PackageReceived", "Unexpected response. Expected package request."},
        WrongAnswer{"OverlongRequest", false, std::string(17, 'P'),
                    "Error while trying to read package request: (90) Message too long"},
        WrongAnswer{"RequestInsteadOfReceived", true, "PackageRequest", "Unexpected response. Expected package received."},
        WrongAnswer{"ShortReceived", true, "PackageReceive", "Unexpected response. Expected package received."},
        WrongAnswer{"OverlongReceived", true, std::string(40, 'R'),
                    "Error while trying to read package received: (90) Message too long"}),
    [](const ::testing::TestParamInfo<WrongAnswer>& info) { return info.param.name; });

// The good client's whole exchange completes while the silent client's acknowledgement time-out is
// still running, so one stalled client does not hold up the others.
TEST_F(ServerConnectionTest, ClientThatNeverAnswersIsDroppedWhileOthersGoOn)
{
    auto server = startServer();
    auto silent = connect(*server);
    auto good = connect(*server);
    LogCapture log;
    server->send("StateType:1;");
    EXPECT_EQ(good->receiveText(), "StateType:1;");
    EXPECT_TRUE(log.waitFor("Timed out waiting for package request")) << log.text();
    EXPECT_TRUE(silent->waitClosed());
    server->send("StateType:2;");
    EXPECT_EQ(good->receiveText(), "StateType:2;");
}

TEST_F(ServerConnectionTest, ClientThatNeverAcknowledgesThePayloadIsDropped)
{
    auto server = startServer();
    auto client = connect(*server);
    LogCapture log;
    server->send("StateType:1;");
    ASSERT_EQ(client->receive(), "StartPackage");
    ASSERT_TRUE(client->send(Pipe::PackageRequest));
    ASSERT_EQ(client->receive(), "StateType:1;");
    // After the payload, the server waits for PackageReceived; without it, the client is dropped
    // after the acknowledgement time-out.
    EXPECT_TRUE(log.waitFor("Timed out waiting for package received")) << log.text();
    EXPECT_TRUE(client->waitClosed());
}

TEST_F(ServerConnectionTest, FourthClientIsRefusedAndAFifthGetsInOnceOneLeaves)
{
    auto server = startServer();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connect(*server));
    ASSERT_EQ(server->clientCount(), 3u);

    // With three clients in place, the fourth is closed at once and never counted.
    RawClient fourth(m_socket);
    EXPECT_TRUE(fourth.waitClosed()) << "the fourth client is closed at once";
    EXPECT_EQ(server->clientCount(), 3u);

    // Destroying the RawClient closes its connection; the server notices and the count falls to 2,
    // which frees a place.
    clients.erase(clients.begin()); // one application exits
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
    auto fifth = connect(*server);
    server->send("StateType:5;");
    EXPECT_EQ(fifth->receiveText(), "StateType:5;");
    // The two clients left still get the text, next to the fifth client.
    for (auto& client : clients)
        EXPECT_EQ(client->receiveText(), "StateType:5;");
}

TEST_F(ServerConnectionTest, ClientFallingTooFarBehindIsDroppedWithAWarning)
{
    ServerConnection::Options options = patientOptions();
    // The slow client never answers, so the texts pile up. Six texts are sent, and the client is
    // dropped once 4 are waiting.
    options.maxQueuedTexts = 4;
    auto server = startServer(options);
    auto slow = connect(*server);
    LogCapture log;
    for (int i = 0; i < 6; ++i)
        server->send("StateType:1;N:" + std::to_string(i) + ";");
    EXPECT_TRUE(log.waitFor("has 4 texts waiting and is dropped")) << log.text();
    EXPECT_TRUE(slow->waitClosed());
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

// A client that answers every exchange but reads nothing lets its receive
// queue fill; the server then waits for room at most one write time-out and
// drops it with the write's warning.
TEST_F(ServerConnectionTest, ClientWhoseQueueStaysFullIsDroppedAfterOneWriteTimeOut)
{
    ServerConnection::Options options = patientOptions();
    options.writeTimeout = std::chrono::milliseconds(300);
    auto server = startServer(options);
    auto stuffed = connect(*server);
    LogCapture log;
    // "StateType:4;N:" is 14 characters, and with the closing ';' the text is MaxTextSize - 1
    // bytes, just inside the limit.
    const std::string text = "StateType:4;N:" + std::string(Pipe::MaxTextSize - 16, 'x') + ";";
    constexpr int Texts = 40; // far beyond what one socket holds unread
    for (int i = 0; i < Texts; ++i)
        server->send(text);
    // Answer only once the first exchange is under way (an answer that comes
    // unasked would end the client at once).
    ASSERT_EQ(Platform::waitReadable(stuffed->connection().fd(), nullptr, std::chrono::seconds(10)),
              Platform::WaitResult::Ready);
    // Answers are written blind, one request and one acknowledgement per text, without reading
    // anything. Writing stops once a send fails.
    for (int i = 0; i < Texts; ++i) {
        if (!stuffed->send(Pipe::PackageRequest) || !stuffed->send(Pipe::PackageReceived))
            break;
    }
    // Depending on where the socket fills up, the write that times out is either a payload or a
    // StartPackage, so either log line with ETIMEDOUT is accepted.
    EXPECT_TRUE(waitUntil([&] {
        const std::string logged = log.text();
        return logged.find("Error while trying to send a message over the named pipe: (" +
                           std::to_string(ETIMEDOUT)) != std::string::npos ||
               logged.find("Error while trying to send start package message: (" + std::to_string(ETIMEDOUT)) !=
                   std::string::npos;
    })) << log.text();
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
}

TEST_F(ServerConnectionTest, RefusedClientIsClosedAtAcceptWithoutAnyText)
{
    // The verdict is set to refuse before start, so the very first check fails.
    m_verdict = false;
    auto server = startServer();
    RawClient client(m_socket);
    EXPECT_TRUE(client.waitClosed()) << "closed as soon as the check fails, before any exchange";
    // One verification only: the client is refused at accept and never reaches the check before
    // its first text.
    EXPECT_EQ(m_verifications.load(), 1);
    EXPECT_EQ(server->clientCount(), 0u);
}

TEST_F(ServerConnectionTest, ServerWithoutVerifierRefusesEveryClient)
{
    // No verifier is set here, which is the case under test; the default options are enough.
    ServerConnection::Options options;
    options.socketPath = m_socket;
    ServerConnection server(options);
    server.start();
    LogCapture log;
    RawClient client(m_socket);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(log.waitFor("No verification of pipe clients is set up"));
    EXPECT_EQ(server.clientCount(), 0u);
}

// One uid holds at most two places; a third client of the same uid is closed
// at once while the two keep theirs, and gets in when one leaves.
TEST_F(ServerConnectionTest, OneUidHoldsAtMostTwoPlaces)
{
    ServerConnection::Options options = patientOptions();
    options.maxClientsPerUid = Pipe::MaxClientsPerUid;
    auto server = startServer(options);
    auto first = connect(*server);
    auto second = connect(*server);
    LogCapture log;
    RawClient third(m_socket);
    EXPECT_TRUE(third.waitClosed());
    EXPECT_TRUE(log.waitFor("already holds 2 of the pipe's places")) << log.text();
    EXPECT_EQ(server->clientCount(), 2u);
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    auto again = connect(*server);
    server->send("StateType:1;");
    EXPECT_EQ(again->receiveText(), "StateType:1;");
    EXPECT_EQ(second->receiveText(), "StateType:1;");
}

// After the first refusals of a uid in a minute, its refusals are counted
// instead of logged: a loop of refused clients adds a bounded number of lines.
TEST_F(ServerConnectionTest, RepeatedRefusalsAreLoggedABoundedNumberOfTimes)
{
    m_verdict = false;
    auto server = startServer();
    LogCapture log;
    // Forty refused clients in a row, each waited on until it is closed, so every refusal is
    // counted by the verifier.
    for (int i = 0; i < 40; ++i) {
        RawClient client(m_socket);
        ASSERT_TRUE(client.waitClosed());
    }
    EXPECT_EQ(m_verifications.load(), 40);
    server->stop(); // hands over the count of the refusals not logged
    EXPECT_TRUE(log.waitFor("more clients of uid " + std::to_string(::getuid()))) << log.text();
    // Forty refusals must fit in under 4000 bytes of log, which shows most were counted rather
    // than logged.
    EXPECT_LT(log.text().size(), 4000u) << log.text();
}

TEST_F(ServerConnectionTest, TextsThatCannotTravelAreNotSent)
{
    auto server = startServer();
    auto client = connect(*server);
    LogCapture log;
    // A text one byte too long and an empty text are both rejected. The client's first delivered
    // text is then the maximum-size one, which shows the rejected texts never entered its queue.
    server->send(std::string(Pipe::MaxTextSize + 1, 'x'));
    server->send("");
    EXPECT_TRUE(log.waitFor("cannot travel on the pipe"));
    server->send(std::string(Pipe::MaxTextSize, 'y'));
    EXPECT_EQ(client->receiveText(), std::string(Pipe::MaxTextSize, 'y'));
}

TEST_F(ServerConnectionTest, StopEndsEveryClientAndRemovesTheSocket)
{
    auto server = startServer();
    auto a = connect(*server);
    auto b = connect(*server);
    LogCapture log;
    ASSERT_TRUE(std::filesystem::exists(m_socket));
    server->stop();
    EXPECT_FALSE(server->running());
    EXPECT_TRUE(a->waitClosed());
    EXPECT_TRUE(b->waitClosed());
    EXPECT_FALSE(std::filesystem::exists(m_socket));
    const std::string text = log.text();
    // The stopped line is searched for only after the initiating line, so the two must appear in
    // that order.
    const auto initiated = text.find("Initiate stopping of the pipe service thread");
    ASSERT_NE(initiated, std::string::npos);
    EXPECT_NE(text.find("The pipe service thread stopped", initiated), std::string::npos);

    // Stop removed the socket file, so starting again can bind the same path.
    server->start(); // and it can start again
    auto c = connect(*server);
    server->send("StateType:1;");
    EXPECT_EQ(c->receiveText(), "StateType:1;");
}

TEST_F(ServerConnectionTest, StopDeliversWhatIsQueuedBeforeTheClientsEnd)
{
    auto server = startServer();
    auto client = connect(*server);
    server->send("StateType:4;TR:1;");
    server->send("StateType:4;TR:2;");
    // Stop runs on another thread because it waits for the queued texts to be delivered, and those
    // exchanges need the test thread to answer.
    auto stopping = std::async(std::launch::async, [&] { server->stop(); });
    EXPECT_EQ(client->receiveText(), "StateType:4;TR:1;");
    EXPECT_EQ(client->receiveText(), "StateType:4;TR:2;");
    EXPECT_TRUE(client->waitClosed());
    // get() also rethrows any exception stop raised.
    stopping.get();
    EXPECT_FALSE(server->running());
}

TEST_F(ServerConnectionTest, AtStopAClientThatTakesNothingIsDroppedWithinOneWriteTimeOut)
{
    ServerConnection::Options options = patientOptions();
    // With a 100 ms acknowledgement time-out, stop can finish even though the client never reads.
    // The client is dropped through the request time-out.
    options.acknowledgementTimeout = std::chrono::milliseconds(100);
    options.writeTimeout = std::chrono::milliseconds(300);
    auto server = startServer(options);
    auto silent = connect(*server);
    LogCapture log;
    server->send("StateType:4;TR:3;");
    server->send("StateType:4;TR:4;");
    server->stop(); // returns although the client never reads
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_TRUE(log.waitFor("Timed out waiting for package request")) << log.text();
}

TEST_F(ServerConnectionTest, SecondServerOnTheSameSocketCannotStart)
{
    auto first = startServer();
    ServerConnection::Options options;
    options.socketPath = m_socket;
    ServerConnection second(options);
    try {
        // While the first server holds the path, starting a second must throw system_error with
        // EADDRINUSE.
        second.start();
        FAIL() << "a second server started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EADDRINUSE);
    }
}

TEST_F(ServerConnectionTest, ListenerIsCalledForEveryNewClientAndRegisteredOnce)
{
    // The listener queues a text on the new connection itself, so the client receives it without
    // any server->send.
    struct Counter : ServerConnection::ConnectionListener {
        std::atomic<int> calls{0};
        void clientConnected(ServerConnection::ClientConnection& client) override
        {
            ++calls;
            client.queue("StateType:7;first:1;");
        }
    } listener;

    auto server = startServer();
    server->addConnectionListener(&listener);
    try {
        // Adding the same listener pointer a second time throws runtime_error with the message
        // checked below.
        server->addConnectionListener(&listener);
        FAIL() << "the same listener was added twice";
    } catch (const std::runtime_error& e) {
        // The quotation mark is U+2019, written in UTF-8.
        EXPECT_STREQ(e.what(), "The listener was already in the server\xE2\x80\x99s list of client connection listeners.");
    }
    // Connected without connect(), because the listener's text is the only thing this client is
    // waiting for.
    RawClient client(m_socket);
    EXPECT_EQ(client.receiveText(), "StateType:7;first:1;");
    EXPECT_EQ(listener.calls.load(), 1);
    // Unregisters the stack listener, so the server no longer holds a pointer to it.
    server->removeConnectionListener(&listener);
}

} // namespace
} // namespace Cartivo
