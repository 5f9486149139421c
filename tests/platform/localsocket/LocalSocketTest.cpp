/*
 * Exercises the local socket layer end to end inside one process. A LocalServer binds a
 * message-oriented Unix-domain socket at a path under a TempRoot, LocalConnection::connect dials
 * it, and server.accept hands out connections whose receive returns a status plus one whole
 * message. Waits take an optional stop Event and a timeout, and receive also takes a size limit.
 * The server can cap live connections and pace its accepts by a rate measured on a given clock. It
 * also sets the modes of the socket file and its folder and handles a file already at the path.
 */
#include "platform/localsocket/LocalSocket.h"
#include "platform/clock/FakeClock.h"
#include "platform/sync/Event.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Cartivo::Platform;
using namespace std::chrono_literals;

namespace {

// Converts text into the byte vector that send takes and receive returns, so messages compare
// directly with ==.
std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

class LocalSocketTest : public ::testing::Test {
protected:
    Cartivo::Test::TempRoot root;
    // The socket sits two folders below the root, so the server's handling of its parent folder
    // and folderMode is exercised.
    std::filesystem::path path = root / "run" / "cartivo" / "test.sock";
};

} // namespace

TEST_F(LocalSocketTest, MessagesKeepTheirBoundariesAndPeerIsKnown)
{
    // Both modes are checked with stat below: the socket file must have exactly 0660 and its
    // parent folder 0750.
    LocalServer server(path, {.socketMode = 0660, .folderMode = 0750});
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);

    auto client = LocalConnection::connect(path);
    auto accepted = server.accept(nullptr, 10s);
    ASSERT_TRUE(accepted);
    // The peer credentials name this same process, because client and server both run in it, so
    // pid and uid equal getpid and getuid.
    EXPECT_EQ(accepted->peer().pid, ::getpid());
    EXPECT_EQ(accepted->peer().uid, ::getuid());

    // Two sends queued before any receive still arrive as two messages of 5 and 14 bytes, not one
    // merged run of bytes.
    ASSERT_TRUE(client->send(bytes("first")));
    ASSERT_TRUE(client->send(bytes("second message")));
    auto one = accepted->receive(nullptr, 10s);
    auto two = accepted->receive(nullptr, 10s);
    ASSERT_EQ(one.status, ReceiveStatus::Message);
    ASSERT_EQ(two.status, ReceiveStatus::Message);
    EXPECT_EQ(one.message, bytes("first"));
    EXPECT_EQ(two.message, bytes("second message"));

    // Destroying the client closes its end, so the next receive reports Closed rather than a
    // message or a timeout.
    client.reset();
    EXPECT_EQ(accepted->receive(nullptr, 10s).status, ReceiveStatus::Closed);
}

