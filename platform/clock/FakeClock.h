/*
 * Keeps one wall time and one elapsed duration under a mutex; advance() moves both, while setNow()
 * moves only the wall time, so steady time never goes back.
 */
#pragma once
// A clock that only moves when told to. sleepFor() advances it at once, so
// code that waits through the clock runs without sleeping in tests.

#include "platform/clock/Clock.h"

#include <atomic>
#include <mutex>

namespace Cartivo::Platform {

class FakeClock final : public Clock {
public:
    // Starts by default at a fixed wall time with offset 0, so every run sees the same times.
    explicit FakeClock(WallTime start = WallTime{std::chrono::seconds{1'700'000'000}}, long utcOffset = 0)
        : m_wall(start), m_offset(utcOffset)
    {
    }

    WallTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_wall;
    }
    SteadyTime steadyNow() const override
    {
        std::lock_guard lock(m_mutex);
        // Steady time is the steady clock's epoch plus all time advanced: zero when built, 90 s
        // after advance(90 s), whatever setNow did.
        return SteadyTime{} + m_elapsed;
    }
    void sleepFor(std::chrono::milliseconds duration) override
    {
        advance(duration);
        m_sleeps.fetch_add(1);
    }
    long utcOffsetSeconds(WallTime) const override
    {
        std::lock_guard lock(m_mutex);
        return m_offset;
    }

    void advance(std::chrono::milliseconds duration)
    {
        std::lock_guard lock(m_mutex);
        m_wall += duration;
        m_elapsed += duration;
    }
    void setNow(WallTime t)
    {
        std::lock_guard lock(m_mutex);
        m_wall = t;
    }
    void setUtcOffset(long seconds)
    {
        std::lock_guard lock(m_mutex);
        m_offset = seconds;
    }
    // Counts sleepFor calls only; a direct advance() leaves it unchanged.
    int sleeps() const { return m_sleeps.load(); }

private:
    mutable std::mutex m_mutex;
    WallTime m_wall;
    std::chrono::milliseconds m_elapsed{0};
    long m_offset;
    std::atomic<int> m_sleeps{0};
};

} // namespace Cartivo::Platform
