#pragma once
// What the history tests share: the program's throw-away CARTIVO_ROOT with
// an in-memory registry (support/ProgramRoot.h; the program log in
// support/ProgramLog.h), a base fixture that pins TZ per test, and a file
// system that can fail any single call or show the disk before each change.

#include "platform/fs/FileSystem.h"
#include "support/FakeRegistry.h"
#include "support/ProcessState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Cartivo::Test {

// Wraps the real file system. Every call gets a number (1, 2, ...); a test
// can fail the call with a given number, fail the Nth call of one
// operation, or run a hook before every call that changes the disk.
class FaultyFileSystem final : public Platform::Fs::FileSystem {
public:
    using Hook = std::function<void(const std::string& operation)>;

    // Fails call number `call` (counted over all operations) with `error`.
    void failCall(int call, int error) { m_failCall = call; m_error = error; }
    // Fails the `nth` call (from 1) of `operation` ("writeAll", "syncData", ...)
    // with `error`; a failing writeAll first writes half of its bytes.
    void failOperation(const std::string& operation, int nth, int error)
    {
        m_failOperation = operation;
        m_failNth = nth;
        m_error = error;
    }
    // Runs before every call that changes something on disk.
    void beforeChange(Hook hook) { m_beforeChange = std::move(hook); }
    // Plays two file systems: a rename from one folder into another fails
    // with EXDEV, as it does across a mount.
    void crossDevice(bool on) { m_crossDevice = on; }
    void reset()
    {
        m_calls = 0;
        m_failCall = 0;
        m_failNth = 0;
        m_failOperation.clear();
        m_counts.clear();
        m_beforeChange = nullptr;
        m_crossDevice = false;
    }
    int calls() const { return m_calls; }
    int count(const std::string& operation) const;

    Platform::Fs::Descriptor openDirectory(const std::string& path) override;
    Platform::Fs::Descriptor openDirectoryAt(int dir, const std::string& name) override;
    void makeDirectoryAt(int dir, const std::string& name, std::uint32_t permissions) override;
    void makeDirectories(const std::string& path, std::uint32_t permissions) override;
    Platform::Fs::Descriptor openFileAt(int dir, const std::string& name, Platform::Fs::OpenFor how,
                                        std::uint32_t permissions) override;
    Platform::Fs::Descriptor openFile(const std::string& path, Platform::Fs::OpenFor how,
                                      std::uint32_t permissions) override;
    std::optional<Platform::Fs::FileInfo> statAt(int dir, const std::string& name) override;
    std::optional<Platform::Fs::FileInfo> statPath(const std::string& path) override;
    Platform::Fs::FileInfo statOf(int fd) override;
    std::size_t read(int fd, std::span<char> buffer) override;
    std::size_t readAt(int fd, std::span<char> buffer, std::uint64_t offset) override;
    void writeAll(int fd, std::span<const char> bytes) override;
    std::uint64_t seekEnd(int fd) override;
    void truncate(int fd, std::uint64_t size) override;
    void setPermissions(int fd, std::uint32_t permissions) override;
    void lockExclusive(int fd) override;
    void syncData(int fd) override;
    void sync(int fd) override;
    void renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) override;
    void removeAt(int dir, const std::string& name) override;

private:
    // Counts the call; throws when it is the one to fail (returns true for a
    // failing writeAll, which fails after writing half).
    bool enter(const std::string& operation, bool changes);

    Platform::Fs::FileSystem& m_real = Platform::Fs::fileSystem();
    int m_calls = 0;
    int m_failCall = 0;
    std::string m_failOperation;
    int m_failNth = 0;
    int m_error = 0;
    std::vector<std::pair<std::string, int>> m_counts;
    Hook m_beforeChange;
    bool m_crossDevice = false;
};

// Base fixture: fresh registry, empty history folder, TZ "UTC0", the history
// settings cleared.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // $CARTIVO_ROOT/var/lib/cartivo/history.
    static std::filesystem::path historyDir();
    // Stores the HistoryFilePath value in the registry (own key) only.
    void setPathInRegistry(const std::string& path);
    // ... and in the settings table as well (as a settings re-read would).
    void setPathSetting(const std::string& path);
    // No HistoryFilePath value in the registry, and an empty one in the table
    // (as before it was ever set).
    void clearPathSetting();
    // The HistoryFilePath value the registry holds now.
    std::string pathInRegistry() const;
    void setTrimPeriod(int days);
    void setHistoryLogLevel(int level);
    // Approves another folder through the policy value.
    void approveFolder(const std::string& folder);

    FakeRegistry* m_registry = nullptr;
    std::unique_ptr<ScopedTimeZone> m_zone;
};

// Lines of a file split at LF with the CR stripped (an empty last piece is
// dropped).
std::vector<std::string> fileLines(const std::filesystem::path& path);
// Writes lines, each with CR LF.
void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Seconds since 1970 of a UTC date and time.
std::int64_t utcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

} // namespace Cartivo::Test
