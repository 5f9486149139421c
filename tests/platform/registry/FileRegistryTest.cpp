// The file-backed registry: where values land, what survives concurrent
// writers, and how bad files are met.
#include "platform/registry/FileRegistry.h"
#include "platform/registry/HiveFormat.h"

#include "platform/diag/Diagnostics.h"
#include "platform/paths/Paths.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Cartivo::Platform {
namespace {

namespace fs = std::filesystem;
using Cartivo::Test::readFile;
using Cartivo::Test::writeFile;

// Short aliases for the two roots and for the settings key and its policies counterpart, which
// most tests use.
constexpr RegistryRoot HKLM = RegistryRoot::LocalMachine;
constexpr RegistryRoot HKCU = RegistryRoot::CurrentUser;
constexpr std::string_view kKey = "Software\\Norvane\\Cartivo";
constexpr std::string_view kPolicyKey = "Software\\Policies\\Norvane\\Cartivo";

// Collects what the layer reports while a test runs.
class DiagnosticCapture {
public:
    DiagnosticCapture()
    {
        // Each report appends its text under the same lock that containing and all take.
        setDiagnosticSink([this](Severity, const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(text);
        });
    }
    // An empty sink is installed on destruction, so later reports do not reach a destroyed object.
    ~DiagnosticCapture() { setDiagnosticSink({}); }

    // Returns every captured line that contains the fragment, in report order; tests count these
    // to check that a problem is reported exactly once.
    std::vector<std::string> containing(std::string_view fragment) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& line : m_lines)
            if (line.find(fragment) != std::string::npos)
                out.push_back(line);
        return out;
    }
    std::string all() const
    {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& line : m_lines)
            out += line + "\n";
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class FileRegistryTest : public ::testing::Test {
protected:
    Cartivo::Test::TempRoot root;
    DiagnosticCapture diagnostics;
    // Every hive file lives under the test's temporary root.
    HiveLocations locations = HiveLocations::underRoot(root.path());
    // Declared after locations, so it is built from the already initialised member, since members
    // are initialised in declaration order.
    FileRegistry registry{locations};

    // A second registry object reads the files from scratch, as another process would.
    std::optional<RegistryValue> readFresh(RegistryRoot r, std::string_view key, std::string_view name) const
    {
        // A new FileRegistry has no parse cached yet, so this returns what is on disk at this
        // moment.
        return FileRegistry(locations).queryValue(r, key, name);
    }
};

// One value-type case: the name, the value, the byte size it must keep through a round trip, and a
// line that must appear in the file text.
struct TypeCase {
    const char* name;
    RegistryValue value;
    std::size_t storedSize;
    const char* line; // how the value is written to the file
};

