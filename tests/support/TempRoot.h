#pragma once
// A throw-away CARTIVO_ROOT for one test: created empty, put into the
// environment, and removed with everything in it afterwards. Also the plain
// throw-away folder it is made of, and scoped environment variables.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::Test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes. Throws std::runtime_error when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "cartivo-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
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

class TempRoot {
public:
    // Creates a fresh TempFolder and sets CARTIVO_ROOT to it; restores the
    // previous CARTIVO_ROOT before the folder is deleted.
    TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return m_folder.path(); }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_folder / rel; }

private:
    TempFolder m_folder;
    ScopedEnv m_root;
};

// Whole file as text; empty when missing.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// The build's folders: CARTIVO_BINARY_DIR / CARTIVO_SOURCE_DIR when set, else
// the folders of the build these tests were compiled in.
std::filesystem::path binaryDir();
std::filesystem::path sourceDir();

} // namespace Cartivo::Test
