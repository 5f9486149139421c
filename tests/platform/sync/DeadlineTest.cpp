#include "platform/sync/Deadline.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Cartivo::Platform::pollTimeoutMs;

// poll() takes whole milliseconds and never wakes early: the time left is
// rounded up, so a wait reaches its deadline in one call instead of ending
// with poll(0) calls for the last fraction of a millisecond.
TEST(Deadline, PollTimeOutIsTheTimeLeftRoundedUpAndZeroOnlyOnceItHasPassed)
{
    const auto now = std::chrono::steady_clock::time_point{} + 1h;
    const struct {
        std::chrono::nanoseconds left;
        int timeoutMs;
    } cases[] = {
        {1000ms, 1000},     {999'600us, 1000}, {1ms, 1},   {400us, 1}, {1ns, 1},
        {0ns, 0},           {-1ns, 0},         {-5s, 0},   {1001ms, 1001},
        {24h * 365 * 40, 1 << 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pollTimeoutMs(now + c.left, now), c.timeoutMs) << c.left.count() << " ns left";
    EXPECT_EQ(pollTimeoutMs(std::nullopt, now), -1);
}
