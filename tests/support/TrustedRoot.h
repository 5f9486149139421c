#pragma once
// A throw-away CARTIVO_ROOT that the service's trust check for pipe clients
// can accept: the folder and every folder above it are owned by root or by
// the test's user and writable by nobody else. /tmp (world-writable, sticky)
// never qualifies, so the root is made under $HOME/.cache/cartivo-tests/
// (or under $CARTIVO_TEST_TRUSTED_BASE when set) and removed afterwards.
//
// When no such folder can be had (no usable home folder, or a home folder
// that others may write to), available() is false and reason() says why;
// tests that need a trusted client skip with that reason.

#include <filesystem>
#include <optional>
#include <string>

namespace Cartivo::Test {

class TrustedRoot {
public:
    // Creates <base>/<unique> with mode 0700 and sets CARTIVO_ROOT to it.
    TrustedRoot();
    // Restores the previous CARTIVO_ROOT and removes the folder.
    ~TrustedRoot();
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

    bool available() const { return !m_path.empty(); }
    const std::string& reason() const { return m_reason; }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

    // Creates the folders of `relative` below the root with mode 0755 (whatever
    // the umask) and returns the full path.
    std::filesystem::path makeFolder(const std::filesystem::path& relative) const;
    // Copies an executable to `relative` below the root with mode 0755, its
    // folders made as makeFolder does, and returns the full path.
    std::filesystem::path install(const std::filesystem::path& program, const std::filesystem::path& relative) const;

    // Whether a folder and all above it are owned by root or this user and
    // not writable by group or others; the reason when not.
    static std::optional<std::string> untrustedReason(const std::filesystem::path& folder);

private:
    std::filesystem::path m_path;
    std::string m_reason;
    std::optional<std::string> m_previous;
};

} // namespace Cartivo::Test
