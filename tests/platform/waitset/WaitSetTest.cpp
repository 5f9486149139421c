/*
 * Checks waitForAny over an array of WaitSource entries, each a descriptor with a readiness to
 * wait for. It returns the index of the lowest ready entry, or nullopt once the time-out passes,
 * and it skips negative descriptors. Event::fd lets events join the same wait as sockets, and a
 * set Event counts as ready.
 */
#include "platform/waitset/WaitSet.h"

#include "platform/sync/Event.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace Cartivo::Platform {
namespace {

TEST(WaitSet, ReportsTheLowestReadySource)
{
    Event first;
    Event second;
    Event third;
    second.set();
    third.set();
    const std::array<WaitSource, 3> sources{{{first.fd()}, {second.fd()}, {third.fd()}}};
    // Both second and third are ready; the lower index wins.
    EXPECT_EQ(waitForAny(sources), std::optional<std::size_t>(1));
    first.set();
    EXPECT_EQ(waitForAny(sources), std::optional<std::size_t>(0));
}

TEST(WaitSet, TimesOutWhenNothingIsReadyAndSkipsNegativeDescriptors)
{
    Event idle;
    const std::array<WaitSource, 2> sources{{{-1}, {idle.fd()}}};
    EXPECT_EQ(waitForAny(sources, std::chrono::milliseconds(1)), std::nullopt);
}

TEST(WaitSet, WakesForAnEventSetByAnotherThread)
{
    Event stop;
    Event message(Event::Reset::Auto);
    const std::array<WaitSource, 2> sources{{{stop.fd()}, {message.fd()}}};
    std::thread setter([&] { message.set(); });
    EXPECT_EQ(waitForAny(sources, std::chrono::seconds(30)), std::optional<std::size_t>(1));
    setter.join();
    // The wait left the auto-reset event signalled, so the signal is still there for tryConsume.
    EXPECT_TRUE(message.tryConsume());
}

TEST(WaitSet, WritableAndHangUpCountAsReady)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    Event stop;
    const std::array<WaitSource, 2> writable{{{stop.fd()}, {pair[0], WaitFor::Writable}}};
    EXPECT_EQ(waitForAny(writable, std::chrono::seconds(30)), std::optional<std::size_t>(1));
    const std::array<WaitSource, 2> readable{{{stop.fd()}, {pair[0], WaitFor::Readable}}};
    EXPECT_EQ(waitForAny(readable, std::chrono::milliseconds(1)), std::nullopt);
    ::close(pair[1]); // the peer leaves
    // Closing the peer gives pair[0] a hang-up, which wakes a wait for reading although no data
    // arrived.
    EXPECT_EQ(waitForAny(readable, std::chrono::seconds(30)), std::optional<std::size_t>(1));
    ::close(pair[0]);
}

} // namespace
} // namespace Cartivo::Platform
