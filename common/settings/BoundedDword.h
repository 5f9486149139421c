#pragma once
// A dword setting outside the table of 87: read under
// HKEY_LOCAL_MACHINE\Software\Norvane\Cartivo<subKey>, where its policy twin
// under ...\Software\Policies\Norvane\Cartivo<subKey> wins when it is there,
// and kept within bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo {

struct BoundedDword {
    std::string_view subKey; // "\\Logging"
    std::string_view name;
    std::uint32_t low, high; // the usable range, both included
    std::uint32_t fallback;  // named in the problem when the value is unusable
};

// The value's number; nullopt with one line added to `problems` when it is
// there but unusable (not a dword, or out of range), nullopt without a word
// when it is missing. Throws what the registry throws.
std::optional<std::uint32_t> readBoundedDword(const BoundedDword& value, std::vector<std::string>& problems);

} // namespace Cartivo
