// Runs one logging scenario in a process of its own, so every test meets a
// fresh process-wide logger (it configures its file once per process). The
// arguments are commands carried out in order:
//   --mode service|application     --level N
//   --configure PATH               (prints "configured=0|1" and "path=...")
//   --configure-rotating PATH BYTES BACKUPS   (the same, rotated by size)
//   --event-rotation BYTES BACKUPS (the event log file's size limits)
//   --info TEXT  --warning TEXT  --error TEXT  --error-code TEXT CODE
//   --system-error FORMAT ERRNO    (errno set, then the one-argument form)
//   --thread-state STATE CATEGORY NAME
//   --component NAME
//   --diagnostic info|warning|error TEXT
//   --threads COUNT LINES          (COUNT threads log LINES warnings each)
//   --version                      (prints "version=...")

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/Log.h"
#include "platform/diag/Diagnostics.h"

namespace {

using Cartivo::Platform::Severity;

int usage(const std::string& problem)
{
    std::cerr << "common_log_probe: " << problem << '\n';
    return 2;
}

Severity severityNamed(const std::string& name)
{
    if (name == "info")
        return Severity::Info;
    if (name == "warning")
        return Severity::Warning;
    return Severity::Error;
}

void runThreads(int count, int lines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([t, lines] {
            const std::string component = "worker-" + std::to_string(t);
            LogThreadState("started", component, "Worker " + std::to_string(t));
            for (int i = 0; i < lines; ++i)
                LogWarning(component + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto need = [&](std::size_t i, std::size_t n) { return i + n < args.size(); };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& command = args[i];
        if (command == "--mode" && need(i, 1)) {
            Cartivo::Logger::instance().setMode(args[++i] == "application" ? Cartivo::LogMode::Application
                                                                           : Cartivo::LogMode::Service);
        } else if (command == "--level" && need(i, 1)) {
            SetLevel(std::stoi(args[++i]));
        } else if (command == "--configure" && need(i, 1)) {
            const bool configured = ConfigureFileLog(args[++i]);
            std::cout << "configured=" << (configured ? 1 : 0) << '\n'
                      << "path=" << Cartivo::Logger::instance().filePath() << std::endl;
        } else if (command == "--configure-rotating" && need(i, 3)) {
            const Cartivo::Platform::FileRotation rotation{std::stoull(args[i + 2]),
                                                           static_cast<unsigned>(std::stoul(args[i + 3]))};
            const bool configured = ConfigureFileLog(args[i + 1], rotation);
            i += 3;
            std::cout << "configured=" << (configured ? 1 : 0) << std::endl;
        } else if (command == "--event-rotation" && need(i, 2)) {
            Cartivo::Logger::instance().setEventLogRotation(
                {std::stoull(args[i + 1]), static_cast<unsigned>(std::stoul(args[i + 2]))});
            i += 2;
        } else if (command == "--info" && need(i, 1)) {
            LogInfo(args[++i]);
        } else if (command == "--warning" && need(i, 1)) {
            LogWarning(args[++i]);
        } else if (command == "--error" && need(i, 1)) {
            LogError(args[++i]);
        } else if (command == "--error-code" && need(i, 2)) {
            LogErrorCode(args[i + 1], std::stol(args[i + 2]));
            i += 2;
        } else if (command == "--system-error" && need(i, 2)) {
            const std::string format = args[i + 1];
            const int number = std::stoi(args[i + 2]);
            i += 2;
            errno = number;
            LogSystemError(format);
        } else if (command == "--thread-state" && need(i, 3)) {
            LogThreadState(args[i + 1], args[i + 2], args[i + 3]);
            i += 3;
        } else if (command == "--component" && need(i, 1)) {
            Cartivo::Logger::setThreadComponent(args[++i]);
        } else if (command == "--diagnostic" && need(i, 2)) {
            Cartivo::Platform::diagnostic(severityNamed(args[i + 1]), args[i + 2]);
            i += 2;
        } else if (command == "--threads" && need(i, 2)) {
            runThreads(std::stoi(args[i + 1]), std::stoi(args[i + 2]));
            i += 2;
        } else if (command == "--version") {
            std::cout << "version=" << ProgramVersion() << std::endl;
        } else {
            return usage("bad command " + command);
        }
    }
    return 0;
}
