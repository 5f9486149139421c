/*
 * Checks the crash-time formatting helpers against the standard library. civilTimeFromEpoch is
 * compared with gmtime_r over sample instants that include a leap day and the largest 32-bit
 * signed value. dumpFileName is compared with an snprintf of the same pattern. FixedText is
 * checked for its number output and for truncation at its fixed capacity.
 */
#include "platform/crash/CrashHandler.h"
#include "platform/crash/SafeFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

namespace Cartivo::Platform::Crash {
namespace {

TEST(SafeFormatTest, CivilTimeMatchesGmtime)
{
    const std::int64_t samples[] = {0,          59,         86399,      86400,      951782400 /* 2000-02-29 */,
                                    1709164800, 1735689599, 4102444800, 2147483647, 1234567890};
    for (const auto seconds : samples) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm expected{};
        ::gmtime_r(&t, &expected);
        const CivilTime got = civilTimeFromEpoch(seconds);
        EXPECT_EQ(got.year, static_cast<unsigned>(expected.tm_year + 1900)) << seconds;
        EXPECT_EQ(got.month, static_cast<unsigned>(expected.tm_mon + 1)) << seconds;
        EXPECT_EQ(got.day, static_cast<unsigned>(expected.tm_mday)) << seconds;
        EXPECT_EQ(got.hour, static_cast<unsigned>(expected.tm_hour)) << seconds;
        EXPECT_EQ(got.minute, static_cast<unsigned>(expected.tm_min)) << seconds;
        EXPECT_EQ(got.second, static_cast<unsigned>(expected.tm_sec)) << seconds;
    }
}

TEST(SafeFormatTest, DumpFileNameFollowsTheFixedFormat)
{
    const auto when = std::chrono::system_clock::from_time_t(1709164805); // 2024-02-29 00:00:05 UTC
    char expected[260];
    // The expected name is built with snprintf, so every zero-padded field has the same width as
    // in the format under test.
    std::snprintf(expected, sizeof expected, "cartivo_service_%s_%04u-%02u-%02u_%02u-%02u-%02u.dmp", "CART-07", 2024u,
                  2u, 29u, 0u, 0u, 5u);
    EXPECT_EQ(dumpFileName("CART-07", when), expected);
}

TEST(SafeFormatTest, NumbersAndBounds)
{
    FixedText<64> text;
    text.appendHex(0xdeadbeef);
    text.append(' ');
    text.appendSigned(-2147024883);
    text.append(' ');
    // The second argument is a minimum width padded with zeros, so 7 becomes 007.
    text.appendDecimal(7, 3);
    EXPECT_EQ(text.view(), "0xdeadbeef -2147024883 007");

    // With a capacity of 8, only the first 7 of the ten appended characters remain, 0123456, and
    // the truncated flag is set.
    FixedText<8> small;
    small.append("0123456789");
    EXPECT_EQ(small.view(), "0123456");
    EXPECT_TRUE(small.truncated());
}

} // namespace
} // namespace Cartivo::Platform::Crash
