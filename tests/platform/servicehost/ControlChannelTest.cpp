/*
 * Exercises the local control socket end to end. Each test starts a ControlServer under a
 * temporary root with a Recorder as its handler, talks to it through sendControlCode or a raw
 * LocalConnection, and checks both the reply the client sees and what the handler recorded.
 * Parsing is tested on its own through parseControlMessage. The per-uid limits on open connections
 * and codes per second, and the limit on accepts per second, are also checked. The rate tests
 * drive a FakeClock so token counts come out exact. The Recorder is written by the server while
 * the test reads it, so codes and reasons are read through its locked getters.
 */
#include "platform/servicehost/ControlChannel.h"

#include "platform/clock/FakeClock.h"
#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace Cartivo::Platform {
namespace {

// Views the string's own storage as bytes without copying, so the span is valid only while text
// lives. The size is the string's size, so an embedded NUL, as in the "13\0" case, stays part of
// the message.
std::span<const std::uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ControlChannelTest, MessagesAreParsedStrictly)
{
    struct Case {
        std::string message;
        std::optional<std::uint32_t> code;
    };
    // Each message is paired with the code it must parse to, or nullopt where it must be refused.
    // Accepted cases show that one trailing newline is allowed, as are leading zeros up to ten
    // characters. Values must lie in 128 to 255. Spaces, a sign, two newlines, a NUL, letters and
    // empty input are refused.
    const Case cases[] = {
        {"130", 130u},
        {"128\n", 128u},
        {"255", 255u},
        {"0000000132", 132u},
        {"127", std::nullopt},          // below the user range: a stop is not for any user
        {"1", std::nullopt},
        {"256", std::nullopt},
        {"99999999999", std::nullopt},  // too long
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"13 0", std::nullopt},
        {"-130", std::nullopt},
        {"130\n\n", std::nullopt},
        {std::string("13\0", 3), std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseControlMessage(bytes(c.message));
        EXPECT_EQ(parsed.code, c.code) << c.message;
        // The error text must be empty exactly when a code was parsed, so every refusal carries a
        // reason and a success carries none.
        EXPECT_EQ(parsed.error.empty(), c.code.has_value()) << c.message;
    }
}

// Handler that records every delivered code and rejection reason under one mutex, since the server
// calls it while the test thread reads.
class Recorder final : public ControlServer::Handler {
public:
    // When false, deliver returns null, which the client sees as Rejected with the not-accepting
    // text.
    bool accept = true;
    // Codes the handler "takes long" over: answered only once released.
    std::uint32_t slowCode = 0;
    // Manual-reset event returned for slowCode. The server holds that client's reply until the
    // test sets it.
    std::shared_ptr<Event> slow = std::make_shared<Event>(Event::Reset::Manual);

    // Records the code and peer before deciding, so refused and slow codes are counted as
    // delivered too. The returned event is what the server waits on before replying.
    std::shared_ptr<Event> deliver(std::uint32_t code, const PeerCredentials& peer) override
    {
        std::lock_guard lock(m_mutex);
        delivered.push_back(code);
        lastPeer = peer;
        if (!accept)
            return nullptr;
        if (code == slowCode)
            return slow;
        return handledAlready();
    }
    void rejected(const std::string& reason, const PeerCredentials&) override
    {
        std::lock_guard lock(m_mutex);
        reasons.push_back(reason);
    }
    std::vector<std::uint32_t> deliveredCodes()
    {
        std::lock_guard lock(m_mutex);
        return delivered;
    }
    std::vector<std::string> rejectedReasons()
    {
        std::lock_guard lock(m_mutex);
        return reasons;
    }

    std::vector<std::uint32_t> delivered;
    std::vector<std::string> reasons;
    // Credentials of the most recent delivery.
    PeerCredentials lastPeer;

private:
    std::mutex m_mutex;
};

// Sends one raw message on a fresh connection and waits up to ten seconds for a reply of at most
// 512 bytes. It returns "<no answer>" on close or time-out, so text that sendControlCode would not
// send can still be tried.
std::string requestReply(const std::filesystem::path& path, const std::string& message)
{
    auto connection = LocalConnection::connect(path);
    EXPECT_TRUE(connection->send(bytes(message)));
    const auto reply = connection->receive(nullptr, std::chrono::seconds(10), 512);
    if (reply.status != ReceiveStatus::Message)
        return "<no answer>";
    return std::string(reply.message.begin(), reply.message.end());
}

