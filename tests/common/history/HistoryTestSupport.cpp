/*
 * Shared support for the history tests: a file system that counts and can fail calls, the base
 * fixture, and small file and time helpers. Every FaultyFileSystem method first calls enter, which
 * numbers the call, runs the before-change hook and decides on an injected failure; only then is
 * the call forwarded to the real file system. An injected failure never reaches the disk, except
 * for writeAll, which writes half of its bytes first. The fixture's helpers use the fake registry
 * that SetUp installs, so they are valid only after SetUp. The HistoryFilePath helpers keep the
 * registry value and the settings table in step, or deliberately apart.
 */
#include "HistoryTestSupport.h"

#include "common/history/HistoryPath.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "support/ProgramRoot.h"
#include "support/TempRoot.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace Cartivo::Test {

namespace Fs = Platform::Fs;

namespace {

// Set up during static initialization, before any test runs, so the whole test binary shares one
// program root backed by an in-memory registry.
const ProgramRoot& programRoot = addProgramRoot(ProgramRegistry::InMemory);

// The registry key under which the HistoryFilePath value is stored, read back and deleted.
constexpr std::string_view PathKey = "Software\\Norvane\\Cartivo\\GlobalUserSettings";

} // namespace

// ------------------------------------------------------------ faulty file system

int FaultyFileSystem::count(const std::string& operation) const
{
    // A linear search over the per-operation counters; an operation never called counts 0.
    for (const auto& [name, n] : m_counts) {
        if (name == operation)
            return n;
    }
    return 0;
}

// Traces for failOperation("syncData", 2, EIO): the first syncData gets nth 1 and passes, and the
// second gets nth 2 and throws. The defaults of 0 for failCall and the nth never match, because
// both counts are at least 1 after the increment.
bool FaultyFileSystem::enter(const std::string& operation, bool changes)
{
    ++m_calls;
    int nth = 0;
    bool counted = false;
    for (auto& [name, n] : m_counts) {
        if (name == operation) {
            nth = ++n;
            counted = true;
        }
    }
    if (!counted) {
        m_counts.emplace_back(operation, 1);
        nth = 1;
    }
    // The hook runs before the failure decision, so it also sees the disk just before a call that
    // is about to fail.
    if (changes && m_beforeChange)
        m_beforeChange(operation);
    const bool fail = m_calls == m_failCall || (operation == m_failOperation && nth == m_failNth);
    if (!fail)
        return false;
    // writeAll alone reports its failure instead of throwing, so that the caller can write the
    // partial data before it throws.
    if (operation == "writeAll")
        return true;
    // Generic category, so the injected code compares equal to the matching std::errc value.
    throw std::system_error(m_error, std::generic_category(), "injected " + operation);
}

Fs::Descriptor FaultyFileSystem::openDirectory(const std::string& path)
{
    enter("openDirectory", false);
    return m_real.openDirectory(path);
}
Fs::Descriptor FaultyFileSystem::openDirectoryAt(int dir, const std::string& name)
{
    enter("openDirectoryAt", false);
    return m_real.openDirectoryAt(dir, name);
}
void FaultyFileSystem::makeDirectoryAt(int dir, const std::string& name, std::uint32_t permissions)
{
    enter("makeDirectoryAt", true);
    m_real.makeDirectoryAt(dir, name, permissions);
}
void FaultyFileSystem::makeDirectories(const std::string& path, std::uint32_t permissions)
{
    enter("makeDirectories", true);
    m_real.makeDirectories(path, permissions);
}
Fs::Descriptor FaultyFileSystem::openFileAt(int dir, const std::string& name, Fs::OpenFor how,
                                            std::uint32_t permissions)
{
    // Opening only for reading is not counted as a change; every other OpenFor mode runs the hook.
    enter("openFileAt", how != Fs::OpenFor::Read);
    return m_real.openFileAt(dir, name, how, permissions);
}
Fs::Descriptor FaultyFileSystem::openFile(const std::string& path, Fs::OpenFor how, std::uint32_t permissions)
{
    enter("openFile", how != Fs::OpenFor::Read);
    return m_real.openFile(path, how, permissions);
}
std::optional<Fs::FileInfo> FaultyFileSystem::statAt(int dir, const std::string& name)
{
    enter("statAt", false);
    return m_real.statAt(dir, name);
}
std::optional<Fs::FileInfo> FaultyFileSystem::statPath(const std::string& path)
{
    enter("statPath", false);
    return m_real.statPath(path);
}
Fs::FileInfo FaultyFileSystem::statOf(int fd)
{
    enter("statOf", false);
    return m_real.statOf(fd);
}
std::size_t FaultyFileSystem::read(int fd, std::span<char> buffer)
{
    enter("read", false);
    return m_real.read(fd, buffer);
}
std::size_t FaultyFileSystem::readAt(int fd, std::span<char> buffer, std::uint64_t offset)
{
    enter("readAt", false);
    return m_real.readAt(fd, buffer, offset);
}
void FaultyFileSystem::writeAll(int fd, std::span<const char> bytes)
{
    if (enter("writeAll", true)) {
        // For example, 11 bytes leave 5 on disk before the error, which simulates a torn write.
        m_real.writeAll(fd, bytes.first(bytes.size() / 2));
        throw std::system_error(m_error, std::generic_category(), "injected writeAll");
    }
    m_real.writeAll(fd, bytes);
}
std::uint64_t FaultyFileSystem::seekEnd(int fd)
{
    enter("seekEnd", false);
    return m_real.seekEnd(fd);
}
void FaultyFileSystem::truncate(int fd, std::uint64_t size)
{
    enter("truncate", true);
    m_real.truncate(fd, size);
}
void FaultyFileSystem::setPermissions(int fd, std::uint32_t permissions)
{
    enter("setPermissions", true);
    m_real.setPermissions(fd, permissions);
}
void FaultyFileSystem::lockExclusive(int fd)
{
    enter("lockExclusive", false);
    m_real.lockExclusive(fd);
}
void FaultyFileSystem::syncData(int fd)
{
    enter("syncData", true);
    m_real.syncData(fd);
}
void FaultyFileSystem::sync(int fd)
{
    enter("sync", true);
    m_real.sync(fd);
}
void FaultyFileSystem::renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace)
{
    enter("renameAt", true);
    // Directory identities are read through the real file system, so these stats are not counted.
    // Renames inside one folder still go through, while enter has already counted the refused
    // rename and run its hook.
    if (m_crossDevice && !(m_real.statOf(fromDir).identity == m_real.statOf(toDir).identity))
        throw std::system_error(EXDEV, std::generic_category(), "injected rename across file systems");
    m_real.renameAt(fromDir, from, toDir, to, replace);
}
void FaultyFileSystem::removeAt(int dir, const std::string& name)
{
    enter("removeAt", true);
    m_real.removeAt(dir, name);
}

