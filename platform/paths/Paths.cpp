/*
 * Builds every run-time path from one root, taken from CARTIVO_ROOT or "/", and finds the user's
 * configuration folder and the running executable. An environment variable that is set but empty
 * counts as unset throughout.
 */
#include "platform/paths/Paths.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Cartivo::Platform::Paths {

namespace fs = std::filesystem;

namespace {

const char* envOrNull(const char* name)
{
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

// A field of the current user's passwd entry; nullopt without one.
std::optional<std::string> ownPasswdField(char* passwd::*field)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->*field)
        return std::string(result->*field);
    return std::nullopt;
}

std::string homeFromPasswd()
{
    // Empty when the user has no passwd entry.
    return ownPasswdField(&passwd::pw_dir).value_or(std::string());
}

} // namespace

fs::path root()
{
    if (const char* r = envOrNull("CARTIVO_ROOT"))
        return fs::path(r);
    return fs::path("/");
}

bool hasCustomRoot()
{
    return envOrNull("CARTIVO_ROOT") != nullptr;
}

fs::path etcDir() { return root() / "etc" / "cartivo"; }
fs::path runDir() { return root() / "run" / "cartivo"; }
fs::path logDir() { return root() / "var" / "log" / "cartivo"; }
fs::path dataDir() { return root() / "var" / "lib" / "cartivo"; }
fs::path historyDir() { return dataDir() / "history"; }
fs::path installBinDir() { return root() / "opt" / "norvane" / "cartivo" / "bin"; }
fs::path systemdUnitDir() { return root() / "etc" / "systemd" / "system"; }
fs::path udevRulesDir() { return root() / "etc" / "udev" / "rules.d"; }
fs::path pipeSocketPath() { return runDir() / "norvpipe"; }
fs::path controlSocketPath() { return runDir() / "control"; }

std::string currentUserName()
{
    if (auto name = ownPasswdField(&passwd::pw_name))
        return *name;
    // For example, uid 1000 without an entry gives "1000".
    return std::to_string(::getuid());
}

fs::path userConfigBase()
{
    // A custom root takes precedence over XDG_CONFIG_HOME and HOME, so each copy keeps its own
    // configuration under its root.
    if (hasCustomRoot())
        return root() / "home" / currentUserName() / ".config";
    if (const char* xdg = envOrNull("XDG_CONFIG_HOME"))
        return fs::path(xdg);
    if (const char* home = envOrNull("HOME"))
        return fs::path(home) / ".config";
    // Falls back to the passwd home only when HOME is unset or empty.
    return fs::path(homeFromPasswd()) / ".config";
}

fs::path userConfigDir()
{
    return userConfigBase() / "cartivo";
}

fs::path selfExecutableLink()
{
    return "/proc/self/exe";
}

fs::path executablePath()
{
    std::error_code ec;
    auto p = fs::read_symlink(selfExecutableLink(), ec);
    // Any failure to read the link, such as a missing /proc, gives an empty path.
    return ec ? fs::path{} : p;
}

} // namespace Cartivo::Platform::Paths
