#pragma once
// The status record a service reports to its service manager, in the shape
// the service code keeps it (the SCM's SERVICE_STATUS), and the status file
// through which `CartivoService status` reads it from another process.
//
// The status file is <runDir>/status: "Key=Value" lines, replaced atomically
// (temporary file in the same folder, then rename), mode 0644 so every local
// user may read it. It names the reporting process, so a reader can tell a
// live service from a file left behind by one that died.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace Cartivo::Platform {

enum class ServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

inline constexpr std::uint32_t ServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t ServiceAcceptNone = 0;
inline constexpr std::uint32_t ServiceAcceptStop = 1;

struct ServiceStatus {
    std::uint32_t serviceType = ServiceWin32OwnProcess;
    ServiceState currentState = ServiceState::Stopped;
    std::uint32_t controlsAccepted = ServiceAcceptNone;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;

    bool operator==(const ServiceStatus&) const = default;
};

// "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING", ...; "UNKNOWN" for a
// value outside the table.
std::string_view serviceStateName(ServiceState state);
std::optional<ServiceState> serviceStateFromName(std::string_view name);

// The status file's text for the status reported by process pid.
std::string formatStatusFile(const ServiceStatus& status, pid_t pid);

struct StatusFileContents {
    ServiceStatus status;
    pid_t pid = -1;
};

// Parses a status file's text; nullopt when a required line is missing or a
// number is malformed (the file is then treated as absent).
std::optional<StatusFileContents> parseStatusFile(std::string_view text);

// <runDir>/status for the current CARTIVO_ROOT.
std::filesystem::path statusFilePath();

// Replaces the file atomically. Returns false (and reports through the
// diagnostics sink) when the folder cannot be written. Never throws.
bool writeStatusFile(const std::filesystem::path& path, const ServiceStatus& status, pid_t pid);

// Reads and parses the file; nullopt when it is missing or malformed.
std::optional<StatusFileContents> readStatusFile(const std::filesystem::path& path);

// Whether a process with this id exists (a signal 0 probe; EPERM counts as
// existing: the service may run under another account).
bool processExists(pid_t pid);

} // namespace Cartivo::Platform
