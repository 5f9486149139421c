/*
 * Reads the outbox's two limits through a table of LimitValue rows; each row names a value, the
 * OutboxLimits member it fills through a member pointer, its range and fallback, and the unit that
 * turns it into events or bytes. readOutboxSettings walks the rows in order. Any std::exception
 * puts every limit back to its default and adds one warning.
 */
#include "service/cloud/OutboxSettings.h"

#include "common/settings/BoundedDword.h"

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

    BoundedDword setting() const { return {CloudSubKey, name, low, high, fallback}; }
};

constexpr std::array kValues{
    LimitValue{"OutboxMaxEvents", &OutboxLimits::maxEvents, 1, 10'000'000,
               static_cast<std::uint32_t>(OutboxLimits::DefaultMaxEvents), 1},
    LimitValue{"OutboxMaxSizeMB", &OutboxLimits::maxBytes, 1, 4096,
               static_cast<std::uint32_t>(OutboxLimits::DefaultMaxBytes / MiB), MiB},
};

} // namespace

OutboxSettings readOutboxSettings()
{
    OutboxSettings settings;
    try {
        // The value is widened to 64 bits before the multiply, because 4096 × 1,048,576 =
        // 4,294,967,296 bytes does not fit in 32 bits.
        for (const auto& value : kValues)
            settings.limits.*value.field = std::uint64_t(readBoundedDword(value.setting(), settings.problems).value_or(value.fallback))
                                           * value.unit;
    } catch (const std::exception& e) {
        settings.problems.push_back(std::string("The outbox limits cannot be read: ") + e.what()
                                    + "; the defaults are used");
        // This resets both limits, so a failure on the second row never leaves the first row's
        // read value beside a default.
        settings.limits = OutboxLimits{};
    }
    return settings;
}

} // namespace Cartivo::Cloud
