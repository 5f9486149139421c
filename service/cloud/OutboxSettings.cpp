#include "service/cloud/OutboxSettings.h"

#include "common/settings/Settings.h"
#include "platform/registry/Registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Cartivo::Cloud {
namespace {

constexpr std::string_view CloudSubKey = "\\Cloud";
constexpr std::uint64_t MiB = 1024 * 1024;

struct LimitValue {
    std::string_view name;
    std::uint64_t OutboxLimits::*field;
    std::uint32_t low, high, fallback; // in the value's own unit
    std::uint64_t unit;                // bytes (or events) per unit
};

constexpr std::array kValues{
    LimitValue{"OutboxMaxEvents", &OutboxLimits::maxEvents, 1, 10'000'000,
               static_cast<std::uint32_t>(OutboxLimits::DefaultMaxEvents), 1},
    LimitValue{"OutboxMaxSizeMB", &OutboxLimits::maxBytes, 1, 4096,
               static_cast<std::uint32_t>(OutboxLimits::DefaultMaxBytes / MiB), MiB},
};

std::optional<std::uint32_t> readValue(const LimitValue& value, std::vector<std::string>& problems)
{
    for (const std::string_view base : {PolicyBaseKey, OwnBaseKey}) {
        const std::string key = std::string(base) + std::string(CloudSubKey);
        const auto stored = Platform::registry().queryValue(Platform::RegistryRoot::LocalMachine, key, value.name);
        if (!stored)
            continue;
        const std::string where = "The setting " + std::string(value.name) + " under " + key;
        const std::string fallback = "; the default " + std::to_string(value.fallback) + " is used";
        if (stored->type != Platform::RegistryType::Dword || stored->data.size() != 4) {
            problems.push_back(where + " is not a dword" + fallback);
            return std::nullopt;
        }
        const std::uint32_t number = std::uint32_t(stored->data[0]) | std::uint32_t(stored->data[1]) << 8
                                     | std::uint32_t(stored->data[2]) << 16 | std::uint32_t(stored->data[3]) << 24;
        if (number < value.low || number > value.high) {
            problems.push_back(where + " is " + std::to_string(number) + ", outside " + std::to_string(value.low)
                               + " to " + std::to_string(value.high) + fallback);
            return std::nullopt;
        }
        return number;
    }
    return std::nullopt;
}

} // namespace

OutboxSettings readOutboxSettings()
{
    OutboxSettings settings;
    try {
        for (const auto& value : kValues)
            settings.limits.*value.field = std::uint64_t(readValue(value, settings.problems).value_or(value.fallback))
                                           * value.unit;
    } catch (const std::exception& e) {
        settings.problems.push_back(std::string("The outbox limits cannot be read: ") + e.what()
                                    + "; the defaults are used");
        settings.limits = OutboxLimits{};
    }
    return settings;
}

} // namespace Cartivo::Cloud
