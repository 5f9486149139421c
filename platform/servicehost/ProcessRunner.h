#pragma once
// Runs a system tool (systemctl, systemd-sysusers, udevadm) with a fixed
// argument vector: posix_spawn of an absolute path, no shell, so nothing in
// an argument can change what runs.

#include <string>
#include <vector>

namespace Cartivo::Platform {

struct ProcessResult {
    bool started = false; // false: the program could not be started (error holds errno)
    int error = 0;
    bool exited = false;  // true: ended normally with exitCode
    int exitCode = -1;
    int signal = 0;       // the signal that ended it, when it did not exit

    bool succeeded() const { return started && exited && exitCode == 0; }
};

// argv[0] must be an absolute path. Standard input is /dev/null; output goes
// where the caller's goes. Waits for the program to end. Never throws.
ProcessResult runProcess(const std::vector<std::string>& argv);

// "systemctl daemon-reload exited with 1" and the like, for log lines.
std::string describeProcessResult(const std::vector<std::string>& argv, const ProcessResult& result);

} // namespace Cartivo::Platform
