/*
 * Provides temporary folders and environment overrides for tests. TempFolder makes a unique folder
 * with mkdtemp and removes it recursively. ScopedEnv records a variable's earlier value, or that
 * it was unset, and restores it. TempRoot joins the two so CARTIVO_ROOT points at the folder. The
 * file helpers and the build-folder lookups sit alongside.
 */
#include "support/TempRoot.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Cartivo::Test {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> getEnv(const std::string& name)
{
    if (const char* v = std::getenv(name.c_str()))
        return std::string(v);
    return std::nullopt;
}

void setEnv(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

TempFolder::TempFolder(std::string_view prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a temporary folder " + pattern);
    m_path = buffer.data();
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// m_folder is declared before m_root, so it is made first and destroyed last: CARTIVO_ROOT is
// restored before the folder is deleted.
TempRoot::TempRoot() : m_root("CARTIVO_ROOT", m_folder.path().string()) {}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)), m_previous(getEnv(m_name))
{
    setEnv(m_name, value);
}

ScopedEnv::~ScopedEnv()
{
    setEnv(m_name, m_previous);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    // Missing parent folders are created first; create_directories throws filesystem_error when it
    // cannot.
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path binaryDir()
{
    if (auto v = getEnv("CARTIVO_BINARY_DIR"))
        return *v;
    // CARTIVO_TEST_BINARY_DIR and CARTIVO_TEST_SOURCE_DIR are macros the build must define.
    return CARTIVO_TEST_BINARY_DIR;
}

fs::path sourceDir()
{
    if (auto v = getEnv("CARTIVO_SOURCE_DIR"))
        return *v;
    return CARTIVO_TEST_SOURCE_DIR;
}

} // namespace Cartivo::Test
