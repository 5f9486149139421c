#pragma once
// Verification of pipe clients: before the service sends any state to a new
// client it checks that the process at the other end runs one of the
// system's own executables, installed where the installer puts them, from a
// file only an administrator could have put there. A client that fails is
// dropped before it receives anything (ServerConnection's verifier).
//
// Expected locations, in the installation's bin folder
// Paths::installBinDir() ($CARTIVO_ROOT/opt/norvane/cartivo/bin, or
// /opt/norvane/cartivo/bin in production):
//   CartivoService, CartivoCartApplication and cartivo-status.
// Paths are compared exactly (Linux paths are case-sensitive, so a
// look-alike folder differing in case does not pass).
//
// The trust check stands in for the code signature: the executable and every
// folder above it must be owned by root or by the service's own account and
// be writable by nobody else, and the file must be the one the process runs.
//
// To read another user's /proc/<pid>/exe takes CAP_SYS_PTRACE; the service
// asks the process inspector (platform/process/ClientVerifier.h), which on
// an installed system is the client verifier process that alone keeps that
// capability. Without it such a client fails with "failed to get named pipe
// process executable path (13)".

#include "platform/process/PeerProcess.h"

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

namespace Cartivo::Service {

struct ExpectedLocations {
    std::filesystem::path service;
    std::filesystem::path application;
    std::filesystem::path statusTool;
};

// The three executables in Paths::installBinDir(), with the folder's
// symbolic links resolved (the kernel reports a process's executable by its
// real path).
ExpectedLocations expectedLocations();

// root and the service's own effective uid.
std::vector<uid_t> trustedOwners();

// The check, with its log lines (see the .cpp). Never throws.
bool VerifyPipeClient(const Platform::PeerProcess& client);
bool VerifyPipeClient(const Platform::PeerProcess& client, const ExpectedLocations& locations,
                      std::span<const uid_t> owners);

// The trust check of one executable file, with its log lines; true when it
// passes. runningImage: the file the process actually runs.
bool VerifyFileSignature(const std::filesystem::path& path, std::span<const uid_t> owners,
                         std::optional<Platform::FileIdentity> runningImage = std::nullopt);

} // namespace Cartivo::Service
