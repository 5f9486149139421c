#include "common/settings/LogRotationSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/settings/Settings.h"

namespace Cartivo {

namespace {

using Platform::FileRotation;

constexpr std::string_view LoggingSubKey = "\\Logging";
constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MaxSizeKiB = 1024 * 1024; // 1 GiB
constexpr std::uint32_t MaxBackups = 99;

enum class Field { Size, Backups };

struct RotationValue {
    std::string_view name;
    FileRotation LogRotationSettings::*log;
    Field field;
    std::uint32_t low, high, fallback; // fallback in the value's own unit
};

constexpr std::array kValues{
    RotationValue{"LogFileMaxSizeKB", &LogRotationSettings::logFile, Field::Size, 1, MaxSizeKiB,
                  FileRotation::DefaultMaxBytes / KiB},
    RotationValue{"LogFileBackups", &LogRotationSettings::logFile, Field::Backups, 1, MaxBackups,
                  FileRotation::DefaultBackups},
    RotationValue{"EventLogFileMaxSizeKB", &LogRotationSettings::eventLog, Field::Size, 1, MaxSizeKiB,
                  FileRotation::DefaultMaxBytes / KiB},
    RotationValue{"EventLogFileBackups", &LogRotationSettings::eventLog, Field::Backups, 1, MaxBackups,
                  FileRotation::DefaultBackups},
};

// The value's number, or nullopt with a problem when it is there but
// unusable; nullopt without a problem when it is missing.
std::optional<std::uint32_t> readValue(const RotationValue& value, std::vector<std::string>& problems)
{
    for (const std::string_view base : {PolicyBaseKey, OwnBaseKey}) {
        const std::string key = std::string(base) + std::string(LoggingSubKey);
        const auto stored =
            Platform::registry().queryValue(Platform::RegistryRoot::LocalMachine, key, value.name);
        if (!stored)
            continue;
        const std::string where = "The setting " + std::string(value.name) + " under " + key;
        const std::string fallback = "; the default " + std::to_string(value.fallback) + " is used";
        if (stored->type != Platform::RegistryType::Dword || stored->data.size() != 4) {
            problems.push_back(where + " is not a dword" + fallback);
            return std::nullopt;
        }
        const std::uint32_t number = std::uint32_t(stored->data[0]) | std::uint32_t(stored->data[1]) << 8 |
                                     std::uint32_t(stored->data[2]) << 16 | std::uint32_t(stored->data[3]) << 24;
        if (number < value.low || number > value.high) {
            problems.push_back(where + " is " + std::to_string(number) + ", outside " + std::to_string(value.low) +
                               " to " + std::to_string(value.high) + fallback);
            return std::nullopt;
        }
        return number;
    }
    return std::nullopt;
}

} // namespace

LogRotationSettings readLogRotationSettings()
{
    LogRotationSettings settings;
    try {
        for (const auto& value : kValues) {
            const std::uint32_t number = readValue(value, settings.problems).value_or(value.fallback);
            FileRotation& rotation = settings.*value.log;
            if (value.field == Field::Size)
                rotation.maxBytes = std::uint64_t(number) * KiB;
            else
                rotation.backups = number;
        }
    } catch (const std::exception&) {
        // Out of memory while building a text: the defaults stand.
    }
    return settings;
}

} // namespace Cartivo
