/*
 * Checks that clampedIntervalMs turns a count of seconds into milliseconds held between one second
 * and one day, and that it logs the named setting only when it had to clamp. Each case runs under
 * its own LogCapture, so one case's log line cannot count for another.
 */
#include "service/components/ServiceComponents.h"

#include "support/ProgramLog.h"

#include <gtest/gtest.h>

#include <cstdint>

using Cartivo::Service::clampedIntervalMs;
using Cartivo::Test::LogCapture;

namespace {

struct IntervalCase {
    std::int64_t seconds;
    std::uint64_t expectedMs;
    bool logged;
};

TEST(Intervals, AreHeldBetweenOneSecondAndOneDayIn64Bits)
{
    // 4'294'968 s is the smallest count whose milliseconds pass 2^32: 4'294'968'000 would wrap to
    // 704 ms in 32 bits.
    const IntervalCase cases[] = {
        {30, 30'000, false},
        {1, 1'000, false},
        {86'400, 86'400'000, false},
        // 0x20000000 s times 1000 wraps to 0 in 32 bits: a poll without pause.
        {0x20000000, 86'400'000, true},
        {4'294'968, 86'400'000, true},
        {86'401, 86'400'000, true},
        {0, 1'000, true},
        {-5, 1'000, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(clampedIntervalMs(c.seconds, "UsbPowerModulePollInterval"), c.expectedMs) << c.seconds;
        const bool logged =
            log.text().find("UsbPowerModulePollInterval of " + std::to_string(c.seconds) + " s is out of range") !=
            std::string::npos;
        EXPECT_EQ(logged, c.logged) << c.seconds;
    }
}

} // namespace
