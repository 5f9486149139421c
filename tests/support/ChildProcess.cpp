/*
 * Starts and reaps child processes for whole-system tests. The constructor builds argv and the
 * merged environment, forks, and in the child points output at the optional file and calls execve.
 * running() polls waitpid without blocking and caches the wait status, so the child is reaped
 * once; signal, wait and stop all build on it. runProgram runs one child to its end with output
 * sent to a temporary file, then reads that file back.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Cartivo::Test {

namespace {

// Starts from the test's own environ, then applies the extra entries over it, so a name in both
// takes the extra value; entries without '=' are dropped, and the map yields one entry per name,
// sorted.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra)
        merged[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : merged)
        out.push_back(k + "=" + v);
    return out;
}

// The pointers point into the strings' own buffers, so items must outlive the result and stay
// unchanged; the trailing nullptr ends the array as execve needs.
std::vector<char*> pointers(std::vector<std::string>& items)
{
    std::vector<char*> out;
    for (auto& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment,
                           const std::optional<std::filesystem::path>& outputPath)
{
    // argv[0] is also the file execve runs, so the program is not searched for on PATH and should
    // be a real path.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Built before fork so the child only has to call dup2, execve and _exit.
    auto envp = mergedEnvironment(environment);
    auto argvp = pointers(argv);
    auto envpp = pointers(envp);

    int outFd = -1;
    if (outputPath) {
        // O_APPEND lets stdout and stderr share the file without overwriting each other; O_CLOEXEC
        // keeps this descriptor out of the new program, while the dup2 copies on 1 and 2 do not
        // have the flag and survive.
        outFd = ::open(outputPath->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (outFd < 0)
            throw std::runtime_error("cannot open child output file " + outputPath->string());
    }
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // In the child, execve returns only on failure, and the child then exits with 127.
    if (m_pid == 0) {
        if (outFd >= 0) {
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
        }
        ::execve(argvp[0], argvp.data(), envpp.data());
        ::_exit(127);
    }
    // The parent's copy is closed; the child keeps its own.
    if (outFd >= 0)
        ::close(outFd);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_status)
        stop(std::chrono::seconds(3));
}

bool ChildProcess::running()
{
    if (m_status)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs; once it has been reaped, the status is kept so later
    // calls do not wait again.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = status;
        return false;
    }
    return true;
}

void ChildProcess::signal(int sig)
{
    if (running())
        ::kill(m_pid, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // Polls every 5 ms until the child ends or the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

// An ended child returns its cached status. Otherwise SIGTERM is sent, and after the grace period
// SIGKILL is sent and a blocking waitpid collects the status.
int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (m_status)
        return *m_status;
    signal(SIGTERM);
    if (auto s = wait(grace))
        return *s;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_status = status;
    return status;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is checked before the deadline, so it runs at least once even with a zero
        // time-out.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout)
{
    // mkstemp only creates a unique empty file; it is closed here and reopened by name in the
    // child through outputPath.
    char pattern[] = "/tmp/cartivo-run-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::close(fd);
    RunResult result;
    {
        // Scoped so the child is finished and its object gone before the output file is read.
        ChildProcess child(program, args, environment, std::filesystem::path(pattern));
        auto status = child.wait(timeout);
        if (!status)
            status = child.stop(std::chrono::seconds(1));
        // A normal exit gives its code; death by a signal gives 128 plus the signal number, for
        // example 137 after SIGKILL (9).
        result.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }
    FILE* f = std::fopen(pattern, "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            result.output.append(buf, n);
        std::fclose(f);
    }
    ::unlink(pattern);
    return result;
}

} // namespace Cartivo::Test