TEST_F(FileRegistryTest, EveryTypeRoundTripsThroughTheFileWithItsStoredSize)
{
    // Bytes run from 255 down to 216; only the first three, ff,fe,fd, are checked in the file
    // text.
    std::vector<std::uint8_t> longBlob(40);
    for (std::size_t i = 0; i < longBlob.size(); ++i)
        longBlob[i] = static_cast<std::uint8_t>(255 - i);
    // Two bytes typed Dword are shorter than four, so they cannot be written as dword: and are
    // stored as raw hex(4) bytes.
    RegistryValue shortDword{RegistryType::Dword, {0x34, 0x12}};
    // A String without its terminating zero byte is written as hex(1), so the missing terminator
    // survives the round trip.
    RegistryValue unterminated{RegistryType::String, {'a', 'b'}};
    RegistryValue none{RegistryType::None, {}};

    // Plain strings are stored with one trailing zero byte: "" has size 1 and the 22-character
    // address 23. They are written quoted, with quotes and backslashes escaped, giving 20 + 1 = 21
    // for the quoted case. A newline forces hex(1) bytes. A dword is written as eight hex digits,
    // for example 30 as 0000001e, and a qword as its eight bytes lowest first.
    const std::vector<TypeCase> cases = {
        {"Empty", RegistryValue::string(""), 1, "\"Empty\"=\"\""},
        {"ServerAddress", RegistryValue::string("nimbus.cartivo.example"), 23,
         "\"ServerAddress\"=\"nimbus.cartivo.example\""},
        {"Quoted", RegistryValue::string("say \"hi\" to C:\\carts"), 21, "\"Quoted\"=\"say \\\"hi\\\" to C:\\\\carts\""},
        {"Unicode", RegistryValue::string("Stra\xC3\x9F" "e \xE2\x82\xAC"), 12, "\"Unicode\"=\"Stra\xC3\x9F" "e \xE2\x82\xAC\""},
        {"TwoLines", RegistryValue::string("a\nb"), 4, "\"TwoLines\"=hex(1):61,0a,62,00"},
        {"Unterminated", unterminated, 2, "\"Unterminated\"=hex(1):61,62"},
        {"Expand", RegistryValue::string("%HOME%/x", RegistryType::ExpandString), 9,
         "\"Expand\"=hex(2):25,48,4f,4d,45,25,2f,78,00"},
        {"UsbPowerModulePollInterval", RegistryValue::dword(30), 4, "\"UsbPowerModulePollInterval\"=dword:0000001e"},
        {"MaxDword", RegistryValue::dword(0xFFFFFFFF), 4, "\"MaxDword\"=dword:ffffffff"},
        {"ShortDword", shortDword, 2, "\"ShortDword\"=hex(4):34,12"},
        {"Stamp", RegistryValue::qword(0x0102030405060708ULL), 8, "\"Stamp\"=hex(b):08,07,06,05,04,03,02,01"},
        {"Blob", RegistryValue::binary({0xDE, 0xAD, 0xBE, 0xEF}), 4, "\"Blob\"=hex:de,ad,be,ef"},
        {"EmptyBlob", RegistryValue::binary({}), 0, "\"EmptyBlob\"=hex:"},
        {"LongBlob", RegistryValue::binary(longBlob), 40, "\"LongBlob\"=hex:ff,fe,fd"},
        {"NoType", none, 0, "\"NoType\"=hex(0):"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(registry.setValue(HKLM, kKey, c.name, c.value)) << c.name;

    // The file begins with the registry export header line followed by a newline.
    const std::string text = readFile(locations.machineHive);
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n")) << text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the table's own size first, then that the fresh read keeps it.
        EXPECT_EQ(c.value.data.size(), c.storedSize);
        const auto read = readFresh(HKLM, kKey, c.name);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, c.value);
        EXPECT_EQ(read->data.size(), c.storedSize);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    // None of these values may produce any report.
    EXPECT_TRUE(diagnostics.all().empty()) << diagnostics.all();
}

TEST_F(FileRegistryTest, KeysAndNamesCompareWithoutCaseButKeepTheirCase)
{
    ASSERT_TRUE(registry.setValue(HKLM, "Software\\Norvane\\Cartivo\\Logging", "LogLevel", RegistryValue::dword(2)));
    // Another spelling of key and name finds the value this same object just stored.
    EXPECT_EQ(registry.queryValue(HKLM, "SOFTWARE\\norvane\\CARTIVO\\logging", "LOGLEVEL"), RegistryValue::dword(2));
    // A fresh object also ignores case, and it ignores a backslash at either end of the key.
    EXPECT_EQ(readFresh(HKLM, "\\software\\NORVANE\\cartivo\\Logging\\", "loglevel"), RegistryValue::dword(2));

    // Storing under another spelling replaces the value and keeps the first spelling.
    ASSERT_TRUE(registry.setValue(HKLM, "software\\norvane\\cartivo\\LOGGING", "loglevel", RegistryValue::dword(3)));
    const std::string text = readFile(locations.machineHive);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Logging]\n\"LogLevel\"=dword:00000003"),
              std::string::npos)
        << text;
    // Neither the second spelling of the key nor that of the name reaches the file.
    EXPECT_EQ(text.find("loglevel"), std::string::npos) << text;

    // A parent key counts as existing because a key below it holds values.
    EXPECT_TRUE(registry.keyExists(HKLM, "SOFTWARE\\NORVANE"));
    EXPECT_FALSE(registry.keyExists(HKLM, "Software\\Norvane\\Other"));
    EXPECT_FALSE(registry.queryValue(HKLM, "Software\\Norvane\\Cartivo\\Logging", "LogLevelX"));
}

// Where a value must land: root, key, name, and a pointer to the HiveLocations member that names
// its file.
struct PlacementCase {
    RegistryRoot root;
    std::string_view key;
    const char* name;
    fs::path HiveLocations::*file;
};

