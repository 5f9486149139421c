/*
 * Converts a ServiceStatus to and from the "Key=Value" status file and writes or reads it on disk.
 * formatStatusFile and writeStatusFile produce what parseStatusFile and readStatusFile accept
 * back: the state is stored by code, and a reader needs all six numeric fields and the Pid line.
 * processExists lets a reader check whether the named process still exists.
 */
#include "platform/servicehost/ServiceStatus.h"

#include "platform/diag/Diagnostics.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/ReplacementFile.h"
#include "platform/paths/Paths.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <csignal>

namespace Cartivo::Platform {

namespace {

struct StateName {
    ServiceState state;
    std::string_view name;
};

// One table serves both directions, serviceStateName and serviceStateFromName.
constexpr std::array<StateName, 7> stateNames{{
    {ServiceState::Stopped, "STOPPED"},
    {ServiceState::StartPending, "START_PENDING"},
    {ServiceState::StopPending, "STOP_PENDING"},
    {ServiceState::Running, "RUNNING"},
    {ServiceState::ContinuePending, "CONTINUE_PENDING"},
    {ServiceState::PausePending, "PAUSE_PENDING"},
    {ServiceState::Paused, "PAUSED"},
}};

template <typename T>
std::optional<T> parseNumber(std::string_view text)
{
    T value{};
    const auto* end = text.data() + text.size();
    // The whole text must be a number: "12x" leaves ptr short of end, "-1" is refused for unsigned
    // types, and "4294967296" overflows uint32, so each gives nullopt.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

std::string_view serviceStateName(ServiceState state)
{
    for (const auto& entry : stateNames)
        if (entry.state == state)
            return entry.name;
    return "UNKNOWN";
}

std::optional<ServiceState> serviceStateFromName(std::string_view name)
{
    for (const auto& entry : stateNames)
        if (entry.name == name)
            return entry.state;
    return std::nullopt;
}

std::string formatStatusFile(const ServiceStatus& status, pid_t pid)
{
    std::ostringstream out;
    // The State line is for people reading the file; parseStatusFile reads only StateCode and
    // ignores State as an unknown key.
    out << "State=" << serviceStateName(status.currentState) << '\n'
        << "StateCode=" << static_cast<std::uint32_t>(status.currentState) << '\n'
        << "Checkpoint=" << status.checkPoint << '\n'
        << "WaitHint=" << status.waitHint << '\n'
        << "ControlsAccepted=" << status.controlsAccepted << '\n'
        << "Win32ExitCode=" << status.win32ExitCode << '\n'
        << "ServiceSpecificExitCode=" << status.serviceSpecificExitCode << '\n'
        << "Pid=" << pid << '\n';
    return out.str();
}

std::optional<StatusFileContents> parseStatusFile(std::string_view text)
{
    struct Field {
        std::string_view key;
        std::optional<std::uint32_t> value;
    };
    std::array<Field, 6> fields{{{"StateCode", {}},
                                 {"Checkpoint", {}},
                                 {"WaitHint", {}},
                                 {"ControlsAccepted", {}},
                                 {"Win32ExitCode", {}},
                                 {"ServiceSpecificExitCode", {}}}};
    std::optional<pid_t> pid;
    // Lines without '=' and unknown keys are skipped, a last line without a newline is still read,
    // a repeated key keeps its last value, and any malformed number rejects the whole file.
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto key = line.substr(0, eq);
        const auto value = line.substr(eq + 1);
        if (key == "Pid") {
            pid = parseNumber<pid_t>(value);
            if (!pid)
                return std::nullopt;
            continue;
        }
        for (auto& field : fields) {
            if (field.key == key) {
                field.value = parseNumber<std::uint32_t>(value);
                if (!field.value)
                    return std::nullopt;
            }
        }
    }
    for (const auto& field : fields)
        if (!field.value)
            return std::nullopt;
    if (!pid)
        return std::nullopt;
    StatusFileContents contents;
    // The code is cast back as stored; a code outside the table later shows as "UNKNOWN" in
    // serviceStateName.
    contents.status.currentState = static_cast<ServiceState>(*fields[0].value);
    contents.status.checkPoint = *fields[1].value;
    contents.status.waitHint = *fields[2].value;
    contents.status.controlsAccepted = *fields[3].value;
    contents.status.win32ExitCode = *fields[4].value;
    contents.status.serviceSpecificExitCode = *fields[5].value;
    contents.pid = *pid;
    return contents;
}

std::filesystem::path statusFilePath()
{
    return Paths::runDir() / "status";
}

bool writeStatusFile(const std::filesystem::path& path, const ServiceStatus& status, pid_t pid)
{
    const std::string text = formatStatusFile(status, pid);
    Fs::FileSystem& files = Fs::fileSystem();
    Fs::Descriptor folder;
    std::optional<Fs::ReplacementFile> replacement;
    try {
        // A path without a folder is written in the current directory.
        folder = files.openDirectory(path.has_parent_path() ? path.parent_path().string() : ".");
        replacement.emplace(files, folder.get(), path.filename().string(), 0644);
    } catch (const std::system_error& e) {
        diagnostic(Severity::Warning,
                   "Cannot write the service status file " + path.string() + ": " + std::strerror(e.code().value()));
        return false;
    }
    // Kept apart from the first block so the warning tells opening the folder or file from
    // replacing its contents.
    try {
        // The umask may have narrowed the mode; readers of other accounts need 0644.
        files.setPermissions(replacement->fd(), 0644);
        files.writeAll(replacement->fd(), text);
        replacement->commit();
    } catch (const std::system_error& e) {
        diagnostic(Severity::Warning,
                   "Cannot replace the service status file " + path.string() + ": " + std::strerror(e.code().value()));
        return false;
    }
    return true;
}

std::optional<StatusFileContents> readStatusFile(const std::filesystem::path& path)
{
    // A missing or unreadable file gives nullopt, like a malformed one.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parseStatusFile(text.str());
}

bool processExists(pid_t pid)
{
    // kill with 0 or a negative id signals a process group, so such ids are refused first; signal
    // 0 sends nothing and only checks, and EPERM means the process exists under another account.
    if (pid <= 0)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace Cartivo::Platform
