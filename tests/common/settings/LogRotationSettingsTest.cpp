// The four size settings of the two logs: policy before own value, defaults
// when missing, and a warning plus the default when a value is unusable.

#include "common/settings/LogRotationSettings.h"

#include "support/FakeRegistry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Cartivo {
namespace {

using Platform::RegistryRoot;
using Platform::RegistryValue;

// Both paths are under LocalMachine; a value at the policy path wins over one at the own path.
const std::string Policy = "Software\\Policies\\Norvane\\Cartivo\\Logging";
const std::string Own = "Software\\Norvane\\Cartivo\\Logging";

// One row per case: the LogFileMaxSizeKB values to store, the byte size expected for the log file
// and the text expected in the warning.
struct RotationCase {
    const char* name;
    std::optional<RegistryValue> policy, own; // LogFileMaxSizeKB
    // The stored KB value times 1024, or 10240 KB when the value is missing or unusable.
    std::uint64_t maxBytes;
    const char* problem; // part of the one expected warning, or null for none
};

class LogRotationSettingsTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(LogRotationSettingsTest, SizeOfTheLogFile)
{
    const auto& c = GetParam();
    // A new empty registry for each case, so values written by an earlier case cannot leak in.
    auto& registry = Cartivo::Test::installFreshRegistry();
    if (c.policy)
        registry.setValue(RegistryRoot::LocalMachine, Policy, "LogFileMaxSizeKB", *c.policy);
    if (c.own)
        registry.setValue(RegistryRoot::LocalMachine, Own, "LogFileMaxSizeKB", *c.own);

    const auto settings = readLogRotationSettings();
    EXPECT_EQ(settings.logFile.maxBytes, c.maxBytes);
    // LogFileBackups is never written here, so its default of 5 stays.
    EXPECT_EQ(settings.logFile.backups, 5u);
    EXPECT_EQ(settings.eventLog.maxBytes, 10u * 1024 * 1024) << "the event log has settings of its own";
    // Exactly one warning, naming the value, the problem and the default it falls back to.
    if (c.problem) {
        ASSERT_EQ(settings.problems.size(), 1u);
        EXPECT_NE(settings.problems[0].find(c.problem), std::string::npos) << settings.problems[0];
        EXPECT_NE(settings.problems[0].find("LogFileMaxSizeKB"), std::string::npos);
        EXPECT_NE(settings.problems[0].find("the default 10240 is used"), std::string::npos);
    } else {
        // The message after << is built only on failure, when problems has an element.
        EXPECT_TRUE(settings.problems.empty()) << settings.problems[0];
    }
}

const std::uint64_t KiB = 1024;

// Accepted sizes run from 1 to 1048576 KB; 0, 0xffffffff and a string each fall back to 10240 KB
// with a warning. The last row shows that an unusable policy value gives the default, not the own
// value 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogRotationSettingsTest,
    ::testing::Values(
        RotationCase{"Missing", std::nullopt, std::nullopt, 10240 * KiB, nullptr},
        RotationCase{"Own", std::nullopt, RegistryValue::dword(64), 64 * KiB, nullptr},
        RotationCase{"PolicyWins", RegistryValue::dword(32), RegistryValue::dword(64), 32 * KiB, nullptr},
        RotationCase{"Smallest", std::nullopt, RegistryValue::dword(1), 1 * KiB, nullptr},
        RotationCase{"Largest", std::nullopt, RegistryValue::dword(1048576), 1048576 * KiB, nullptr},
        RotationCase{"Zero", std::nullopt, RegistryValue::dword(0), 10240 * KiB, "is 0, outside 1 to 1048576"},
        RotationCase{"TooLarge", std::nullopt, RegistryValue::dword(0xffffffff), 10240 * KiB,
                     "is 4294967295, outside 1 to 1048576"},
        RotationCase{"Text", std::nullopt, RegistryValue::string("64"), 10240 * KiB, "is not a dword"},
        RotationCase{"BadPolicyGivesTheDefaultNotTheOwnValue", RegistryValue::qword(64), RegistryValue::dword(64),
                     10240 * KiB, "Software\\Policies\\Norvane\\Cartivo\\Logging is not a dword"}),
    [](const auto& info) { return std::string(info.param.name); });

// The four values are checked one by one: the event log's 16 KB is used, the unset
// LogFileMaxSizeKB keeps 10240 KB, and EventLogFileBackups 100 is outside 1 to 99, so the event
// log keeps 5 backups and the only warning says why.
TEST(LogRotationSettings, EachLogHasItsOwnCountAndSize)
{
    auto& registry = Cartivo::Test::installFreshRegistry();
    registry.setValue(RegistryRoot::LocalMachine, Own, "LogFileBackups", RegistryValue::dword(3));
    registry.setValue(RegistryRoot::LocalMachine, Own, "EventLogFileMaxSizeKB", RegistryValue::dword(16));
    registry.setValue(RegistryRoot::LocalMachine, Own, "EventLogFileBackups", RegistryValue::dword(100));

    const auto settings = readLogRotationSettings();
    EXPECT_EQ(settings.logFile.backups, 3u);
    EXPECT_EQ(settings.logFile.maxBytes, 10240 * KiB);
    EXPECT_EQ(settings.eventLog.maxBytes, 16 * KiB);
    EXPECT_EQ(settings.eventLog.backups, 5u);
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_NE(settings.problems[0].find("EventLogFileBackups"), std::string::npos);
    EXPECT_NE(settings.problems[0].find("is 100, outside 1 to 99; the default 5 is used"), std::string::npos)
        << settings.problems[0];
}

} // namespace
} // namespace Cartivo
