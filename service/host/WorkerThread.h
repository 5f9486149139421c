#pragma once
// A named service thread: logs "Started thread '<category>' (<name>)" when it
// begins and "Stopped ..." when its body returns, names the thread's log
// component after the category, and holds an alternate signal stack so a
// crash in it (even a stack overflow) is reported.

#include <functional>
#include <string>
#include <thread>

namespace Cartivo::Service {

class WorkerThread {
public:
    // Starts the thread. Throws std::system_error when it cannot be created.
    // Without logState the start and stop lines are left out (the ALD clock
    // thread is not logged).
    WorkerThread(std::string name, std::string category, std::function<void()> body, bool logState = true);
    // Joins the thread if it still runs: the owner must have told it to end.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void join();
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    std::string m_category;
    std::thread m_thread;
};

} // namespace Cartivo::Service
