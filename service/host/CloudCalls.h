#pragma once
// Calls into the cloud adapter made on behalf of the control handler, the
// device-change handling, the cart logic and the start sequence, run in
// order on a thread of their own, so a cloud that is slow or never answers
// holds up none of them.
//
// A call posted under a key that is still waiting replaces the waiting one
// in its place (the newer state is what the cloud needs), so the queue holds
// at most one call per key however long the cloud takes.

#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Cartivo::Service {

class CloudCalls {
public:
    // Starts the thread.
    CloudCalls();
    // stop(), then joins.
    ~CloudCalls();
    CloudCalls(const CloudCalls&) = delete;
    CloudCalls& operator=(const CloudCalls&) = delete;

    // what names the call in a warning when it throws. After stop() the
    // call is dropped.
    void post(const void* key, std::string what, std::function<void()> call);
    // Drops what still waits and returns once the call in progress (cut
    // short by the stop's cancel of the exchanges) has returned.
    void stop();
    // Calls waiting or running; for tests.
    std::size_t pending() const;

private:
    struct Call {
        const void* key;
        std::string what;
        std::function<void()> run;
    };
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Call> m_waiting;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Cartivo::Service
