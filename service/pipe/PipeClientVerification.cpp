/*
 * Decides whether a peer on the service's pipe may receive state. It checks the peer's credentials
 * and pin, then asks the process inspector which executable the peer runs. That path must equal
 * one of the three expected locations, and the file must then pass the trust check against its
 * identity. Each step logs why it fails and returns false.
 */
#include "service/pipe/PipeClientVerification.h"

#include "common/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/process/Accounts.h"
#include "platform/process/FileTrust.h"
#include "platform/process/ClientVerifier.h"

#include <boost/format.hpp>

#include <cerrno>
#include <system_error>

namespace Cartivo::Service {

namespace {

// Formats one value into a boost::format string with a single %1% placeholder; e.g. text("pid:
// %1%", 42) gives "pid: 42".
template <typename Value>
std::string text(const char* format, const Value& value)
{
    return (boost::format(format) % value).str();
}

} // namespace

ExpectedLocations expectedLocations()
{
    std::error_code error;
    // weakly_canonical resolves the symbolic links in the existing part of the path, matching the
    // real path the kernel reports for an executable.
    std::filesystem::path bin = std::filesystem::weakly_canonical(Platform::Paths::installBinDir(), error);
    // When resolution fails, the absolute, lexically normalised path is used instead, with any
    // links left unresolved.
    if (error)
        bin = std::filesystem::absolute(Platform::Paths::installBinDir()).lexically_normal();
    return ExpectedLocations{bin / "CartivoService", bin / "CartivoCartApplication", bin / "cartivo-status"};
}

std::vector<uid_t> trustedOwners()
{
    // root is always first. The effective uid is added only when it differs, so the list has one
    // entry when the service runs as root.
    std::vector<uid_t> owners{0};
    const uid_t self = Platform::effectiveUserId();
    if (self != 0)
        owners.push_back(self);
    return owners;
}

bool VerifyFileSignature(const std::filesystem::path& path, std::span<const uid_t> owners,
                         std::optional<Platform::FileIdentity> runningImage)
{
    // Untrusted and Failed both return false and differ only in the error they log; the verdict's
    // reason goes to the info log.
    const Platform::TrustVerdict verdict = Platform::checkFileTrust(path, owners, runningImage);
    switch (verdict.status) {
    case Platform::TrustStatus::Trusted:
        return true;
    case Platform::TrustStatus::Untrusted:
        LogInfo("named pipe process executable trust check: " + verdict.reason);
        LogError("The file " + path.native() + " is not signed.");
        return false;
    case Platform::TrustStatus::Failed:
        LogInfo("named pipe process executable trust check: " + verdict.reason);
        LogError("An unknown error occurred trying to verify the signature of the " + path.native() + " file.");
        return false;
    }
    return false;
}

bool VerifyPipeClient(const Platform::PeerProcess& client)
{
    const auto owners = trustedOwners();
    // The locations and owners are computed afresh for each client.
    return VerifyPipeClient(client, expectedLocations(), owners);
}

bool VerifyPipeClient(const Platform::PeerProcess& client, const ExpectedLocations& locations,
                      std::span<const uid_t> owners)
{
    try {
        // A credentials error, or a pid of zero or less, ends the check before the pid is logged.
        if (client.credentialsError() != 0 || client.pid() <= 0) {
            LogError(text("failed to get named pipe process id (%1%)", client.credentialsError()));
            return false;
        }
        // The service takes no identity of the client's: what it may read
        // below is governed by its own rights.
        LogInfo(text("named pipe client process id: %1%", client.pid()));
        if (!client.pinned()) {
            LogError(text("failed to open named pipe process handle (%1%)", client.pinError()));
            return false;
        }

        Platform::PeerProcess::Executable executable;
        try {
            executable = Platform::processInspector().executableOf(client);
        } catch (const std::system_error& e) {
            // EACCES gets an extra info line naming the missing capability before the common error
            // line.
            if (e.code().value() == EACCES)
                LogInfo("named pipe client process of uid " + std::to_string(client.uid()) +
                        " cannot be inspected: reading another user's executable needs CAP_SYS_PTRACE");
            LogError(text("failed to get named pipe process executable path (%1%)", e.code().value()));
            return false;
        }
        const std::filesystem::path& path = executable.path;
        LogInfo(text("named pipe client process executable path: %1%", path.native()));

        // The paths are compared as std::filesystem::path values, element by element, with no
        // further resolution of the client's path.
        if (path != locations.service && path != locations.application && path != locations.statusTool) {
            LogError("named pipe client process executable is not in the expected location");
            LogError(text("executable location: %1%", path.native()));
            LogError(text("expected service location: %1%", locations.service.native()));
            LogError(text("expected application location: %1%", locations.application.native()));
            LogError(text("expected status tool location: %1%", locations.statusTool.native()));
            return false;
        }

        // The executable's identity is passed so the trust check can require that the file at this
        // path is the one the process runs.
        if (VerifyFileSignature(path, owners, executable.identity)) {
            LogInfo(text("named pipe process executable (%1%) has a valid signature", path.native()));
            return true;
        }
        LogError(text("named pipe process executable (%1%) does not have a valid signature", path.native()));
        return false;
    } catch (const std::exception& e) {
        LogError(std::string("Error while verifying a pipe client: ") + e.what());
        return false;
    }
}

} // namespace Cartivo::Service
