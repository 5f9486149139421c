#pragma once
// Account look-ups in the password database.

#include <optional>
#include <string>

#include <sys/types.h>

namespace Cartivo::Platform {

// The uid of the named account, or nullopt when there is no such account (or
// the database cannot be read).
std::optional<uid_t> userIdOf(const std::string& name);

// The calling process's real and effective uid.
uid_t realUserId() noexcept;
uid_t effectiveUserId() noexcept;

} // namespace Cartivo::Platform