TEST_F(FileRegistryTest, EachValueLandsInItsOwnFileAndOnlyThere)
{
    const std::vector<PlacementCase> cases = {
        {HKLM, kKey, "ServerAddress", &HiveLocations::machineHive},
        {HKLM, kPolicyKey, "ServerAddress", &HiveLocations::policyHive},
        {HKLM, "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings\\Security", "DisableOptions",
         &HiveLocations::policyHive},
        {HKLM, kKey, "ApiKey", &HiveLocations::secretsHive},
        {HKLM, kPolicyKey, "ApiKey", &HiveLocations::secretsHive},
        {HKCU, kKey, "StartAtLogon", &HiveLocations::userHive},
        {HKLM, "Software\\Norvane\\Cartivo\\GlobalUserSettings", "CartID", &HiveLocations::optionsHive},
        {HKLM, "Software\\Norvane\\Cartivo\\GlobalUserSettings\\Security", "SettingsPassword",
         &HiveLocations::optionsHive},
        {HKLM, "Software\\Policies\\Norvane\\Cartivo\\GlobalUserSettings", "CartID", &HiveLocations::policyHive},
    };
    const std::vector<fs::path HiveLocations::*> files = {&HiveLocations::machineHive, &HiveLocations::policyHive,
                                                          &HiveLocations::secretsHive, &HiveLocations::userHive,
                                                          &HiveLocations::optionsHive};
    for (const auto& c : cases) {
        // The marker joins the name with the 8 characters after "Software\\", which differ between
        // policies keys and the rest. No two cases share a marker, so a find in the wrong file
        // cannot match by accident.
        const std::string marker = std::string("value-of-") + c.name + "-" + std::string(c.key).substr(9, 8);
        ASSERT_TRUE(registry.setValue(c.root, c.key, c.name, RegistryValue::string(marker)));
        // Each marker must appear in its own file and in none of the other four.
        for (auto file : files) {
            const bool here = file == c.file;
            EXPECT_EQ(readFile(locations.*file).find(marker) != std::string::npos, here)
                << marker << " in " << (locations.*file);
        }
        EXPECT_EQ(readFresh(c.root, c.key, c.name), RegistryValue::string(marker));
    }
    EXPECT_EQ(locations.userHive, root.path() / "home" / Paths::currentUserName() / ".config/cartivo/user.reg");
    EXPECT_EQ(locations.optionsHive, root.path() / "etc/cartivo/options/options.reg");
    // A value stored under the policies key of HKLM is not found through HKCU.
    EXPECT_FALSE(registry.queryValue(HKCU, kPolicyKey, "ServerAddress"));
}

TEST_F(FileRegistryTest, DeployedPolicyFileIsReadAndMisplacedKeysAreReportedAndIgnored)
{
    writeFile(locations.policyHive, "Windows Registry Editor Version 5.00\n\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"
                                    "\"ServerAddress\"=\"policy.cartivo.example\"\n"
                                    "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                    "\"WifiScanInterval\"=dword:00000258\n");
    writeFile(locations.machineHive, "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvane\\Cartivo]\n"
                                     "\"PowerMessageInterval\"=dword:00000078\n");
    EXPECT_EQ(registry.queryValue(HKLM, kPolicyKey, "ServerAddress"), RegistryValue::string("policy.cartivo.example"));
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "WifiScanInterval"));
    EXPECT_FALSE(registry.queryValue(HKLM, kPolicyKey, "PowerMessageInterval"));

    // Reports take the form path:line: text, and each misplaced key gives exactly one.
    EXPECT_EQ(diagnostics.containing(locations.policyHive.string() + ":5: only keys under").size(), 1u)
        << diagnostics.all();
    EXPECT_EQ(diagnostics.containing(locations.machineHive.string() + ":3: policy keys are read from").size(), 1u)
        << diagnostics.all();
}

TEST_F(FileRegistryTest, OptionsValuesAreReadOnlyFromTheirOwnFile)
{
    const std::string global = std::string(kKey) + "\\GlobalUserSettings";
    writeFile(locations.machineHive, "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\GlobalUserSettings]\n"
                                     "\"CartID\"=\"from-machine\"\n");
    writeFile(locations.optionsHive, "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                     "\"ServerAddress\"=\"from-options\"\n");
    EXPECT_FALSE(registry.queryValue(HKLM, global, "CartID"));
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "ServerAddress"));
    EXPECT_EQ(diagnostics.containing(locations.machineHive.string() + ":3: the settings of the Options dialog").size(),
              1u)
        << diagnostics.all();
    EXPECT_EQ(diagnostics.containing(locations.optionsHive.string() + ":3: only keys under").size(), 1u)
        << diagnostics.all();
    // With both misplaced entries ignored, the key does not exist until a value is stored through
    // the registry, which puts it in the options file.
    EXPECT_FALSE(registry.keyExists(HKLM, global));
    ASSERT_TRUE(registry.setValue(HKLM, global, "CartID", RegistryValue::string("from-options")));
    EXPECT_TRUE(registry.keyExists(HKLM, global));
    EXPECT_EQ(readFresh(HKLM, global, "CartID"), RegistryValue::string("from-options"));
}

