/*
 * Detects whether a service manager started the process and turns status reports into
 * destinations: sd_notify text for systemd and the status file. StatusReporterChain forwards one
 * report to every added reporter, so callers report once.
 */
#include "platform/servicehost/ServiceManager.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace Cartivo::Platform {

namespace {

// An unset variable and an empty one both count as not set.
bool envSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool startedByServiceManager()
{
    return envSet("NOTIFY_SOCKET") || envSet("INVOCATION_ID");
}

bool systemdIsRunning()
{
    std::error_code ec;
    // The error_code overload does not throw; any error counts as systemd not running.
    return std::filesystem::is_directory("/run/systemd/system", ec);
}

// For example StopPending, checkpoint 2, wait hint 3000 ms gives "STOPPING=1\nSTATUS=STOP_PENDING
// (checkpoint 2)\nEXTEND_TIMEOUT_USEC=3000000"; the milliseconds are widened before the
// multiplication by 1000, so a hint near the 32-bit maximum does not wrap.
std::string systemdNotification(const ServiceStatus& status)
{
    std::ostringstream out;
    const auto name = serviceStateName(status.currentState);
    switch (status.currentState) {
    case ServiceState::Running:
        out << "READY=1\nSTATUS=" << name;
        break;
    case ServiceState::StopPending:
        out << "STOPPING=1\nSTATUS=" << name << " (checkpoint " << status.checkPoint << ")";
        break;
    case ServiceState::Stopped:
        out << "STATUS=" << name;
        break;
    default:
        out << "STATUS=" << name << " (checkpoint " << status.checkPoint << ")";
        break;
    }
    // A pending state's wait hint is how much longer the manager should wait.
    const bool pending = status.currentState != ServiceState::Running && status.currentState != ServiceState::Stopped &&
                         status.currentState != ServiceState::Paused;
    if (pending && status.waitHint > 0)
        out << "\nEXTEND_TIMEOUT_USEC=" << static_cast<unsigned long long>(status.waitHint) * 1000ULL;
    return out.str();
}

bool SystemdNotifier::report(const ServiceStatus& status)
{
    std::string text = systemdNotification(status);
    if (text == m_last)
        return true;
    // sd_notify returns a positive value only when the message was sent; m_last changes only then,
    // so a failed report is tried again next time even if it is unchanged.
    const bool sent = ::sd_notify(0, text.c_str()) > 0;
    if (sent)
        m_last = std::move(text);
    return sent;
}

StatusFileReporter::StatusFileReporter(std::filesystem::path path) : m_path(std::move(path))
{
}

StatusFileReporter::~StatusFileReporter()
{
    const auto contents = readStatusFile(m_path);
    // Only a file still naming this process is touched, so one written by a newer instance is left
    // alone.
    if (contents && contents->pid == ::getpid()) {
        // Keep the final state readable while the process ends, but never
        // leave a live-looking state behind.
        if (contents->status.currentState != ServiceState::Stopped)
            ::unlink(m_path.c_str());
    }
}

bool StatusFileReporter::report(const ServiceStatus& status)
{
    return writeStatusFile(m_path, status, ::getpid());
}

void StatusReporterChain::add(std::unique_ptr<StatusReporter> reporter)
{
    m_reporters.push_back(std::move(reporter));
}

bool StatusReporterChain::report(const ServiceStatus& status)
{
    bool all = true;
    // The report is called before the &&, so every reporter still runs after an earlier one
    // failed.
    for (auto& reporter : m_reporters)
        all = reporter->report(status) && all;
    return all;
}

} // namespace Cartivo::Platform
