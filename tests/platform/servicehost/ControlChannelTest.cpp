#include "platform/servicehost/ControlChannel.h"

#include "support/ChildProcess.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace Cartivo::Platform {
namespace {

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
        EXPECT_EQ(parsed.error.empty(), c.code.has_value()) << c.message;
    }
}

class Recorder final : public ControlServer::Handler {
public:
    bool accept = true;

    bool deliver(std::uint32_t code, const PeerCredentials& peer) override
    {
        std::lock_guard lock(m_mutex);
        delivered.push_back(code);
        lastPeer = peer;
        return accept;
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
    PeerCredentials lastPeer;

private:
    std::mutex m_mutex;
};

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
    EXPECT_EQ(requestReply(server.path(), "hello").rfind("ERROR malformed", 0), 0u);
    EXPECT_EQ(requestReply(server.path(), std::string(4096, '7')), "ERROR message too large");
    EXPECT_EQ(requestReply(server.path(), "1").rfind("ERROR control code 1 is not a user control code", 0), 0u);
    EXPECT_EQ(recorder.rejectedReasons().size(), 3u);
    EXPECT_TRUE(recorder.deliveredCodes().empty());
    EXPECT_EQ(sendControlCode(server.path(), 128).result, ControlDelivery::Delivered);
    EXPECT_EQ(recorder.deliveredCodes(), std::vector<std::uint32_t>{128});
}

TEST(ControlChannelTest, ASilentClientDoesNotHoldUpOthers)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    ControlServer server(root / "control", recorder);
    std::vector<std::unique_ptr<LocalConnection>> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(LocalConnection::connect(server.path()));
    EXPECT_EQ(sendControlCode(server.path(), 132).result, ControlDelivery::Delivered);
    // The silent ones are closed after the request time-out.
    const auto closed = silent.front()->receive(nullptr, std::chrono::seconds(30), 512);
    EXPECT_EQ(closed.status, ReceiveStatus::Closed);
}

TEST(ControlChannelTest, AFullQueueIsReportedToTheSender)
{
    Cartivo::Test::TempRoot root;
    Recorder recorder;
    recorder.accept = false;
    ControlServer server(root / "control", recorder);
    const auto reply = sendControlCode(server.path(), 130);
    EXPECT_EQ(reply.result, ControlDelivery::Rejected);
    EXPECT_EQ(reply.detail, "the service is not accepting controls");
}

TEST(ControlChannelTest, NobodyListening)
{
    Cartivo::Test::TempRoot root;
    const auto reply = sendControlCode(root / "run/cartivo/control", 130);
    EXPECT_EQ(reply.result, ControlDelivery::NotRunning);
    EXPECT_EQ(reply.error, ENOENT);
}

} // namespace
} // namespace Cartivo::Platform
