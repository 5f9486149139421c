/*
 * The real clock: wall and steady time straight from std::chrono, sleeps that block the calling
 * thread, and one process-wide instance from system().
 */
#include "platform/clock/Clock.h"

#include <ctime>
#include <thread>

namespace Cartivo::Platform {

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::WallTime SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

Clock::SteadyTime SystemClock::steadyNow() const
{
    return std::chrono::steady_clock::now();
}

void SystemClock::sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

long SystemClock::utcOffsetSeconds(WallTime at) const
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::tzset();
    if (!::localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

} // namespace Cartivo::Platform
