#pragma once
// Where things live. Everything a deliverable needs at run time hangs off one
// root: "/" in production, or the folder named by CARTIVO_ROOT (tests, the
// demo, a developer's machine), so several copies can run side by side.

#include <filesystem>
#include <string>

namespace Cartivo::Platform::Paths {

// CARTIVO_ROOT when set and not empty, else "/".
std::filesystem::path root();
// Whether CARTIVO_ROOT is in effect.
bool hasCustomRoot();

std::filesystem::path etcDir();           // <root>/etc/cartivo
std::filesystem::path runDir();           // <root>/run/cartivo
std::filesystem::path logDir();           // <root>/var/log/cartivo
std::filesystem::path dataDir();          // <root>/var/lib/cartivo
std::filesystem::path historyDir();       // <root>/var/lib/cartivo/history
std::filesystem::path installBinDir();    // <root>/opt/norvane/cartivo/bin
std::filesystem::path systemdUnitDir();   // <root>/etc/systemd/system
std::filesystem::path udevRulesDir();     // <root>/etc/udev/rules.d

// The pipe the service publishes state on, and its control socket.
std::filesystem::path pipeSocketPath();    // <runDir>/norvpipe
std::filesystem::path controlSocketPath(); // <runDir>/control

// Name of the user running this process (from the password database; the
// uid in decimal when it has no entry).
std::string currentUserName();

// The user's configuration folder for Cartivo: <root>/home/<user>/.config/cartivo
// when CARTIVO_ROOT is set, else $XDG_CONFIG_HOME/cartivo or ~/.config/cartivo.
std::filesystem::path userConfigDir();
// The user's XDG config base (the folder holding autostart/).
std::filesystem::path userConfigBase();

// The running executable's own path (/proc/self/exe), empty when unknown.
std::filesystem::path executablePath();
// A path that always starts this process's own program, even after its file
// was replaced on disk (for re-executing itself, e.g. the crash report writer).
std::filesystem::path selfExecutableLink();

} // namespace Cartivo::Platform::Paths