TEST_F(FileRegistryTest, StoreAccessFollowsTheFolderOfTheValuesFile)
{
    const std::string global = std::string(kKey) + "\\GlobalUserSettings";
    // Nothing exists yet: the nearest existing folder (the root) decides.
    EXPECT_TRUE(registry.storeAccess(HKLM, global, "CartID").allowed);
    ASSERT_TRUE(registry.setValue(HKLM, global, "CartID", RegistryValue::string("x")));
    const auto access = registry.storeAccess(HKLM, global, "CartID");
    EXPECT_TRUE(access.allowed) << access.reason;
    EXPECT_FALSE(access.group.empty());
    if (::geteuid() == 0)
        return; // the superuser passes every permission check; see the application's permission test
    const fs::path folder = locations.optionsHive.parent_path();
    // Without the owner's write bit on the options folder, only the options value is refused. The
    // reason names the folder and the current user, while a value in the machine file stays
    // allowed.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    const auto refused = registry.storeAccess(HKLM, global, "CartID");
    EXPECT_FALSE(refused.allowed);
    EXPECT_NE(refused.reason.find(folder.string() + " cannot be written by " + Paths::currentUserName()),
              std::string::npos)
        << refused.reason;
    EXPECT_TRUE(registry.storeAccess(HKLM, kKey, "ServerAddress").allowed);
    // The bit is restored because a folder without write permission blocks deleting its entries.
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FileRegistryTest, SecretsGoToAPrivateFileAndNeverIntoTheOthers)
{
    const std::string secret = "k3y-0f-the-cart";
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "ServerAddress", RegistryValue::string("nimbus.cartivo.example")));
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "ApiKey", RegistryValue::string(secret)));
    // The policy secret goes to the secrets file too, and the lower-case name is still recognised
    // as a secret.
    ASSERT_TRUE(registry.setValue(HKLM, kPolicyKey, "apikey", RegistryValue::string(secret + "-policy")));

    struct stat st {};
    ASSERT_EQ(::stat(locations.secretsHive.c_str(), &st), 0);
    // The secrets file gets mode 0600, read and write for its owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(readFile(locations.secretsHive).find(secret), std::string::npos);
    EXPECT_EQ(readFile(locations.machineHive).find(secret), std::string::npos);
    EXPECT_EQ(readFile(locations.policyHive).find(secret), std::string::npos);
    EXPECT_EQ(readFresh(HKLM, kKey, "APIKEY"), RegistryValue::string(secret));
    EXPECT_EQ(readFresh(HKLM, kPolicyKey, "ApiKey"), RegistryValue::string(secret + "-policy"));
    EXPECT_TRUE(registry.keyExists(HKLM, kPolicyKey));

    // A secret written into machine.reg by hand is not used, and the report does not repeat it.
    writeFile(locations.machineHive, "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                     "\"ApiKey\"=\"leaked-by-hand\"\n"
                                     "\"ServerAddress\"=\"nimbus.cartivo.example\"\n");
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "ApiKey"), RegistryValue::string(secret));
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "ServerAddress"), RegistryValue::string("nimbus.cartivo.example"));
    EXPECT_EQ(diagnostics.containing(locations.machineHive.string() + ":4: value \"ApiKey\" is a secret").size(), 1u)
        << diagnostics.all();
    // Neither the hand-written secret nor the stored one may appear in any report.
    EXPECT_EQ(diagnostics.all().find("leaked-by-hand"), std::string::npos);
    EXPECT_EQ(diagnostics.all().find(secret), std::string::npos);
}

TEST_F(FileRegistryTest, SecretNamesAreConfigurableAndLoosePermissionsAreRepairedOnWrite)
{
    // The name is added after the fixture's registry was built, and that registry does not take it
    // up: only withPins treats DrawerPin as a secret, in any case.
    locations.secretValueNames.push_back("DrawerPin");
    FileRegistry withPins(locations);
    ASSERT_TRUE(withPins.setValue(HKLM, "Software\\Norvane\\Cartivo\\Drawers", "DrawerPin", RegistryValue::string("4711")));
    EXPECT_NE(readFile(locations.secretsHive).find("4711"), std::string::npos);
    EXPECT_EQ(readFile(locations.machineHive).find("4711"), std::string::npos);
    EXPECT_TRUE(withPins.isSecretValueName("drawerpin"));
    EXPECT_FALSE(registry.isSecretValueName("DrawerPin"));

    // Secrets others can read are not used until the file is private again.
    ASSERT_EQ(::chmod(locations.secretsHive.c_str(), 0644), 0);
    // With the secrets file at 0644 its values read as missing, and the mode is named in exactly
    // one report.
    EXPECT_EQ(withPins.queryValue(HKLM, "Software\\Norvane\\Cartivo\\Drawers", "DrawerPin"), std::nullopt);
    EXPECT_EQ(diagnostics.containing("(mode 0644)").size(), 1u) << diagnostics.all();
    // A write of another secret resets the file to 0600, after which its values are used again.
    ASSERT_TRUE(withPins.setValue(HKLM, kKey, "ApiKey", RegistryValue::string("x")));
    struct stat st {};
    ASSERT_EQ(::stat(locations.secretsHive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(withPins.queryValue(HKLM, "Software\\Norvane\\Cartivo\\Drawers", "DrawerPin"),
              RegistryValue::string("4711"));
}

TEST_F(FileRegistryTest, SettingsOthersCanChangeAreNamedWithTheirMode)
{
    // Writing a plain value and a secret creates the files; at their default modes no warning is
    // given.
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "ServerAddress", RegistryValue::string("nimbus")));
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "ApiKey", RegistryValue::string("x")));
    EXPECT_TRUE(registry.permissionWarnings().empty());

    const auto folder = locations.machineHive.parent_path();
    // A group-writable file and a folder writable by others each give one warning that names the
    // path and its mode. The folder is set back to 0755 afterwards.
    ASSERT_EQ(::chmod(locations.machineHive.c_str(), 0664), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0757), 0);
    const auto warnings = registry.permissionWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], locations.machineHive.string()
                               + " can be changed by users other than its owner (mode 0664); any of them can change "
                                 "what Cartivo does");
    EXPECT_NE(warnings[1].find(folder.string() + " can be changed by users other than its owner (mode 0757)"),
              std::string::npos);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// Kills and reaps a forked writer on every path out of the test.