TEST(ControlChannelTest, CodesAreDeliveredWithTheSendersCredentials)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    ControlServer server(root / "run/cartivo/control", recorder);
    const auto reply = sendControlCode(server.path(), 130);
    EXPECT_EQ(reply.result, ControlDelivery::Delivered) << reply.detail;
    EXPECT_EQ(recorder.deliveredCodes(), std::vector<std::uint32_t>{130});
    EXPECT_EQ(recorder.lastPeer.uid, ::getuid());
    EXPECT_EQ(recorder.lastPeer.pid, ::getpid());
}

TEST(ControlChannelTest, BadMessagesAreDroppedAndTheServerGoesOn)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    ControlServer server(root / "control", recorder);
    // rfind with position 0 is a prefix test: the reply only has to start with this text.
    EXPECT_EQ(requestReply(server.path(), "hello").rfind("ERROR malformed", 0), 0u);
    // A 4096-byte message is refused for its size rather than parsed as digits.
    EXPECT_EQ(requestReply(server.path(), std::string(4096, '7')), "ERROR message too large");
    EXPECT_EQ(requestReply(server.path(), "1").rfind("ERROR control code 1 is not a user control code", 0), 0u);
    // Each refusal reaches the handler's rejected() and none reaches deliver().
    EXPECT_EQ(recorder.rejectedReasons().size(), 3u);
    EXPECT_TRUE(recorder.deliveredCodes().empty());
    // A valid code after the three refusals shows the server kept serving.
    EXPECT_EQ(sendControlCode(server.path(), 128).result, ControlDelivery::Delivered);
    EXPECT_EQ(recorder.deliveredCodes(), std::vector<std::uint32_t>{128});
}

TEST(ControlChannelTest, ASilentClientDoesNotHoldUpOthers)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    ControlServer server(root / "control", recorder);
    std::vector<std::unique_ptr<LocalConnection>> silent;
    // Five connections from the same uid that never send anything.
    for (int i = 0; i < 5; ++i)
        silent.push_back(LocalConnection::connect(server.path()));
    // One uid holds at most two connections; the others are told at once.
    for (std::size_t i = MaxControlConnectionsPerUid; i < silent.size(); ++i) {
        // Connections from index MaxControlConnectionsPerUid on get the refusal as a reply; with
        // the limit of two that is indices 2, 3 and 4. The 30 s wait only bounds the test.
        const auto refused = silent[i]->receive(nullptr, std::chrono::seconds(30), 512);
        ASSERT_EQ(refused.status, ReceiveStatus::Message);
        EXPECT_EQ(std::string(refused.message.begin(), refused.message.end()), "ERROR too many control connections");
    }
    // The silent ones are closed after the request time-out, and the next
    // code of the same uid is taken.
    for (std::size_t i = 0; i < MaxControlConnectionsPerUid; ++i)
        EXPECT_EQ(silent[i]->receive(nullptr, std::chrono::seconds(30), 512).status, ReceiveStatus::Closed);
    // Sent only after both silent connections were closed, so this uid is below its connection
    // limit again.
    EXPECT_EQ(sendControlCode(server.path(), 132).result, ControlDelivery::Delivered);
}

// Codes of one uid beyond the rate are refused with the error reply; the
// fake clock stands still, so exactly the burst is taken.
TEST(ControlChannelTest, OneUidsCodesAreRateLimited)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    FakeClock clock;
    ControlServer server(root / "control", recorder, clock);
    // With the clock standing still exactly ControlCodesPerSecond codes pass, so the bucket starts
    // with one second's worth.
    const auto burst = static_cast<std::size_t>(ControlCodesPerSecond);
    for (std::size_t i = 0; i < burst; ++i)
        ASSERT_EQ(sendControlCode(server.path(), 130).result, ControlDelivery::Delivered) << i;
    const auto refused = sendControlCode(server.path(), 130);
    EXPECT_EQ(refused.result, ControlDelivery::Rejected);
    EXPECT_EQ(refused.detail, "too many control codes");
    // Refused codes never reach deliver(), so the handler saw only the burst.
    EXPECT_EQ(recorder.deliveredCodes().size(), burst);
    clock.advance(std::chrono::milliseconds(200)); // two more tokens
    EXPECT_EQ(sendControlCode(server.path(), 131).result, ControlDelivery::Delivered);
    EXPECT_EQ(sendControlCode(server.path(), 131).result, ControlDelivery::Delivered);
    // The third is refused because the 200 ms bought only two tokens.
    EXPECT_EQ(sendControlCode(server.path(), 131).result, ControlDelivery::Rejected);
}

