/*
 * Looks up account uids in the password database and reports the calling process's real and
 * effective uid.
 */
#include "platform/process/Accounts.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Cartivo::Platform {

std::optional<uid_t> userIdOf(const std::string& name)
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the size is indeterminate, and 4096 is used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles; from 4096 it grows to 1 MiB, and an ERANGE at that size
        // ends the loop as a failure.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A name with no entry returns 0 with found null, so it maps to nullopt as errors do.
        if (error != 0 || !found)
            return std::nullopt;
        return found->pw_uid;
    }
}

uid_t realUserId() noexcept
{
    return ::getuid();
}

uid_t effectiveUserId() noexcept
{
    return ::geteuid();
}

} // namespace Cartivo::Platform