class ForkedWriter {
public:
    // Forks at construction. The child writes count dwords named prefix0, prefix1 and so on
    // through its own FileRegistry, and exits with 0 only if each write succeeded. The inner scope
    // destroys that registry before _exit, which skips atexit handlers and static destructors in
    // the child.
    ForkedWriter(const HiveLocations& locations, const std::string& prefix, int count)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            int failures = 0;
            {
                FileRegistry registry(locations);
                for (int i = 0; i < count; ++i)
                    if (!registry.setValue(HKLM, kKey, prefix + std::to_string(i), RegistryValue::dword(i)))
                        ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    // A writer that was not waited for is killed and reaped, so a failed assertion leaves neither
    // a running child nor a zombie.
    ~ForkedWriter()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ForkedWriter(const ForkedWriter&) = delete;
    ForkedWriter& operator=(const ForkedWriter&) = delete;

    bool started() const { return m_pid > 0; }
    // Exit status of the writer (0 when every write succeeded).
    int wait()
    {
        int status = 0;
        // -1 when waitpid fails or the child did not exit normally.
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Stays -1 when fork fails, so started is false and the destructor does nothing.
    pid_t m_pid = -1;
    bool m_reaped = false;
};

TEST_F(FileRegistryTest, WritersInSeveralProcessesLoseNoValue)
{
    // Three processes write 150 distinct names each into the same machine file at the same time,
    // so all 450 values must be present afterwards, none lost to another writer's replacement of
    // the file.
    constexpr int kWrites = 150;
    ForkedWriter service(locations, "Service", kWrites);
    ForkedWriter application(locations, "Application", kWrites);
    ForkedWriter secondApplication(locations, "Other", kWrites);
    ASSERT_TRUE(service.started() && application.started() && secondApplication.started());
    // The parent reads while they write: every read sees a whole file.
    for (int i = 0; i < 200; ++i)
        registry.queryValue(HKLM, kKey, "Service0");
    EXPECT_EQ(service.wait(), 0);
    EXPECT_EQ(application.wait(), 0);
    EXPECT_EQ(secondApplication.wait(), 0);

    for (const char* prefix : {"Service", "Application", "Other"})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(readFresh(HKLM, kKey, prefix + std::to_string(i)), RegistryValue::dword(static_cast<std::uint32_t>(i)))
                << prefix << i;
    EXPECT_TRUE(diagnostics.all().empty()) << diagnostics.all();
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(locations.machineHive.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(FileRegistryTest, MalformedLineIsReportedOnceWithFileAndLineAndTheRestStillReads)
{
    writeFile(locations.machineHive, "Windows Registry Editor Version 5.00\n"
                                     "\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                                     "\"ServerAddress\"=\"nimbus.cartivo.example\"\n"
                                     "\"PowerMessageInterval\"=dword:0000007g\n"
                                     "\"UsbPowerModulePollInterval\"=dword:0000001e\n");
    // Three passes of reads still give a single report for the bad line.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(registry.queryValue(HKLM, kKey, "ServerAddress"), RegistryValue::string("nimbus.cartivo.example"));
        EXPECT_EQ(registry.queryValue(HKLM, kKey, "UsbPowerModulePollInterval"), RegistryValue::dword(30));
        EXPECT_FALSE(registry.queryValue(HKLM, kKey, "PowerMessageInterval"));
    }
    const auto reports = diagnostics.containing(locations.machineHive.string() + ":5: ");
    ASSERT_EQ(reports.size(), 1u) << diagnostics.all();
    EXPECT_NE(reports.front().find("PowerMessageInterval"), std::string::npos) << reports.front();

    // A program's write keeps the administrator's broken line for them to fix.
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "LogToLocal", RegistryValue::dword(1)));
    // Rewriting the file keeps the broken line verbatim instead of dropping it.
    EXPECT_NE(readFile(locations.machineHive).find("\"PowerMessageInterval\"=dword:0000007g"), std::string::npos);
    EXPECT_EQ(readFresh(HKLM, kKey, "UsbPowerModulePollInterval"), RegistryValue::dword(30));
}

TEST_F(FileRegistryTest, UnreadableFileReadsAsEmptyAndIsNeverOverwritten)
{
    // A folder at the file's path cannot be read: reads find nothing, the write fails, the folder
    // stays, and a report names the path.
    fs::create_directories(locations.machineHive); // a folder where the file should be
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "ServerAddress"));
    EXPECT_FALSE(registry.keyExists(HKLM, kKey));
    EXPECT_FALSE(registry.setValue(HKLM, kKey, "ServerAddress", RegistryValue::string("x")));
    EXPECT_TRUE(fs::is_directory(locations.machineHive));
    EXPECT_FALSE(diagnostics.containing(locations.machineHive.string() + ": ").empty()) << diagnostics.all();

    // A UTF-16 file that cannot be decoded is left alone too.
    writeFile(locations.policyHive, std::string("\xFF\xFE\x00\xD8", 4));
    // The undecodable file reads as empty, and the write is refused, leaving its four bytes as
    // they were.
    EXPECT_FALSE(registry.queryValue(HKLM, kPolicyKey, "ServerAddress"));
    EXPECT_FALSE(registry.setValue(HKLM, kPolicyKey, "ServerAddress", RegistryValue::string("x")));
    EXPECT_EQ(readFile(locations.policyHive), std::string("\xFF\xFE\x00\xD8", 4));
}