// Beyond the pace the server takes no connection (so a loop of them costs
// it little); a client then waits in the listen queue and is answered once
// the pace allows. The fake clock stands still unless moved.
TEST(ControlChannelTest, ConnectionsBeyondThePaceWaitTheirTurn)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    FakeClock clock;
    ControlServer server(root / "control", recorder, clock);
    // With the clock still, this many connections are accepted. Each must get some answer,
    // Delivered or Rejected, since these codes may outrun ControlCodesPerSecond.
    const auto pace = static_cast<std::size_t>(ControlAcceptsPerSecond);
    for (std::size_t i = 0; i < pace; ++i)
        ASSERT_NE(sendControlCode(server.path(), 129).result, ControlDelivery::NoAnswer) << i;
    // One connection past the pace: connect and send succeed because the client waits in the
    // listen queue, but no answer comes within 200 ms.
    auto waiting = LocalConnection::connect(server.path());
    ASSERT_TRUE(waiting->send(bytes("132")));
    EXPECT_EQ(waiting->receive(nullptr, std::chrono::milliseconds(200), 512).status, ReceiveStatus::TimedOut);
    // Deliveries equal ControlCodesPerSecond, so the test relies on the accept pace being at least
    // the code rate. Any accepted codes beyond the burst were rejected.
    EXPECT_EQ(recorder.deliveredCodes().size(), static_cast<std::size_t>(ControlCodesPerSecond));

    // A token for the pace and one for the uid's codes.
    clock.advance(std::chrono::milliseconds(static_cast<int>(1000 / std::min(ControlAcceptsPerSecond, ControlCodesPerSecond))));
    const auto answer = waiting->receive(nullptr, std::chrono::seconds(30), 512);
    ASSERT_EQ(answer.status, ReceiveStatus::Message);
    EXPECT_EQ(std::string(answer.message.begin(), answer.message.end()), "OK");
    EXPECT_EQ(recorder.deliveredCodes().back(), 132u);
}

// While one code waits for the handler the server goes on serving: the
// sender of the slow code is answered when the handler is done.
TEST(ControlChannelTest, ACodeWaitingForTheHandlerDoesNotHoldUpOthers)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    // Code 130 returns the manual-reset slow event, so its reply waits for the test.
    recorder.slowCode = 130;
    ControlServer server(root / "control", recorder);
    auto waiting = LocalConnection::connect(server.path());
    ASSERT_TRUE(waiting->send(bytes("130")));
    // Waits until deliver() has run, so the missing reply below is due to the handler and not to
    // timing.
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return recorder.deliveredCodes().size() == 1; }));
    // A zero time-out only polls: no reply may be there yet.
    EXPECT_EQ(waiting->receive(nullptr, std::chrono::milliseconds(0), 512).status, ReceiveStatus::TimedOut);
    // Another client's code is answered while the first is still held.
    EXPECT_EQ(sendControlCode(server.path(), 132).result, ControlDelivery::Delivered);
    // Setting the event lets the server send the held reply.
    recorder.slow->set();
    const auto answer = waiting->receive(nullptr, std::chrono::seconds(30), 512);
    ASSERT_EQ(answer.status, ReceiveStatus::Message);
    EXPECT_EQ(std::string(answer.message.begin(), answer.message.end()), "OK");
}

TEST(ControlChannelTest, AFullQueueIsReportedToTheSender)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    // deliver() now returns null for every code.
    recorder.accept = false;
    ControlServer server(root / "control", recorder);
    const auto reply = sendControlCode(server.path(), 130);
    EXPECT_EQ(reply.result, ControlDelivery::Rejected);
    EXPECT_EQ(reply.detail, "the service is not accepting controls");
}

TEST(ControlChannelTest, NobodyListening)
{
    Cartivo::Test::TempRoot root;
    // No server was started, so the socket path does not exist and the connect failure's errno is
    // reported.
    const auto reply = sendControlCode(root / "run/cartivo/control", 130);
    EXPECT_EQ(reply.result, ControlDelivery::NotRunning);
    EXPECT_EQ(reply.error, ENOENT);
}

} // namespace
} // namespace Cartivo::Platform
