#pragma once
// Runs the service process the way the service control manager runs a
// Windows service: the "control handler registration" is the dispatcher
// thread (signals, the control socket, device notifications; see
// platform/servicehost/ControlDispatcher.h) plus the control socket server;
// the service main runs on the calling thread and returns when the service
// has stopped.
//
// Status goes to the status file <runDir>/status (what `CartivoService
// status` reads) and, when systemd started the process, to sd_notify.

#include "service/components/ServiceComponents.h"

#include <functional>

namespace Cartivo::Service {

enum class HostMode {
    ServiceManager, // started by systemd (or another service manager)
    Foreground,     // `CartivoService run`: the same, in a terminal or a test
};

// Runs the service to its end; returns the process exit code (0). The
// components are assembled only after the signals are blocked, so no thread
// they start can receive SIGTERM by itself.
int runServiceHost(HostMode mode, const std::function<ServiceComponents()>& assemble);

} // namespace Cartivo::Service