// A settings file above 1 MiB is refused with one warning (not one per read),
// reads as missing and is left as it is.
TEST_F(FileRegistryTest, AHugeFileIsRefusedOnceAndReadsAsMissing)
{
    // CRLF line endings, one valid value, then a ';' comment line of 1 MiB of x push the file over
    // the limit, so even the valid ServerAddress is not returned.
    std::string huge = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\r\n"
                       "\"ServerAddress\"=\"a.example\"\r\n";
    huge += "; " + std::string(1024 * 1024, 'x') + "\r\n";
    writeFile(locations.machineHive, huge);
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "ServerAddress"));
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "CartID"));
    // Two reads give one warning, and it names the file.
    const auto lines = diagnostics.containing("is larger than 1 MiB");
    ASSERT_EQ(lines.size(), 1u) << diagnostics.all();
    EXPECT_NE(lines[0].find(locations.machineHive.string()), std::string::npos);
    EXPECT_EQ(readFile(locations.machineHive).size(), huge.size());
}

// A file that is nothing but bad lines: every line is counted in the
// report, a few are listed, and the parse kept in memory holds none of them.
TEST_F(FileRegistryTest, AFileFullOfBadLinesIsCountedNotKept)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n"
                       "\"ServerAddress\"=\"a.example\"\n";
    constexpr int bad = 20000;
    // 20000 dword lines with non-hex digits, each a separate problem.
    for (int i = 0; i < bad; ++i)
        text += "\"V" + std::to_string(i) + "\"=dword:zz\n";
    writeFile(locations.machineHive, text);
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "ServerAddress"), RegistryValue::string("a.example"));
    const auto listed = diagnostics.containing("dword:");
    // At most 20 problems are listed, and one more line gives the count of the rest: 20000 minus
    // those listed.
    EXPECT_LE(listed.size(), 20u);
    const auto more = diagnostics.containing("more problems in this file are not listed");
    ASSERT_EQ(more.size(), 1u) << diagnostics.all().substr(0, 4000);
    EXPECT_NE(more.front().find(std::to_string(bad - listed.size())), std::string::npos) << more.front();

    // parseHive keeps at most MaxKeptProblems entries and only counts the others in
    // unkeptProblems, so the two add up to 20000.
    const auto parsed = Hive::parseHive(text);
    EXPECT_EQ(parsed.problems.size(), Hive::MaxKeptProblems);
    EXPECT_EQ(parsed.problems.size() + parsed.unkeptProblems, static_cast<std::size_t>(bad));
}

// flock needs only a descriptor: a lock file others can open is a lock
// anyone can hold. A write leaves lock files only writers can open,
// replaces one others could open, and waits a bounded time for a lock that
// another writer keeps.
TEST_F(FileRegistryTest, OnlyWritersCanOpenTheLockAndNobodyHoldsAWriterForLong)
{
    // One write each to the machine, secrets and user files leaves beside each a lock file named
    // after the hive plus .lock, with mode 0600.
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "LogToLocal", RegistryValue::dword(1)));
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "ApiKey", RegistryValue::string("k")));
    ASSERT_TRUE(registry.setValue(RegistryRoot::CurrentUser, kKey, "StartAtLogon", RegistryValue::dword(1)));
    for (const fs::path& hive : {locations.machineHive, locations.secretsHive, locations.userHive})
        EXPECT_EQ(fs::status(hive.string() + ".lock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << hive;

    // Left by an earlier version, open to everyone, and held by someone.
    const fs::path lock = locations.machineHive.string() + ".lock";
    // This lock file is readable by group and others, so opening it read-only is enough to flock
    // it, and this process now holds it exclusively.
    fs::remove(lock);
    writeFile(lock, "");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The held lock does not block this write, and afterwards the lock file at the path allows
    // only its owner to read and write.
    EXPECT_TRUE(registry.setValue(HKLM, kKey, "LogToLocal", RegistryValue::dword(0)));
    EXPECT_EQ(readFresh(HKLM, kKey, "LogToLocal"), RegistryValue::dword(0));
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ::close(held);

    // A writer (the only one who can open it now) keeps it: the next write
    // gives up after its time limit, says so, and stores nothing.
    const int writer = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(registry.setValue(HKLM, kKey, "LogToLocal", RegistryValue::dword(1)));
    EXPECT_EQ(readFresh(HKLM, kKey, "LogToLocal"), RegistryValue::dword(0));
    EXPECT_EQ(diagnostics.containing("its lock file machine.reg.lock was held by another program for more than 2 s; "
                                     "the change is not stored")
                  .size(),
              1u)
        << diagnostics.all();
    // Readers take no lock.
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "LogToLocal"), RegistryValue::dword(0));
    ::close(writer);
    // Once the descriptor is closed, the lock is free and the write succeeds.
    EXPECT_TRUE(registry.setValue(HKLM, kKey, "LogToLocal", RegistryValue::dword(1)));
}

