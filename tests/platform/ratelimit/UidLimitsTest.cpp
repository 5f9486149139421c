/*
 * Tests the rate-limiting pieces under a FakeClock that moves only when advanced. TokenBucket
 * refills at a rate up to a burst and tells how long until the next token. UidRateLimiter keeps a
 * separate bucket for each uid. RefusalLog logs the first few refusals per uid in full, counts the
 * rest, and hands one summary per window to a sink callback, with flush for pending counts.
 */
#include "platform/ratelimit/UidLimits.h"

#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace Cartivo::Platform {
namespace {

using namespace std::chrono_literals;

TEST(UidRateLimiterTest, EachUidHasItsOwnBucket)
{
    FakeClock clock;
    // Ten per second with a burst of ten: fifty immediate tries take exactly 10, and 100 ms later
    // one token, 10/s × 0.1 s, is back.
    UidRateLimiter limiter(clock, 10, 10);
    int taken = 0;
    for (int i = 0; i < 50; ++i)
        taken += limiter.admit(1000) ? 1 : 0;
    EXPECT_EQ(taken, 10);
    EXPECT_TRUE(limiter.admit(1001)); // another user is not held up
    clock.advance(100ms);
    EXPECT_TRUE(limiter.admit(1000));
    EXPECT_FALSE(limiter.admit(1000));
    clock.advance(1h); // refills to the burst, no further
    taken = 0;
    for (int i = 0; i < 50; ++i)
        taken += limiter.admit(1000) ? 1 : 0;
    EXPECT_EQ(taken, 10);
}

TEST(TokenBucketTest, SaysHowLongUntilTheNextToken)
{
    FakeClock clock;
    // The trace fits 4 tokens per second with a burst of 2: after two takes the next token is 1000
    // / 4 = 250 ms away.
    TokenBucket bucket(clock, 4, 2);
    EXPECT_TRUE(bucket.full());
    EXPECT_EQ(bucket.untilNext(), 0ms);
    EXPECT_TRUE(bucket.take());
    EXPECT_TRUE(bucket.take());
    EXPECT_FALSE(bucket.take());
    EXPECT_EQ(bucket.untilNext(), 250ms);
    clock.advance(100ms);
    EXPECT_EQ(bucket.untilNext(), 150ms);
    // 100 + 149 = 249 ms of the 250 have passed; the remaining fraction of a millisecond is
    // reported as 1 ms.
    clock.advance(149ms);
    EXPECT_EQ(bucket.untilNext(), 1ms); // never zero before the token is there
    clock.advance(1ms);
    EXPECT_EQ(bucket.untilNext(), 0ms);
    EXPECT_FALSE(bucket.full());
    clock.advance(1h);
    EXPECT_TRUE(bucket.full()); // refills to the burst, no further
    EXPECT_TRUE(bucket.take());
    EXPECT_TRUE(bucket.take());
    EXPECT_FALSE(bucket.take());
}

TEST(RefusalLogTest, TheFirstFewAreLoggedThenOneSummaryPerWindow)
{
    FakeClock clock;
    // Three full log lines per uid, then one summary per 60-second window.
    RefusalLog log(clock, 3, std::chrono::seconds(60));
    struct Summary {
        uid_t uid;
        std::uint64_t count;
    };
    std::vector<Summary> summaries;
    const auto sink = [&](uid_t uid, std::uint64_t count, std::chrono::seconds) { summaries.push_back({uid, count}); };

    int full = 0;
    // Of 1000 refusals for uid 1000, record returns true for the first three only; the other 997
    // are counted for the summary.
    for (int i = 0; i < 1000; ++i)
        full += log.record(1000, sink) ? 1 : 0;
    EXPECT_EQ(full, 3);
    EXPECT_TRUE(log.quiet(1000));
    EXPECT_FALSE(log.quiet(1001));
    EXPECT_TRUE(log.record(1001, sink)); // counted apart
    EXPECT_TRUE(summaries.empty());

    log.flush(sink); // nothing has ended yet
    EXPECT_TRUE(summaries.empty());

    // 61 s ends the window: quiet turns false, and the next record first gives the sink uid 1000's
    // 997 counted refusals, then is logged in full again.
    clock.advance(61s);
    EXPECT_FALSE(log.quiet(1000));
    EXPECT_TRUE(log.record(1000, sink)); // a new window: the old one's summary first
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].uid, 1000u);
    EXPECT_EQ(summaries[0].count, 997u);

    // The record at the new window's start was the first of its three full lines, so of these ten
    // two more are logged and eight are counted. flush with true reports them although the window
    // has not ended.
    for (int i = 0; i < 10; ++i)
        log.record(1000, sink);
    log.flush(sink, true); // at stop: every count, none lost
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[1].count, 8u);
}

} // namespace
} // namespace Cartivo::Platform
