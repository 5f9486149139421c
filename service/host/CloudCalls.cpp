/*
 * Runs posted cloud calls one at a time on a worker thread that the constructor starts. post
 * queues a call, or replaces one waiting under the same key, and wakes the loop. The loop takes
 * the front call, drops the lock while the call runs, and logs anything it throws. stop empties
 * the queue, wakes the loop and joins it.
 */
#include "service/host/CloudCalls.h"

#include "common/log/Log.h"

#include <algorithm>
#include <exception>

namespace Cartivo::Service {

CloudCalls::CloudCalls()
{
    m_thread = std::thread([this] { loop(); });
}

CloudCalls::~CloudCalls()
{
    stop();
}

void CloudCalls::post(const void* key, std::string what, std::function<void()> call)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        const auto waiting =
            std::find_if(m_waiting.begin(), m_waiting.end(), [key](const Call& c) { return c.key == key; });
        if (waiting != m_waiting.end()) {
            waiting->what = std::move(what);
            waiting->run = std::move(call);
            return;
        }
        m_waiting.push_back(Call{key, std::move(what), std::move(call)});
    }
    m_changed.notify_all();
}

void CloudCalls::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::size_t CloudCalls::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size() + (m_running ? 1 : 0);
}

void CloudCalls::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        // Stopping is checked before the queue, so once stop is set no waiting call runs.
        if (m_stopping)
            return;
        Call call = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_running = true;
        // The lock is released for the call so that post and pending never wait on the cloud;
        // m_running lets pending count the call in progress.
        lock.unlock();
        try {
            call.run();
        } catch (const std::exception& e) {
            LogWarning(call.what + ": " + e.what());
        } catch (...) {
            // A throw that is not a std::exception is logged by the call's name alone.
            LogWarning(call.what);
        }
        lock.lock();
        m_running = false;
    }
}

} // namespace Cartivo::Service
