#pragma once
// Time as the system sees it. Everything that measures intervals, time-outs,
// retries or ages takes a Clock, so tests can run "30 minutes later" at once.

#include <chrono>

namespace Cartivo::Platform {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Wall-clock time (UTC based).
    virtual WallTime now() const = 0;
    // Monotonic time for intervals and deadlines.
    virtual SteadyTime steadyNow() const = 0;
    // Blocks the caller for the duration (a fake clock advances instead).
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    // Offset of local time from UTC at the given instant, in seconds east of
    // Greenwich, daylight saving time included. Follows TZ.
    virtual long utcOffsetSeconds(WallTime at) const = 0;

    // The process-wide real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    WallTime now() const override;
    SteadyTime steadyNow() const override;
    void sleepFor(std::chrono::milliseconds duration) override;
    long utcOffsetSeconds(WallTime at) const override;
};

} // namespace Cartivo::Platform