struct LinkCase {
    const char* label;
    std::string suffix; // appended to the hive's path to get the link
};

TEST_F(FileRegistryTest, SymbolicLinksAreNotFollowedWhenWriting)
{
    // The link stands either at the hive's own path or at its lock file's path, and both must make
    // the write fail.
    const std::vector<LinkCase> cases = {{"hive", ""}, {"lock file", ".lock"}};
    const fs::path victim = root / "victim.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each round clears both paths, so only the link under test exists.
        fs::remove(locations.machineHive);
        fs::remove(fs::path(locations.machineHive.string() + ".lock"));
        writeFile(victim, "Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n\"ServerAddress\"=\"linked\"\n");
        fs::create_directories(locations.machineHive.parent_path());
        fs::create_symlink(victim, fs::path(locations.machineHive.string() + c.suffix));

        // The write is refused, the target keeps its content, the link stays a link, and a report
        // mentions the symbolic link.
        EXPECT_FALSE(registry.setValue(HKLM, kKey, "ServerAddress", RegistryValue::string("changed")));
        EXPECT_NE(readFile(victim).find("\"linked\""), std::string::npos);
        EXPECT_TRUE(fs::is_symlink(fs::path(locations.machineHive.string() + c.suffix)));
        EXPECT_FALSE(diagnostics.containing("symbolic link").empty()) << diagnostics.all();
    }
    // Reading through a link stays possible (a deployed policy file may be one).
    fs::remove(fs::path(locations.machineHive.string() + ".lock"));
    fs::create_symlink(victim, locations.machineHive);
    // A read follows the link and returns the target's value.
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "ServerAddress"), RegistryValue::string("linked"));
}

TEST_F(FileRegistryTest, ParsedFileIsCachedUntilItChanges)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n";
    // 87 settings, each a dword of seven zeros followed by the last digit of i.
    for (int i = 0; i < 87; ++i)
        text += "\"Setting" + std::to_string(i) + "\"=dword:" + std::string(7, '0') + std::to_string(i % 10) + "\n";
    writeFile(locations.machineHive, text);

    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 87; ++i)
            ASSERT_TRUE(registry.queryValue(HKLM, kKey, "Setting" + std::to_string(i)));
    // 174 reads cost one parse, so the parse is kept between reads.
    EXPECT_EQ(registry.parseCount(), 1u);

    // Another program replaces the file: the next read sees the new content.
    const fs::path replacement = locations.machineHive.string() + ".new";
    writeFile(replacement, "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\n\"Setting0\"=dword:00000063\n");
    // rename puts a new file at the same path; the next read notices it and parses again.
    fs::rename(replacement, locations.machineHive);
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "Setting0"), RegistryValue::dword(0x63));
    EXPECT_EQ(registry.parseCount(), 2u);

    // Its own write needs no new parse.
    ASSERT_TRUE(registry.setValue(HKLM, kKey, "Setting1", RegistryValue::dword(1)));
    EXPECT_EQ(registry.queryValue(HKLM, kKey, "Setting1"), RegistryValue::dword(1));
    EXPECT_EQ(registry.parseCount(), 2u);
}

