#pragma once
// A throw-away CARTIVO_ROOT for one test: created empty, put into the
// environment, and removed with everything in it afterwards.

#include <filesystem>
#include <optional>
#include <string>

namespace Cartivo::Test {

class TempRoot {
public:
    // Creates a fresh folder under $TMPDIR (or /tmp) and sets CARTIVO_ROOT to it.
    TempRoot();
    // Restores the previous CARTIVO_ROOT and deletes the folder.
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_previous;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Whole file as text; empty when missing.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// The build's folders: CARTIVO_BINARY_DIR / CARTIVO_SOURCE_DIR when set, else
// the folders of the build these tests were compiled in.
std::filesystem::path binaryDir();
std::filesystem::path sourceDir();

} // namespace Cartivo::Test
