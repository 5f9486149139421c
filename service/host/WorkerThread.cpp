/*
 * Wraps std::thread so each service thread gets its own alternate signal stack, with optional
 * start and stop log lines around its body. The destructor joins, so the owner must make the body
 * return before destroying the object.
 */
#include "service/host/WorkerThread.h"

#include "common/log/Log.h"
#include "platform/crash/CrashHandler.h"

#include <optional>

namespace Cartivo::Service {

WorkerThread::WorkerThread(std::string name, std::string category, std::function<void()> body, bool logState)
    : m_name(std::move(name)), m_category(std::move(category))
{
    // The lambda captures copies of the name and category, so the running thread never reads the
    // object's members.
    m_thread = std::thread([name = m_name, category = m_category, body = std::move(body), logState] {
        std::optional<Platform::Crash::AlternateSignalStack> altStack;
        try {
            altStack.emplace();
        } catch (const std::exception& e) {
            // Failing to get an alternate stack only costs a warning; the body still runs.
            LogWarning(std::string("No alternate signal stack for thread '") + name + "': " + e.what());
        }
        if (logState)
            LogThreadState("started", category, name);
        body();
        if (logState)
            LogThreadState("stopped", category, name);
    });
}

WorkerThread::~WorkerThread()
{
    join();
}

void WorkerThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace Cartivo::Service
