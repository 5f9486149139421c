/*
 * Starts an absolute-path program with posix_spawn, standard input opened on /dev/null, waits for
 * it, and records how it ended. describeProcessResult turns that record and the argument vector
 * into one log line.
 */
#include "platform/servicehost/ProcessRunner.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Cartivo::Platform {

ProcessResult runProcess(const std::vector<std::string>& argv)
{
    ProcessResult result;
    // An empty vector or a relative program path is refused with EINVAL and started left false, so
    // nothing is searched for on PATH.
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
        result.error = EINVAL;
        return result;
    }
    // posix_spawn takes char* pointers; the strings in argv stay alive for the whole call, and the
    // vector ends with the null pointer exec expects.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns its error number directly instead of setting errno.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    // started is set before waiting, so a waitpid failure leaves started true and exited false,
    // which describeProcessResult reports as "could not be waited for".
    result.started = true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = errno;
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
        // posix_spawn reports a failed exec as exit code 127 from the child.
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string describeProcessResult(const std::vector<std::string>& argv, const ProcessResult& result)
{
    std::string command;
    for (const auto& a : argv) {
        if (!command.empty())
            command += ' ';
        command += a;
    }
    // Checked in the order the record was filled, e.g. started with exitCode 1 gives "systemctl
    // daemon-reload exited with 1".
    if (!result.started)
        return command + " could not be started: " + std::strerror(result.error);
    if (result.exited)
        return command + " exited with " + std::to_string(result.exitCode);
    if (result.signal)
        return command + " ended by signal " + std::to_string(result.signal);
    return command + " could not be waited for: " + std::strerror(result.error);
}

} // namespace Cartivo::Platform
