/*
 * Exercises Event. A manual-reset event stays signalled through any number of waits until it is
 * reset, while an auto-reset one is consumed by the first successful wait. waitAny reports the
 * lowest index among signalled events, and a set from another thread ends a wait well before its
 * time-out. A 0 ms wait only checks the state.
 */
#include "platform/sync/Event.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

using Cartivo::Platform::Event;
using namespace std::chrono_literals;

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    Event e(Event::Reset::Manual);
    EXPECT_FALSE(e.wait(0ms));
    e.set();
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.wait(0ms));
    e.reset();
    EXPECT_FALSE(e.isSet());
}

TEST(Event, AutoResetReleasesOneWaiter)
{
    Event e(Event::Reset::Auto);
    e.set();
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.wait(0ms));
}

TEST(Event, WaitAnyReturnsLowestSignalledIndexLikeWaitForMultipleObjects)
{
    Event stop, arrived, removed;
    std::array<Event*, 3> all{&stop, &arrived, &removed};
    EXPECT_EQ(Event::waitAny(all, 0ms), std::nullopt);
    removed.set();
    arrived.set();
    // removed was set first, yet index 1 is reported: the position in the array decides, not the
    // order of the set calls.
    EXPECT_EQ(Event::waitAny(all, 0ms), 1u);
    arrived.reset();
    EXPECT_EQ(Event::waitAny(all, 0ms), 2u);
}

TEST(Event, SetFromAnotherThreadWakesAWaiterBeforeItsTimeOut)
{
    Event e;
    const auto start = std::chrono::steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        e.set();
    });
    EXPECT_TRUE(e.wait(10s));
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}
