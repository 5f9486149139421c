#pragma once
// What installing the service means on a systemd machine: a unit file (the
// service record), a udev rule that lets the service's group open the cart's
// USB devices, and a sysusers.d entry declaring the service account. The
// texts are pure functions of their inputs; the file operations place them
// under the current root (Paths.h), and the tool calls touch the running
// system only when that root is "/" and systemd runs.

#include "platform/servicehost/ProcessRunner.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace Cartivo::Platform {

struct UsbDeviceId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string_view name; // for the rule's comment
};

struct ServiceUnit {
    std::string unitName;              // "cartivo.service"
    std::string description;           // the service record's description
    std::filesystem::path executable;  // absolute path of the service program
    std::string account;               // user and group the service runs as
    std::filesystem::path root;        // Paths::root(): "/" in production
};

// The unit: Type=notify, demand start (no [Install] target is enabled by
// installing), the account, restart after a crash, and the hardening a
// hardware daemon should have (read-only system except the service's own
// configuration, state, log and run folders; no home, private /tmp; only
// hidraw and USB character devices; no new privileges or capabilities).
std::string unitFileText(const ServiceUnit& unit);

// One hidraw and one usb_device line per device, giving the group read and
// write access (mode 0660).
std::string udevRulesText(std::span<const UsbDeviceId> devices, std::string_view group);

// The sysusers.d entry: a system user of that name with its own group and,
// when settingsGroup is given, that group too (its members may store the
// settings of the Options dialog).
std::string sysusersText(std::string_view account, std::string_view fullName, std::string_view settingsGroup = {});

// Makes the folder of the settings file a group may store: created when
// missing; when this process may hand it over (the superuser, and both names
// exist) the folder is owned by `owner` and `group` with mode 2775 (new files
// take the group) and the file, when it exists, gets the same owners and
// mode 0664; nobody else may write either. Returns 0 or the errno of the
// step that failed; `handedOver` tells whether owner and group were set.
int prepareSharedSettingsFile(const std::filesystem::path& file, std::string_view owner, std::string_view group,
                              bool* handedOver = nullptr);

// The tmpfiles.d entry of the package: the state, history and log folders
// owned by the account (state and history readable by everybody), /etc/cartivo
// owned by root and the Options folder writable by the settings group.
std::string tmpfilesText(std::string_view account, std::string_view settingsGroup);

// Quotes one word for ExecStart= and similar settings of a unit file.
std::string quoteUnitWord(std::string_view word);

struct InstallLayout {
    std::filesystem::path unitFile;      // <root>/etc/systemd/system/<unit>
    std::filesystem::path udevRulesFile; // <root>/etc/udev/rules.d/70-cartivo.rules
    std::filesystem::path sysusersFile;  // <root>/etc/sysusers.d/cartivo.conf
};

InstallLayout installLayout(std::string_view unitName);

// Replaces the file atomically (mode 0644), creating missing folders (0755).
// Returns 0 or the errno of the step that failed. Never throws.
int writeInstallFile(const std::filesystem::path& path, std::string_view text);
// Removes the file; 0 when it is gone afterwards, else the errno.
int removeInstallFile(const std::filesystem::path& path);
// 0 when the folder exists (or can be created) and is writable, else errno.
int checkWritableFolder(const std::filesystem::path& folder);

// Whether install steps should also act on the running system: the root is
// "/" and systemd is running.
bool actsOnRunningSystem();

// The fixed command lines run by install and uninstall.
ProcessResult systemdDaemonReload();
ProcessResult applySysusers(const std::filesystem::path& sysusersFile);
ProcessResult reloadUdevRules();
ProcessResult triggerUdev();
ProcessResult disableUnit(std::string_view unitName);

} // namespace Cartivo::Platform
