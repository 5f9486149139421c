/*
 * Reads one bounded dword setting from the local machine registry. The policy base key is tried
 * first, and the own base key is tried only when the policy value is absent. Each problem found is
 * added as one sentence that names the value, the key and the fallback.
 */
#include "common/settings/BoundedDword.h"

#include "common/settings/Settings.h"
#include "platform/registry/Registry.h"

namespace Cartivo {

std::optional<std::uint32_t> readBoundedDword(const BoundedDword& value, std::vector<std::string>& problems)
{
    for (const std::string_view base : {PolicyBaseKey, OwnBaseKey}) {
        const std::string key = std::string(base) + std::string(value.subKey);
        const auto stored = Platform::registry().queryValue(Platform::RegistryRoot::LocalMachine, key, value.name);
        // Only a missing value falls through to the next base key. A policy value that is present
        // but unusable returns nullopt at once, and the own key is not consulted.
        if (!stored)
            continue;
        const std::string where = "The setting " + std::string(value.name) + " under " + key;
        const std::string fallback = "; the default " + std::to_string(value.fallback) + " is used";
        if (stored->type != Platform::RegistryType::Dword || stored->data.size() != 4) {
            problems.push_back(where + " is not a dword" + fallback);
            return std::nullopt;
        }
        // The four bytes are assembled little-endian, so the stored bytes 2c 01 00 00 give 300.
        const std::uint32_t number = std::uint32_t(stored->data[0]) | std::uint32_t(stored->data[1]) << 8 |
                                     std::uint32_t(stored->data[2]) << 16 | std::uint32_t(stored->data[3]) << 24;
        // Both bounds are inclusive: with low 1 and high 60, the value 60 is kept and 61 is
        // reported.
        if (number < value.low || number > value.high) {
            problems.push_back(where + " is " + std::to_string(number) + ", outside " + std::to_string(value.low) +
                               " to " + std::to_string(value.high) + fallback);
            return std::nullopt;
        }
        return number;
    }
    return std::nullopt;
}

} // namespace Cartivo
