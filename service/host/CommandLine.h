#pragma once
// The command line of CartivoService. The first argument selects the action
// (compared without regard to case); further arguments are ignored, except
// the code of `control`.
//
//   install         writes the unit, the udev rule and the account entry
//                   (root only, from the folder clients are served from);
//                   says what it did; 0, or 1 with the reason on stderr
//   uninstall       removes them; 0, or 1 when not run by root
//   help, --help    prints the usage; 0
//   run             runs the service in the foreground until SIGINT/SIGTERM; 0
//   control CODE    sends user control code CODE (128..255) to the running
//                   service; 0 when it was delivered, 1 when not, 2 for a bad CODE
//   status          prints the service's state, checkpoint and wait hint;
//                   0 when it runs (any state but STOPPED), 3 when it does not
//   config          prints the configuration dump as the service would log it; 0
//   (nothing)       runs under the service manager; outside one, logs
//                   "Service cannot start" and ends with 0
//   anything else   prints the usage on stderr; 2
// Hidden: "--crash-report" runs the crash report writer (CrashReport.h),
// "--pipe-client-verifier FD" the client verifier (ClientVerifier.h).

#include "service/components/ServiceComponents.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Service {

enum class Command { Install, Uninstall, Run, Control, Status, Config, Help, CrashReport, Verifier, ServiceManager, Unknown };

// The action the first argument selects (none: ServiceManager; a word that
// names no command: Unknown).
Command parseCommand(const std::vector<std::string>& args);

// The CODE of `control CODE` (args[1]): a decimal user control code from
// 128 to 255, nothing around it; nullopt otherwise.
std::optional<std::uint32_t> parseControlCode(const std::vector<std::string>& args);

// Runs the command line; components is called only by the commands that run
// the service. Returns the exit code.
int runCommandLine(const std::vector<std::string>& args, const std::function<ServiceComponents()>& components);

// The usage text of help and of a mistyped command.
std::string usageText();

// `status`: prints to out; returns the exit code.
int printServiceStatus(std::ostream& out);
// `control CODE`: prints the outcome to out/err; returns the exit code.
int sendControl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace Cartivo::Service
