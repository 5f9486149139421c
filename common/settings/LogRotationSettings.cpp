/*
 * Reads the four log rotation limits from the Logging subkey through readBoundedDword, driven by a
 * table whose rows name a value, the FileRotation member it feeds and whether it sets that
 * member's size or its backup count. A size arrives in KiB and is stored in bytes, a count is
 * stored as read, and any value that yields nothing takes the row's fallback, with complaints
 * gathered in settings.problems.
 */
#include "common/settings/LogRotationSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/settings/BoundedDword.h"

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
    // Member pointer that selects which of the two FileRotation members of LogRotationSettings
    // this row writes.
    FileRotation LogRotationSettings::*log;
    Field field;
    std::uint32_t low, high, fallback; // fallback in the value's own unit

    BoundedDword setting() const { return {LoggingSubKey, name, low, high, fallback}; }
};

// The size rows divide DefaultMaxBytes by KiB because every fallback is kept in KiB, the unit read
// from the registry.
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

} // namespace

LogRotationSettings readLogRotationSettings()
{
    LogRotationSettings settings;
    // When an exception escapes, the rows already handled keep what they read and the later rows
    // keep whatever LogRotationSettings started with.
    try {
        for (const auto& value : kValues) {
            const std::uint32_t number = readBoundedDword(value.setting(), settings.problems).value_or(value.fallback);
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
