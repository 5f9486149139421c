#pragma once
// Whether a file sits where only a trusted account could have put it: the
// file and every folder above it, up to "/", are owned by one of the trusted
// accounts and writable by nobody else (no write bit for group or others).
// A sticky world-writable folder such as /tmp fails, because anyone may add
// files to it. Stands in for a code signature: an executable that passes was
// installed by root (or by the service's own account) and cannot have been
// replaced by anyone else since.
//
// A POSIX ACL that grants write access to a named user or group shows in the
// mode's group bits (the ACL mask), so it fails as well.

#include "platform/process/PeerProcess.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

namespace Cartivo::Platform {

enum class TrustStatus {
    Trusted,   // every check passed
    Untrusted, // a check failed; reason says which and why
    Failed,    // the file or a folder could not be examined; error holds errno
};

struct TrustVerdict {
    TrustStatus status = TrustStatus::Failed;
    std::string reason; // for the log; empty when trusted
    int error = 0;      // errno when Failed
};

// Checks an absolute path without following symbolic links: a link anywhere
// in it fails. The file must be a regular file. When runningImage is given the
// file must also be that very file (same device and inode), so that a file
// renamed into place after a process started from another one does not pass
// for it. Never throws.
TrustVerdict checkFileTrust(const std::filesystem::path& file, std::span<const uid_t> trustedOwners,
                            std::optional<FileIdentity> runningImage = std::nullopt);

} // namespace Cartivo::Platform