TEST_F(LocalSocketTest, StopEventEndsWaitsAtOnce)
{
    LocalServer server(path);
    // One Event is shared by both waiters below; setting it once must end both.
    Event stop;
    auto acceptor = std::async(std::launch::async, [&] { return server.accept(&stop); });
    auto client = LocalConnection::connect(path);
    auto accepted = acceptor.get();
    ASSERT_TRUE(accepted);

    auto receiver = std::async(std::launch::async, [&] { return accepted->receive(&stop).status; });
    // No client is pending for this second accept, so only the stop can end it, and it must return
    // nullptr.
    auto acceptorTwo = std::async(std::launch::async, [&] { return server.accept(&stop) == nullptr; });
    stop.set();
    // The 30 s bound turns a missed wake-up into a failed assertion instead of a hung test.
    ASSERT_EQ(receiver.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(receiver.get(), ReceiveStatus::Stopped);
    ASSERT_EQ(acceptorTwo.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(acceptorTwo.get());
}

TEST_F(LocalSocketTest, TimeOutsAndOversizedMessages)
{
    LocalServer server(path);
    auto client = LocalConnection::connect(path);
    auto accepted = server.accept(nullptr, 10s);
    ASSERT_TRUE(accepted);
    // A zero timeout only polls: nothing has been sent yet, so the status is TimedOut.
    EXPECT_EQ(accepted->receive(nullptr, 0ms).status, ReceiveStatus::TimedOut);

    // 100 bytes of value 7 against a 50-byte limit: receive reports TooLarge and drops that
    // message whole, so the following receive still gets "after" intact.
    ASSERT_TRUE(client->send(std::vector<std::uint8_t>(100, 7)));
    ASSERT_TRUE(client->send(bytes("after")));
    EXPECT_EQ(accepted->receive(nullptr, 10s, 50).status, ReceiveStatus::TooLarge);
    const auto next = accepted->receive(nullptr, 10s, 50);
    ASSERT_EQ(next.status, ReceiveStatus::Message);
    EXPECT_EQ(next.message, bytes("after"));

    // An empty message is refused by send with invalid_argument instead of being sent.
    EXPECT_THROW(client->send({}), std::invalid_argument);
}

// Small limits are received with one recv() into a buffer kept for the
// connection (grown when a later limit is larger), large ones by peeking at
// the size first: both take a message of exactly the limit, drop one a byte
// over it whole, and keep the next message intact.
TEST_F(LocalSocketTest, AMessageAtTheLimitArrivesAndOneByteOverIsDroppedWhole)
{
    LocalServer server(path);
    auto client = LocalConnection::connect(path);
    auto accepted = server.accept(nullptr, 10s);
    ASSERT_TRUE(accepted);
    // The limits cover both receive paths: 16 and 50 bytes are small, 64 KiB and one byte more sit
    // on either side of that size, and 100 KiB is large. 20 comes last so a small limit is tried
    // again after the kept buffer has grown.
    for (const std::size_t limit : {std::size_t{16}, std::size_t{50}, std::size_t{64 * 1024},
                                    std::size_t{64 * 1024 + 1}, std::size_t{100 * 1024}, std::size_t{20}}) {
        SCOPED_TRACE(limit);
        const std::vector<std::uint8_t> fits(limit, 0x5a);
        ASSERT_TRUE(client->send(fits));
        const auto first = accepted->receive(nullptr, 10s, limit);
        ASSERT_EQ(first.status, ReceiveStatus::Message);
        EXPECT_EQ(first.message, fits);
        // limit + 1 bytes, then "next": the oversized message must be dropped without eating into
        // the one after it.
        ASSERT_TRUE(client->send(std::vector<std::uint8_t>(limit + 1, 0x33)));
        ASSERT_TRUE(client->send(bytes("next")));
        EXPECT_EQ(accepted->receive(nullptr, 10s, limit).status, ReceiveStatus::TooLarge);
        const auto next = accepted->receive(nullptr, 10s, limit);
        ASSERT_EQ(next.status, ReceiveStatus::Message);
        EXPECT_EQ(next.message, bytes("next"));
    }
    client.reset();
    EXPECT_EQ(accepted->receive(nullptr, 10s, 50).status, ReceiveStatus::Closed);
}

TEST_F(LocalSocketTest, ConnectionsOverTheCapAreClosed)
{
    // With maxConnections = 1, a second client reaches the server while the first is still held
    // and is closed there.
    LocalServer server(path, {.maxConnections = 1});
    auto first = LocalConnection::connect(path);
    auto firstAccepted = server.accept(nullptr, 10s);
    ASSERT_TRUE(firstAccepted);
    // connectionCount counts the accepted connections that are still alive, and it drops when one
    // is destroyed.
    EXPECT_EQ(server.connectionCount(), 1u);

    auto second = LocalConnection::connect(path);
    EXPECT_EQ(server.accept(nullptr, 200ms), nullptr); // refused, nothing handed out
    // The refused client sees its connection closed instead of waiting forever.
    EXPECT_EQ(second->receive(nullptr, 10s).status, ReceiveStatus::Closed);

    // Releasing the only accepted connection frees the slot, so the third client is handed out.
    firstAccepted.reset();
    EXPECT_EQ(server.connectionCount(), 0u);
    auto third = LocalConnection::connect(path);
    EXPECT_TRUE(server.accept(nullptr, 10s));
}

// Over its pace the server takes nothing, not even a connection it would
// close at once for the cap: the clients wait in the listen queue until the
// pace allows the next one. The fake clock stands still unless moved.
TEST_F(LocalSocketTest, ConnectionsBeyondThePaceWaitInTheListenQueue)
{
    FakeClock clock;
    // At two accepts per second, each accept takes one token, whether it hands the client out or
    // closes it for the cap. After the first two, the pause is 1000 / 2 = 500 ms.
    LocalServer server(path, {.maxConnections = 1, .acceptsPerSecond = 2, .paceClock = &clock});
    EXPECT_EQ(server.acceptPause(), 0ms);
    auto first = LocalConnection::connect(path);
    auto second = LocalConnection::connect(path);
    auto third = LocalConnection::connect(path);
    auto firstAccepted = server.accept(nullptr, 0ms);
    ASSERT_TRUE(firstAccepted);
    // The second is over the cap and closed; the third waits for the pace.
    EXPECT_EQ(server.accept(nullptr, 0ms), nullptr);
    EXPECT_EQ(second->receive(nullptr, 10s).status, ReceiveStatus::Closed);
    EXPECT_EQ(server.acceptPause(), 500ms);
    // Without a token, accept waits out only its own 20 ms and takes nothing; the fake clock has
    // not moved, so the pause has not shrunk.
    EXPECT_EQ(server.accept(nullptr, 20ms), nullptr);
    // The third client is still in the listen queue, not accepted and closed, so its receive times
    // out instead of reporting Closed.
    EXPECT_EQ(third->receive(nullptr, 0ms).status, ReceiveStatus::TimedOut);

    // 300 ms of the 500 ms pause pass, leaving 200 ms; the next 200 ms brings it to zero.
    clock.advance(300ms);
    EXPECT_EQ(server.acceptPause(), 200ms);
    // The cap slot is freed before the pace allows another accept, so the third client is handed
    // out rather than closed.
    firstAccepted.reset();
    clock.advance(200ms);
    EXPECT_EQ(server.acceptPause(), 0ms);
    EXPECT_TRUE(server.accept(nullptr, 0ms));
}

TEST_F(LocalSocketTest, StaleSocketIsReplacedLiveOneAndOtherFilesAreNot)
{
    {
        // While this server listens, a second one on the same path must fail with system_error
        // rather than take the file over.
        LocalServer first(path);
        EXPECT_THROW(LocalServer second(path), std::system_error); // somebody listens
    }
    EXPECT_FALSE(std::filesystem::exists(path)); // removed by its owner

    // A socket file nobody listens on, as a crashed server leaves it.
    {
        // Binding without listening and then closing leaves a socket file that refuses
        // connections, which the next server replaces.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // strncpy is given one byte less than sun_path, so the last byte of the zeroed address
        // stays its terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    LocalServer again(path);
    auto client = LocalConnection::connect(path);
    EXPECT_TRUE(again.accept(nullptr, 10s));

    // A regular file at the path is never replaced: the constructor throws with EEXIST and the
    // file keeps its content.
    const auto plainFile = root / "plain";
    Cartivo::Test::writeFile(plainFile, "data");
    try {
        LocalServer refused(plainFile);
        FAIL() << "a plain file was replaced";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    EXPECT_EQ(Cartivo::Test::readFile(plainFile), "data");
}

TEST_F(LocalSocketTest, TheFileAppearsOnlyOnceTheServerListens)
{
    // A client that waits for the file and connects at once is never
    // refused, however the server's start is scheduled.
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> refused{false};
        std::atomic<bool> connected{false};
        std::thread client([&] {
            // The client polls up to 200000 times for the file and connects as soon as it appears.
            // A connect that throws means the file existed before the socket listened.
            for (int tries = 0; tries < 200000 && !connected; ++tries) {
                if (!std::filesystem::exists(path))
                    continue;
                try {
                    LocalConnection::connect(path);
                    connected = true;
                } catch (const std::system_error&) {
                    refused = true;
                    return;
                }
            }
        });
        {
            LocalServer server(path);
            // The join happens inside the server's scope, so the server is still listening while
            // the client tries.
            client.join();
        }
        ASSERT_FALSE(refused) << "round " << round;
    }
    // Nothing but the socket is left in the folder while a server runs.
    LocalServer server(path);
    // Only test.sock may be listed: no other name is left beside it once the server is up.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"test.sock"});
}

TEST_F(LocalSocketTest, ConnectingToNothingFailsClearly)
{
    EXPECT_THROW(LocalConnection::connect(root / "missing.sock"), std::system_error);
    // A 200-character path does not fit in sun_path, which holds 108 bytes on Linux, so connect
    // must throw rather than use a cut path.
    EXPECT_THROW(LocalConnection::connect(std::string(200, 'x')), std::system_error);
}

TEST_F(LocalSocketTest, SendWithinGivesUpOnAPeerThatDoesNotRead)
{
    LocalServer server(path);
    auto client = LocalConnection::connect(path);
    auto accepted = server.accept(nullptr, 10s);
    ASSERT_TRUE(accepted);
    // 4096-byte messages are queued with a zero wait until the peer's buffer is full. The 100000
    // bound ends the loop if sends never fail, and the check below would then fail.
    const std::vector<std::uint8_t> message(4096, 1);
    int queued = 0;
    while (accepted->sendWithin(message, 0ms) && queued < 100000)
        ++queued;
    EXPECT_GT(queued, 0);
    EXPECT_LT(queued, 100000);
    // With the buffer still full, a 50 ms wait ends in false.
    EXPECT_FALSE(accepted->sendWithin(message, 50ms));
    // Once the peer reads, there is room again.
    ASSERT_EQ(client->receive(nullptr, 10s).status, ReceiveStatus::Message);
    // Reading one message frees room for one more send.
    EXPECT_TRUE(accepted->sendWithin(message, 10s));
    client.reset();
    // After the client closes, sendWithin fails even with ten seconds to wait.
    EXPECT_FALSE(accepted->sendWithin(message, 10s));
}