TEST_F(FileRegistryTest, KeysAreCreatedAndRemovedAcrossTheirFiles)
{
    EXPECT_FALSE(registry.keyExists(HKLM, kKey));
    // An empty key is the root, which always exists.
    EXPECT_TRUE(registry.keyExists(HKLM, ""));
    ASSERT_TRUE(registry.createKey(HKLM, "Software\\Norvane\\Cartivo\\State"));
    EXPECT_TRUE(registry.keyExists(HKLM, kKey));
    // Creating a subkey makes its parents exist too, and a fresh object finds it in lower case.
    EXPECT_TRUE(FileRegistry(locations).keyExists(HKLM, "software\\norvane\\cartivo\\state"));

    ASSERT_TRUE(registry.setValue(HKLM, kKey, "ApiKey", RegistryValue::string("s")));
    ASSERT_TRUE(registry.setValue(HKLM, "Software\\Norvane\\Cartivo\\State", "BatterySOH", RegistryValue::dword(3)));
    ASSERT_TRUE(registry.setValue(HKLM, kPolicyKey, "ServerAddress", RegistryValue::string("p")));

    ASSERT_TRUE(registry.deleteValue(HKLM, "Software\\Norvane\\Cartivo\\State", "BatterySOH"));
    EXPECT_FALSE(registry.queryValue(HKLM, "Software\\Norvane\\Cartivo\\State", "BatterySOH"));
    // Deleting a value that never existed still succeeds.
    EXPECT_TRUE(registry.deleteValue(HKLM, kKey, "NeverThere"));

    // Deleting the parent key removes everything below it in the machine and secrets files. The
    // policies key is not below it and keeps its value, and the root itself cannot be deleted.
    ASSERT_TRUE(registry.deleteKey(HKLM, "Software\\Norvane"));
    EXPECT_FALSE(registry.keyExists(HKLM, kKey));
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "ApiKey"));
    EXPECT_EQ(registry.queryValue(HKLM, kPolicyKey, "ServerAddress"), RegistryValue::string("p"));
    EXPECT_FALSE(registry.deleteKey(HKLM, ""));

    // Names that cannot be written to the file are refused, not mangled.
    EXPECT_FALSE(registry.setValue(HKLM, "Software\\\\Bad", "X", RegistryValue::dword(1)));
    EXPECT_FALSE(registry.setValue(HKLM, kKey, "Bad\nName", RegistryValue::dword(1)));
    EXPECT_FALSE(registry.queryValue(HKLM, kKey, "Bad\nName"));
}

} // namespace
} // namespace Cartivo::Platform

namespace Cartivo::Platform {
namespace {

// What the service stores itself lives in state.reg (which the service
// account owns), never in machine.reg; what an older installation left in
// machine.reg is read from there until carried over, once.
TEST_F(FileRegistryTest, WhatTheServiceStoresLivesInTheStateHiveAndOldValuesAreCarriedOverOnce)
{
    const std::string state = "Software\\Norvane\\Cartivo\\State";
    const std::string mid = "Software\\Norvane\\Cartivo\\Mid";
    // The machine file holds values under both State and Mid, which carryOverState treats as
    // values the service stores itself.
    const std::string old = "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo]\r\n"
                            "\"ServerAddress\"=\"nimbus.cartivo.example\"\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\Mid]\r\n"
                            "\"ReplaceResult\"=dword:00000001\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Cartivo\\State]\r\n"
                            "\"CycleCount\"=dword:00000005\r\n"
                            "\"BatterySOH\"=dword:00000002\r\n";
    Cartivo::Test::writeFile(locations.machineHive, old);
    EXPECT_EQ(locations.stateHive, root.path() / "var/lib/cartivo/state.reg");

    // Until carried over, a value missing from the state file is read from the machine file.
    EXPECT_EQ(readFresh(HKLM, state, "CycleCount"), RegistryValue::dword(5)) << "read from machine.reg until carried over";
    ASSERT_TRUE(registry.setValue(HKLM, state, "BatterySOH", RegistryValue::dword(3)));
    // A new write lands in the state file only.
    EXPECT_NE(Cartivo::Test::readFile(locations.stateHive).find("\"BatterySOH\"=dword:00000003"), std::string::npos);

    // Carry-over copies only values the state file lacks. BatterySOH already has one there, so 2
    // move, and a second call finds nothing left.
    EXPECT_EQ(registry.carryOverState(), 2u) << "CycleCount and ReplaceResult; BatterySOH has a value of its own";
    EXPECT_EQ(registry.carryOverState(), 0u);
    EXPECT_EQ(readFresh(HKLM, state, "CycleCount"), RegistryValue::dword(5));
    EXPECT_EQ(readFresh(HKLM, state, "BatterySOH"), RegistryValue::dword(3));
    EXPECT_EQ(readFresh(HKLM, mid, "ReplaceResult"), RegistryValue::dword(1));

    ASSERT_TRUE(registry.setValue(HKLM, mid, "ReplaceResult", RegistryValue::dword(0)));
    EXPECT_EQ(readFresh(HKLM, mid, "ReplaceResult"), RegistryValue::dword(0));
    EXPECT_EQ(readFresh(HKLM, kKey, "ServerAddress"), RegistryValue::string("nimbus.cartivo.example"));
    // The machine file stays byte for byte as written, CRLF endings included, and the
    // ServerAddress in it is still read from there.
    EXPECT_EQ(Cartivo::Test::readFile(locations.machineHive), old) << "machine.reg is never written for state";
    // The stray values in the machine file give a report pointing to where the service keeps its
    // own values.
    EXPECT_FALSE(diagnostics.containing("the values the service stores itself are kept in").empty()) << diagnostics.all();
}

} // namespace
} // namespace Cartivo::Platform
