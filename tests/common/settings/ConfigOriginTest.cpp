// Where each setting's value comes from, and the values whose stored type is
// not the setting's: read from real settings files under a throw-away root.

#include "common/settings/ConfigOrigin.h"
#include "common/settings/Settings.h"
#include "platform/registry/FileRegistry.h"

#include "support/FakeRegistry.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace Cartivo {
namespace {

// Put in front of every file by write(), so each test's text starts directly with its bracketed
// key line; the second newline gives the blank line that follows the header in the .reg format.
constexpr const char* Header = "Windows Registry Editor Version 5.00\n\n";

// Each test gets its own temporary folder of settings files, with a file-backed registry installed
// over them.
class ConfigOriginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine hive's folder is where every settings file of a test goes; its path is kept
        // in m_etc for write() and file().
        const Platform::HiveLocations locations = Platform::HiveLocations::underRoot(m_folder.path());
        m_etc = locations.machineHive.parent_path();
        // The options subfolder must exist before write("options/options.reg"), because an
        // ofstream does not create missing folders.
        std::filesystem::create_directories(m_etc / "options");
        // Replaces the process registry, so every read in the test goes to the files under
        // m_folder until TearDown installs an empty one again.
        Platform::installRegistry(std::make_unique<Platform::FileRegistry>(locations));
    }

    // Back to an empty in-memory registry, and the table read from it, for
    // the program's other tests.
    void TearDown() override
    {
        Cartivo::Test::installFreshRegistry();
        // Runs after the fresh registry is installed, so the shared table is refilled from the
        // empty registry instead of keeping values read from this test's files.
        readAllFromRegistry();
    }

    void write(const std::string& file, const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the permissions below are changed.
        std::ofstream(m_etc / file) << Header << text;
        // The secrets are read only from a file nobody else can read.
        if (file == "secrets.reg")
            std::filesystem::permissions(m_etc / file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The full path in the form origin.file reports it, for comparing with what an inspection
    // returns.
    std::string file(const std::string& name) const { return (m_etc / name).string(); }

    // Works on the object makeConfigParameter returns, read from whatever registry is installed
    // now, so each call sees every file written so far.
    static ConfigInspection inspect(int index)
    {
        const auto setting = makeConfigParameter(index);
        readFromRegistry(*setting);
        return inspectConfigParameter(*setting);
    }

    Cartivo::Test::TempFolder m_folder;
    std::filesystem::path m_etc;
};

// ServerAddress is set in both policy.reg and machine.reg and must come from policy; ApiKey sits
// under the same key as in machine.reg, so only the label and file tell secrets.reg apart.
TEST_F(ConfigOriginTest, EachValueNamesTheFileAndKeyItCameFrom)
{
    write("policy.reg", "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"
                        "\"ServerAddress\"=\"policy.example.org\"\n");
    write("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                         "\"ServerAddress\"=\"machine.example.org\"\n"
                         "\"PowerMessageInterval\"=dword:00000078\n");
    write("secrets.reg", "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n\"ApiKey\"=\"k-123\"\n");
    write("options/options.reg", "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\GlobalUserSettings]\n"
                                 "\"CartID\"=\"Ward 3\"\n");

    // label is the origin's name; file and key stay empty for values that came from no file.
    struct Case {
        int index;
        std::string label;
        std::string file;
        std::string key;
    };
    // Keys are compared with the hive name spelled out, as origin.key holds them.
    const std::string policyKey = "HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo";
    const std::string ownKey = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo";
    // The last two rows come from no file: ChargeRemainingV1 has a built-in default,
    // ConfigRequestInterval has none.
    const Case cases[] = {
        {ConfigIndex::ServerAddress, "policy", file("policy.reg"), policyKey},
        {ConfigIndex::PowerMessageInterval, "machine", file("machine.reg"), ownKey},
        {ConfigIndex::ApiKey, "secrets", file("secrets.reg"), ownKey},
        {ConfigIndex::CartID, "options", file("options/options.reg"), ownKey + "\\GlobalUserSettings"},
        {ConfigIndex::ChargeRemainingV1, "built-in default", "", ""},
        {ConfigIndex::ConfigRequestInterval, "not set", "", ""},
    };
    for (const Case& c : cases) {
        const ConfigInspection found = inspect(c.index);
        // Streaming c.index names the failing row, since all rows share one loop.
        EXPECT_EQ(found.origin.label, c.label) << c.index;
        EXPECT_EQ(found.origin.file, c.file) << c.index;
        EXPECT_EQ(found.origin.key, c.key) << c.index;
        // The text after << is built only when the check fails, that is when warnings has an
        // element, so front() is reached only on a non-empty vector.
        EXPECT_TRUE(found.warnings.empty()) << c.index << ": " << found.warnings.front();
    }
}

// Three mismatches in one file: a string for a dword setting and a dword for a string setting are
// read byte for byte with a warning, while an 8-byte qword for a 4-byte setting is dropped.
TEST_F(ConfigOriginTest, AValueOfTheWrongTypeIsReadAsThePartsSayAndWarnedOf)
{
    write("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                         "\"UsbPowerModulePollInterval\"=\"20\"\n"
                         "\"PowerMessageInterval\"=hex(b):2c,01,00,00,00,00,00,00\n"
                         "\"ServerAddress\"=dword:00000001\n");
    // Every warning begins with the file, the bracketed key and a space, then the quoted value
    // name.
    const std::string where = file("machine.reg") + " [HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo] ";

    struct Case {
        int index;
        std::string warning;
    };
    const Case cases[] = {
        // "20" and its terminating zero are 3 bytes: taken as the number 0x3032.
        {ConfigIndex::UsbPowerModulePollInterval,
         where + "\"UsbPowerModulePollInterval\": a string (\"20\") where UsbPowerModulePollInterval needs a dword "
                 "(dword:); its bytes are taken as they are: UsbPowerModulePollInterval is 12338; for 20 write "
                 "\"UsbPowerModulePollInterval\"=dword:00000014"},
        // 8 bytes do not fit a 4-byte setting: not read at all.
        {ConfigIndex::PowerMessageInterval,
         where + "\"PowerMessageInterval\": a qword (hex(b):) where PowerMessageInterval needs a dword (dword:); "
                 "it cannot be read as one and is ignored: PowerMessageInterval is 0 (not set)"},
        {ConfigIndex::ServerAddress,
         where + "\"ServerAddress\": a dword (1) where ServerAddress needs a string (\"text\"); its bytes are taken "
                 "as they are: ServerAddress is \\x01"},
    };
    for (const Case& c : cases) {
        const ConfigInspection found = inspect(c.index);
        // ASSERT ends the test here, so front() below is never taken on an empty vector.
        ASSERT_FALSE(found.warnings.empty()) << c.index;
        EXPECT_EQ(found.warnings.front(), c.warning);
        // The dropped qword leaves nothing read, so that setting falls back to "not set"; the
        // other two still count as coming from machine.reg.
        EXPECT_EQ(found.origin.label, c.index == ConfigIndex::PowerMessageInterval ? "not set" : "machine");
    }
    // The reading itself is unchanged.
    const auto poll = makeConfigParameter(ConfigIndex::UsbPowerModulePollInterval);
    readFromRegistry(*poll);
    // The same number the warning above reports, so the warning describes the value really in use.
    EXPECT_EQ(poll->value().asInt32(), 12338);
}

// Builds the full report from two files plus one override, then checks the indented lines under
// three headings.
TEST_F(ConfigOriginTest, ReportShowsOriginWarningAndTheValueInUseUnderEachLine)
{
    write("policy.reg", "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"
                        "\"ServerAddress\"=\"http://nimbus.example.org\"\n");
    write("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                         "\"UsbPowerModulePollInterval\"=\"20\"\n");
    // Reads every setting from the files first; the report takes only the overrides as its
    // argument.
    readAllFromRegistry();
    // Maps a setting name to the value to use instead and the source shown for it; here 60
    // replaces the 12338 read from machine.reg.
    const ConfigOverrides overrides{
        {"UsbPowerModulePollInterval", {"60", "the cloud's configuration answer"}}};
    const std::vector<std::string> report = configurationReport(overrides);

    // Returns the lines indented by four spaces directly below the exact heading line, stopping at
    // the first unindented one; a heading that is not found gives an empty list, which then fails
    // the size checks.
    const auto lineAfter = [&](const std::string& line) -> std::vector<std::string> {
        const auto at = std::find(report.begin(), report.end(), line);
        if (at == report.end())
            return {};
        std::vector<std::string> below;
        for (auto it = at + 1; it != report.end() && it->starts_with("    "); ++it)
            below.push_back(*it);
        return below;
    };
    const auto server = lineAfter("Parameter: ServerAddress: http://nimbus.example.org");
    // No override for ServerAddress, so only the origin and the warning follow its heading.
    ASSERT_EQ(server.size(), 2u);
    // The origin line names the file, the bracketed key and the quoted value name.
    EXPECT_EQ(server[0], "    from policy: " + file("policy.reg")
                             + " [HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo] \"ServerAddress\"");
    // An http address is read from policy but reported as unusable, since the cloud is reached
    // over https only.
    EXPECT_TRUE(server[1].starts_with("    warning: ServerAddress \"http://nimbus.example.org\" is not usable"))
        << server[1];

    const auto poll = lineAfter("Parameter UsbPowerModulePollInterval: 12338");
    ASSERT_EQ(poll.size(), 3u);
    EXPECT_TRUE(poll[0].starts_with("    from machine: " + file("machine.reg"))) << poll[0];
    EXPECT_TRUE(poll[1].starts_with("    warning: ")) << poll[1];
    // With an override, a third line shows the value actually used and who set it, while the
    // heading still shows the value read.
    EXPECT_EQ(poll[2], "    in use: 60, set by the cloud's configuration answer");

    // A default with nothing wrong and no override gets the origin line alone.
    EXPECT_EQ(lineAfter("Parameter ChargeRemainingV1: 30"),
              std::vector<std::string>{"    from built-in default"});
    // The report is framed by a dashed line at each end.
    EXPECT_EQ(report.front(), "---------------------------------------");
    EXPECT_EQ(report.back(), "---------------------------------------");

    // The same warnings, one per value, for the service's log.
    const auto warnings = configurationWarnings();
    // Two: the ServerAddress scheme warning and the type warning on UsbPowerModulePollInterval;
    // the override adds none.
    EXPECT_EQ(warnings.size(), 2u);
}

} // namespace
} // namespace Cartivo
