#pragma once
// The service manager as the service sees it: whether one started this
// process, and where status reports go. Under systemd a report becomes an
// sd_notify message (READY=1, STOPPING=1, STATUS=..., EXTEND_TIMEOUT_USEC=
// for a pending state's wait hint); in every mode it is also written to the
// status file (ServiceStatus.h) that `CartivoService status` reads.

#include "platform/servicehost/ServiceStatus.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Cartivo::Platform {

// True when a service manager started this process: systemd sets
// NOTIFY_SOCKET for Type=notify units and INVOCATION_ID for every unit.
bool startedByServiceManager();

// True when systemd is the running init system (/run/systemd/system exists).
bool systemdIsRunning();

// Receives every status report. Implementations never throw.
class StatusReporter {
public:
    virtual ~StatusReporter() = default;
    // Returns whether the report reached its destination.
    virtual bool report(const ServiceStatus& status) = 0;
};

// The sd_notify text for one report: what systemd is told for each state.
std::string systemdNotification(const ServiceStatus& status);

// Reports through sd_notify (a no-op returning false without NOTIFY_SOCKET).
// A report that would repeat the previous message is not sent again.
class SystemdNotifier final : public StatusReporter {
public:
    bool report(const ServiceStatus& status) override;

private:
    std::string m_last;
};

// Writes the status file for this process.
class StatusFileReporter final : public StatusReporter {
public:
    explicit StatusFileReporter(std::filesystem::path path);
    // Removes the file if it still names this process, so a finished service
    // leaves no stale RUNNING behind.
    ~StatusFileReporter() override;
    bool report(const ServiceStatus& status) override;

private:
    std::filesystem::path m_path;
};

// Hands each report to every member in order; true when all succeeded.
class StatusReporterChain final : public StatusReporter {
public:
    void add(std::unique_ptr<StatusReporter> reporter);
    bool report(const ServiceStatus& status) override;

private:
    std::vector<std::unique_ptr<StatusReporter>> m_reporters;
};

} // namespace Cartivo::Platform
