/*
 * Drives a ClientProtocol by hand through the client side of the exchange, with no socket.
 * onMessage returns the reply bytes to write, or an empty reply when nothing is to be written.
 * onReplyWritten moves the phase on once that reply has gone out. takeText hands over a finished
 * payload once and resets the protocol. The tests pin down the order StartPackage, PackageRequest,
 * payload, PackageReceived, delivery. They also cover the edge cases: stray messages, zero bytes,
 * the size limit, oversized payloads and restart.
 */
#include "common/pipe/ClientProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Cartivo::Pipe {
namespace {

// Copies the characters one by one, so embedded zero bytes are kept as data; the zero-byte test
// depends on this.
std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

using Phase = ClientProtocol::Phase;

TEST(ClientProtocol, WalksThroughTheExchange)
{
    ClientProtocol protocol;
    EXPECT_EQ(protocol.phase(), Phase::AwaitingStartPackage);
    EXPECT_EQ(protocol.onMessage(bytes("StartPackage")), PackageRequest);
    // The phase does not move when the reply is returned, only when the caller reports that it was
    // written.
    protocol.onReplyWritten();
    EXPECT_EQ(protocol.phase(), Phase::AwaitingPayload);
    // Right after the request, no payload has arrived, so there is nothing to take.
    EXPECT_FALSE(protocol.takeText());
    EXPECT_EQ(protocol.onMessage(bytes("StateType:4;CR:50;")), PackageReceived);
    EXPECT_EQ(protocol.phase(), Phase::Acknowledging);
    EXPECT_FALSE(protocol.takeText()) << "nothing is delivered before the acknowledgement is written";
    protocol.onReplyWritten();
    EXPECT_EQ(protocol.phase(), Phase::Deliver);
    // Taking the text also returns the protocol to waiting for the next StartPackage.
    EXPECT_EQ(protocol.takeText(), std::optional<std::string_view>("StateType:4;CR:50;"));
    EXPECT_EQ(protocol.phase(), Phase::AwaitingStartPackage);
}

TEST(ClientProtocol, IgnoresAnythingButStartPackageWhileAwaitingIt)
{
    ClientProtocol protocol;
    // Near misses (one byte short, a trailing space), other protocol words and a payload all get
    // an empty reply, so only an exact StartPackage starts an exchange.
    for (const char* other : {"StartPackag", "StartPackage ", "PackageRequest", "EndPackage", "StateType:1;"})
        EXPECT_TRUE(protocol.onMessage(bytes(other)).empty()) << other;
    EXPECT_EQ(protocol.phase(), Phase::AwaitingStartPackage);
}

TEST(ClientProtocol, TextIsCutAtItsFirstZeroByteAndAtMostMaxTextSize)
{
    ClientProtocol protocol;
    protocol.onMessage(bytes("StartPackage"));
    protocol.onReplyWritten();
    // The explicit length 5 keeps the zero and "cd"; the delivered text stops at the zero, giving
    // "ab".
    std::string withZero("ab\0cd", 5);
    protocol.onMessage(bytes(withZero));
    protocol.onReplyWritten();
    EXPECT_EQ(protocol.takeText(), std::optional<std::string_view>("ab"));

    protocol.onMessage(bytes("StartPackage"));
    protocol.onReplyWritten();
    // Exactly MaxTextSize bytes is still delivered whole; one byte more counts as oversized in the
    // next test.
    const std::string full(MaxTextSize, 'x');
    protocol.onMessage(bytes(full));
    protocol.onReplyWritten();
    EXPECT_EQ(protocol.takeText()->size(), MaxTextSize);
}

TEST(ClientProtocol, OversizedPayloadIsAcknowledgedButNotDelivered)
{
    ClientProtocol protocol;
    // An oversized message before any StartPackage is ignored like any other stray message.
    EXPECT_TRUE(protocol.onOversizedMessage().empty()) << "no payload is expected yet";
    protocol.onMessage(bytes("StartPackage"));
    protocol.onReplyWritten();
    EXPECT_EQ(protocol.onOversizedMessage(), PackageReceived);
    protocol.onReplyWritten();
    EXPECT_FALSE(protocol.takeText());
    EXPECT_EQ(protocol.phase(), Phase::AwaitingStartPackage);

    // The same through onMessage with a payload one byte too long.
    protocol.onMessage(bytes("StartPackage"));
    protocol.onReplyWritten();
    // A payload of MaxTextSize + 1 bytes takes the oversized path: it is acknowledged, so the
    // exchange ends normally, but it is never delivered.
    EXPECT_EQ(protocol.onMessage(bytes(std::string(MaxTextSize + 1, 'y'))), PackageReceived);
    protocol.onReplyWritten();
    EXPECT_FALSE(protocol.takeText());
}

TEST(ClientProtocol, RestartForgetsAHalfDoneExchange)
{
    ClientProtocol protocol;
    protocol.onMessage(bytes("StartPackage"));
    protocol.onReplyWritten();
    // Restart drops the half-done exchange; the payload that follows is then treated as a stray
    // message.
    protocol.restart();
    EXPECT_EQ(protocol.phase(), Phase::AwaitingStartPackage);
    EXPECT_TRUE(protocol.onMessage(bytes("StateType:1;")).empty());
}

} // namespace
} // namespace Cartivo::Pipe
