/*
 * Tests ControlDispatcher, which runs one handler for posted ControlRequests on its own thread.
 * The tests check that requests keep their posting order and run on a single thread other than the
 * caller's. They also check that a throwing handler does not stop later requests and that blocked
 * termination signals become requests. Finally, post must refuse work beyond QueueLimit, and a
 * request's finished event must be set only after the handler returns. Handlers write shared state
 * under a mutex that the test also locks when reading.
 */
#include "platform/servicehost/ControlDispatcher.h"
#include "platform/termsignal/TerminationSignal.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace Cartivo::Platform {
namespace {

// Requests the handler has seen, shared between the dispatcher thread and the test. count() locks,
// so waitUntil can poll it.
struct Seen {
    std::mutex mutex;
    std::vector<ControlRequest> requests;

    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

TEST(ControlDispatcherTest, RequestsAreHandledInOrderOnOneThread)
{
    Seen seen;
    std::thread::id handlerThread;
    // Stays true only while every call runs on the thread of the first call.
    bool oneThread = true;
    ControlDispatcher dispatcher(
        [&](const ControlRequest& r) {
            std::lock_guard lock(seen.mutex);
            if (seen.requests.empty())
                handlerThread = std::this_thread::get_id();
            oneThread = oneThread && handlerThread == std::this_thread::get_id();
            seen.requests.push_back(r);
        },
        nullptr);
    for (std::uint32_t code : {128u, 130u, 131u, 132u, 129u}) {
        ControlRequest r;
        r.control = code;
        ASSERT_TRUE(dispatcher.post(r));
    }
    DeviceNotification n;
    n.eventType = DeviceEvent::Arrival;
    ControlRequest device;
    // A device event travels in the same queue as plain codes and must keep its place after them.
    device.control = ServiceControlDeviceEvent;
    device.device = n;
    ASSERT_TRUE(dispatcher.post(device));
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return seen.count() == 6; }));
    std::lock_guard lock(seen.mutex);
    EXPECT_TRUE(oneThread);
    // The handler runs on the dispatcher's thread, never on the posting one.
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    const std::uint32_t expected[] = {128, 130, 131, 132, 129, ServiceControlDeviceEvent};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(seen.requests[i].control, expected[i]);
    ASSERT_TRUE(seen.requests[5].device);
    EXPECT_EQ(seen.requests[5].device->eventType, DeviceEvent::Arrival);
}

TEST(ControlDispatcherTest, AHandlerExceptionDoesNotEndTheDispatcher)
{
    Seen seen;
    ControlDispatcher dispatcher(
        [&](const ControlRequest& r) {
            {
                std::lock_guard lock(seen.mutex);
                seen.requests.push_back(r);
            }
            // Thrown after recording, so both requests are counted if the dispatcher survives the
            // exception.
            if (r.control == 130)
                throw std::runtime_error("boom");
        },
        nullptr);
    ControlRequest r;
    r.control = 130;
    dispatcher.post(r);
    r.control = 128;
    dispatcher.post(r);
    EXPECT_TRUE(Cartivo::Test::waitUntil([&] { return seen.count() == 2; }));
}

TEST(ControlDispatcherTest, SignalsBecomeControls)
{
    // SIGTERM and SIGINT map to stop, SIGHUP maps to 130, and an unmapped signal gives an empty
    // result.
    EXPECT_EQ(ControlDispatcher::controlForSignal(SIGTERM), ServiceControlStop);
    EXPECT_EQ(ControlDispatcher::controlForSignal(SIGINT), ServiceControlStop);
    EXPECT_EQ(ControlDispatcher::controlForSignal(SIGHUP), 130u);
    EXPECT_FALSE(ControlDispatcher::controlForSignal(SIGUSR1));

    const auto signals = ControlDispatcher::blockSignals(); // blocks them here and in the dispatcher thread
    Seen seen;
    ControlDispatcher dispatcher(
        [&](const ControlRequest& r) {
            std::lock_guard lock(seen.mutex);
            seen.requests.push_back(r);
        },
        signals.get());
    ::kill(::getpid(), SIGHUP);
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return seen.count() == 1; }));
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(Cartivo::Test::waitUntil([&] { return seen.count() == 2; }));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.requests[0].control, 130u);
    // The origin names the signal, and senderPid is this process because the test signalled itself
    // with kill.
    EXPECT_STREQ(seen.requests[0].origin, "SIGHUP");
    EXPECT_EQ(seen.requests[0].senderPid, ::getpid());
    EXPECT_EQ(seen.requests[1].control, ServiceControlStop);
}

TEST(ControlDispatcherTest, TheQueueIsBounded)
{
    std::mutex gate;
    // The gate is held, so the first handled request blocks and the rest pile up in the queue.
    std::unique_lock hold(gate);
    ControlDispatcher dispatcher([&](const ControlRequest&) { std::lock_guard wait(gate); }, nullptr);
    std::size_t accepted = 0;
    // Posting ten more than the limit makes sure post starts refusing.
    for (std::size_t i = 0; i < ControlDispatcher::QueueLimit + 10; ++i) {
        ControlRequest r;
        r.control = 128;
        accepted += dispatcher.post(r) ? 1 : 0;
    }
    // One may already be in the handler, blocked on the gate.
    EXPECT_LE(accepted, ControlDispatcher::QueueLimit + 1);
    EXPECT_GE(accepted, ControlDispatcher::QueueLimit);
    // Unlocked by hand because hold, declared before dispatcher, would otherwise be released only
    // after dispatcher is destroyed.
    hold.unlock();
}

// A sender waiting on `finished` is released only once the handler has
// returned, and then sees what the handler wrote.
TEST(ControlDispatcherTest, FinishedIsSetOnceTheHandlerHasReturned)
{
    std::mutex gate;
    std::unique_lock hold(gate);
    int written = 0;
    auto finished = std::make_shared<Event>(Event::Reset::Manual);
    ControlDispatcher dispatcher(
        [&](const ControlRequest& r) {
            std::lock_guard wait(gate);
            written = static_cast<int>(r.control);
        },
        nullptr);
    ControlRequest r;
    r.control = 131;
    r.finished = finished;
    ASSERT_TRUE(dispatcher.post(r));
    // A zero wait only polls: the handler is still blocked on the gate.
    EXPECT_FALSE(finished->wait(std::chrono::milliseconds(0)));
    hold.unlock();
    ASSERT_TRUE(finished->wait(std::chrono::seconds(10)));
    EXPECT_EQ(written, 131);
}

} // namespace
} // namespace Cartivo::Platform
