#pragma once
// Starts a program for a whole-system test and makes sure it is gone
// afterwards: the destructor sends SIGTERM, waits a little, then SIGKILL,
// always by the child's own pid.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Cartivo::Test {

class ChildProcess {
public:
    // Starts program with the arguments; extra environment entries are added
    // to (or override) the test's environment. Standard output and error go to
    // outputPath when given (appended), else they are inherited.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment = {},
                 const std::optional<std::filesystem::path>& outputPath = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Sends a signal to the child.
    void signal(int sig);
    // Waits for the child to end; returns its wait status, or nullopt when it
    // is still running after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after the grace period; returns the wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls the condition every 10 ms until it holds or the time-out passes.
// The default bound is generous: it only matters when the condition never
// comes, and a loaded two-core machine can take many seconds to start a
// process.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs a program to its end and returns its exit status and combined output.
struct RunResult {
    int exitCode = -1;
    std::string output;
};
RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace Cartivo::Test