// ---------------------------------------------------------------------- fixture

void HistoryTest::SetUp()
{
    // Each test gets a fresh fake registry; the helpers below reach it through this pointer.
    m_registry = &installFreshRegistry();
    // Pins TZ to UTC so that local times in the history equal UTC; TearDown drops it before the
    // next test.
    m_zone = std::make_unique<ScopedTimeZone>("UTC0");
    std::error_code error;
    // The error_code overload, so a data folder that is already missing does not throw.
    std::filesystem::remove_all(Platform::Paths::dataDir(), error);
    std::filesystem::create_directories(historyDir());
    // Clears the history settings that an earlier test may have left: empty path, trim period 0
    // and log level 0.
    configParameter(ConfigIndex::HistoryFilePath).setString("");
    setTrimPeriod(0);
    setHistoryLogLevel(0);
}

void HistoryTest::TearDown()
{
    m_zone.reset();
}

std::filesystem::path HistoryTest::historyDir()
{
    return Platform::Paths::historyDir();
}

void HistoryTest::setPathInRegistry(const std::string& path)
{
    m_registry->setValue(Platform::RegistryRoot::LocalMachine, PathKey, "HistoryFilePath",
                         Platform::RegistryValue::string(path));
}

void HistoryTest::setPathSetting(const std::string& path)
{
    setPathInRegistry(path);
    // setPathInRegistry alone leaves the table as it was, as if the registry had changed but had
    // not been re-read yet.
    configParameter(ConfigIndex::HistoryFilePath).setString(path);
}

void HistoryTest::clearPathSetting()
{
    // The value is deleted rather than set to an empty string, so pathInRegistry takes its
    // no-value branch.
    m_registry->deleteValue(Platform::RegistryRoot::LocalMachine, PathKey, "HistoryFilePath");
    configParameter(ConfigIndex::HistoryFilePath).setString("");
}

std::string HistoryTest::pathInRegistry() const
{
    const auto value = m_registry->queryValue(Platform::RegistryRoot::LocalMachine, PathKey, "HistoryFilePath");
    if (!value)
        return {};
    // The stored bytes are cut at the first NUL, so data "abc\0" reads back as "abc".
    std::string text(value->data.begin(), value->data.end());
    if (const auto zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    return text;
}

void HistoryTest::setTrimPeriod(int days)
{
    configParameter(ConfigIndex::HistoryTrimPeriod).setLong(days);
}

void HistoryTest::setHistoryLogLevel(int level)
{
    configParameter(ConfigIndex::HistoryLogLevel).setLong(level);
}

void HistoryTest::approveFolder(const std::string& folder)
{
    // Uses the key and value name from the history code, so approvedHistoryFolder reads exactly
    // this value.
    m_registry->setValue(Platform::RegistryRoot::LocalMachine, History::ApprovedFolderPolicyKey,
                         History::ApprovedFolderValueName, Platform::RegistryValue::string(folder));
}

// Traces: "a\r\nb\r\n" gives ["a","b"], and "a\n\nb" gives ["a","","b"]. The loop ends when start
// reaches the size, which is why an empty last piece is not added.
std::vector<std::string> fileLines(const std::filesystem::path& path)
{
    const std::string text = readFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines)
{
    std::string text;
    // Every line, the last included, ends in CR LF, so fileLines reads the same lines back.
    for (const auto& line : lines)
        text += line + "\r\n";
    writeFile(path, text);
}

std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    // The days from 1970 to the civil date, in seconds, plus the time of day; for example
    // utcSeconds(1970, 1, 2) is 86400.
    const auto date = sys_days{std::chrono::year{year} / month / day};
    return duration_cast<seconds>(date.time_since_epoch()).count() + hour * 3600 + minute * 60 + second;
}

} // namespace Cartivo::Test
