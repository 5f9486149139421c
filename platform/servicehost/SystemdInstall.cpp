/*
 * Builds the texts that install the cart service under systemd, and writes, removes and applies
 * them. The text builders only format their inputs; writeInstallFile puts a text at a path from
 * installLayout under Paths::root(). A root that normalizes to "/" gets systemd-managed state, log
 * and runtime folders in the unit. Any other root is passed to the service as CARTIVO_ROOT, with
 * its folders listed as writable. The tool runners call fixed absolute program paths through
 * runProcess.
 */
#include "platform/servicehost/SystemdInstall.h"

#include "platform/paths/Paths.h"
#include "platform/servicehost/ServiceManager.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cartivo::Platform {

namespace fs = std::filesystem;

namespace {

// Absolute paths, so the search path has no say in which tool runs.
constexpr const char* systemctlPath = "/usr/bin/systemctl";
constexpr const char* sysusersPath = "/usr/bin/systemd-sysusers";
constexpr const char* udevadmPath = "/usr/bin/udevadm";

// Always four lowercase hex digits, as udev's idVendor and idProduct attributes read: 0x4D8 gives
// "04d8".
std::string hex4(std::uint16_t value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(value));
    return buffer;
}

// Normalized lexically only, so "/usr/.." counts as "/", but symlinks are not followed.
bool isRealRoot(const fs::path& root)
{
    return root.lexically_normal() == fs::path("/");
}

// 0 when the folder exists afterwards, whether it was created now or already there; otherwise the
// error code's value.
int makeFolders(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? ec.value() : 0;
}

} // namespace

// Escapes each character that would end the word or be expanded: 50%"off becomes "50%%\"off" and
// $HOME becomes "$$HOME". Other bytes, multibyte ones included, are copied unchanged.
std::string quoteUnitWord(std::string_view word)
{
    // Unit files expand '%' specifiers and '$' variables even inside quotes.
    std::string out = "\"";
    for (const char c : word) {
        switch (c) {
        case '"':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '%':
            out += "%%";
            break;
        case '$':
            out += "$$";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// Only the folder settings depend on the root; everything from NoNewPrivileges on is the same for
// any root. Description and account go in unquoted, the executable quoted.
std::string unitFileText(const ServiceUnit& unit)
{
    const bool realRoot = isRealRoot(unit.root);
    std::ostringstream out;
    out << "# Written by CartivoService install; removed by CartivoService uninstall.\n"
        << "[Unit]\n"
        << "Description=" << unit.description << "\n"
        << "Documentation=man:CartivoService(8)\n"
        << "After=systemd-udevd.service network-online.target\n"
        << "Wants=network-online.target\n"
        << "\n"
        << "[Service]\n"
        << "Type=notify\n"
        << "NotifyAccess=main\n"
        << "ExecStart=" << quoteUnitWord(unit.executable.string()) << "\n"
        // SIGHUP is control code 130: read the settings again.
        << "ExecReload=/bin/kill -HUP $MAINPID\n"
        << "User=" << unit.account << "\n"
        << "Group=" << unit.account << "\n"
        << "Restart=on-failure\n"
        << "RestartSec=5s\n"
        << "TimeoutStopSec=30s\n"
        // The history and the state hive are for every user to read; the
        // secrets and crash dumps are created private by the service itself.
        << "UMask=0022\n";
    if (realRoot) {
        // systemd creates these folders owned by the account and leaves them
        // writable under ProtectSystem=strict; the state folder is open for
        // reading so users can export the history and read the state hive.
        out << "StateDirectory=cartivo\n"
            << "StateDirectoryMode=0755\n"
            << "LogsDirectory=cartivo\n"
            << "LogsDirectoryMode=0750\n"
            << "RuntimeDirectory=cartivo\n"
            << "RuntimeDirectoryMode=0755\n"
            << "RuntimeDirectoryPreserve=no\n"
            << "ReadWritePaths=-" << (unit.root / "etc" / "cartivo" / "options").string() << "\n";
    } else {
        // The whole assignment is quoted as one word: a root of /srv/stage gives
        // Environment="CARTIVO_ROOT=/srv/stage".
        out << "Environment=" << quoteUnitWord("CARTIVO_ROOT=" + unit.root.string()) << "\n";
        // The leading '-' lets the service start while a path is still missing; this branch has no
        // StateDirectory= settings that would create them.
        for (const char* sub : {"etc/cartivo/options", "var/lib/cartivo", "var/log/cartivo", "run/cartivo"})
            out << "ReadWritePaths=-" << quoteUnitWord((unit.root / sub).string()) << "\n";
    }
    // One capability, for the client verifier only: the service starts it
    // and then drops every capability of its own before any network work.
    out << "NoNewPrivileges=yes\n"
        << "CapabilityBoundingSet=CAP_SYS_PTRACE\n"
        << "AmbientCapabilities=CAP_SYS_PTRACE\n"
        << "ProtectSystem=strict\n"
        << "ProtectHome=yes\n"
        << "PrivateTmp=yes\n"
        << "PrivateMounts=yes\n"
        << "PrivateIPC=yes\n"
        << "RemoveIPC=yes\n"
        << "KeyringMode=private\n"
        << "ProcSubset=pid\n"
        << "DevicePolicy=closed\n"
        << "DeviceAllow=char-hidraw rw\n"
        << "DeviceAllow=char-usb_device rw\n"
        << "ProtectKernelTunables=yes\n"
        << "ProtectKernelModules=yes\n"
        << "ProtectKernelLogs=yes\n"
        << "ProtectControlGroups=yes\n"
        << "ProtectHostname=yes\n"
        << "ProtectClock=yes\n"
        << "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
        << "RestrictNamespaces=yes\n"
        << "RestrictRealtime=yes\n"
        << "RestrictSUIDSGID=yes\n"
        << "LockPersonality=yes\n"
        << "MemoryDenyWriteExecute=yes\n"
        << "SystemCallArchitectures=native\n"
        << "SystemCallFilter=@system-service\n"
        << "SystemCallFilter=~@resources @mount @swap @reboot @raw-io @module @obsolete @cpu-emulation @debug\n"
        << "SystemCallErrorNumber=EPERM\n"
        << "\n"
        << "[Install]\n"
        << "# Installed for demand start: 'systemctl enable' adds it to boot.\n"
        << "WantedBy=multi-user.target\n";
    return out.str();
}

// Each line holds type d, path, mode, user, group, and '-' for no age-based cleanup. The setgid
// bit of 2775 makes files created in the Options folder take settingsGroup.
std::string tmpfilesText(std::string_view account, std::string_view settingsGroup)
{
    std::ostringstream out;
    out << "# The folders of the cart service: state and history readable by every user,\n"
        << "# written only by the service account; the Options folder writable by its group.\n"
        << "d /var/lib/cartivo 0755 " << account << " " << account << " -\n"
        << "d /var/lib/cartivo/history 0755 " << account << " " << account << " -\n"
        << "d /var/log/cartivo 0750 " << account << " " << account << " -\n"
        << "d /etc/cartivo 0755 root root -\n"
        << "d /etc/cartivo/options 2775 " << account << " " << settingsGroup << " -\n";
    return out.str();
}

// An empty span yields only the header. The hidraw rule matches a parent's attributes (ATTRS), the
// usb_device rule the device's own (ATTR).
std::string udevRulesText(std::span<const UsbDeviceId> devices, std::string_view group)
{
    std::ostringstream out;
    out << "# Written by CartivoService install: the cart's power modules and drawer\n"
        << "# controllers, readable and writable by the service's group.\n";
    for (const auto& d : devices) {
        const std::string vid = hex4(d.vendorId);
        const std::string pid = hex4(d.productId);
        out << "# " << d.name << " (" << vid << ":" << pid << ")\n"
            << "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" << vid << "\", ATTRS{idProduct}==\"" << pid
            << "\", GROUP=\"" << group << "\", MODE=\"0660\"\n"
            << "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" << vid
            << "\", ATTR{idProduct}==\"" << pid << "\", GROUP=\"" << group << "\", MODE=\"0660\"\n";
    }
    return out.str();
}

// The u line leaves the id, home and shell as '-' for systemd-sysusers to choose.
std::string sysusersText(std::string_view account, std::string_view fullName, std::string_view settingsGroup)
{
    std::ostringstream out;
    out << "# Written by CartivoService install: the service account, a system user\n"
        << "# with a group of the same name, no login shell and no home.\n"
        << "u " << account << " - \"" << fullName << "\" - -\n";
    if (!settingsGroup.empty())
        out << "# Members of this group may store the settings of the Options dialog.\n"
            << "g " << settingsGroup << " -\n";
    return out.str();
}

// *handedOver is cleared first, so every early return leaves it false; it turns true only after
// the folder and any regular file were handed over.
int prepareSharedSettingsFile(const fs::path& file, std::string_view owner, std::string_view group, bool* handedOver)
{
    const fs::path folder = file.parent_path();
    if (handedOver)
        *handedOver = false;
    if (const int rc = makeFolders(folder); rc != 0)
        return rc;
    const std::string ownerName(owner);
    const std::string groupName(group);
    const struct passwd* user = ::getpwnam(ownerName.c_str());
    const uid_t uid = user ? user->pw_uid : 0;
    const struct group* entry = ::getgrnam(groupName.c_str());
    const gid_t gid = entry ? entry->gr_gid : 0;
    if (::geteuid() != 0 || !user || !entry)
        return 0; // a developer's root: the folder stays its creator's
    if (::chown(folder.c_str(), uid, gid) != 0 || ::chmod(folder.c_str(), 02775) != 0)
        return errno;
    struct stat st {};
    // lstat does not follow links, so a symlink or any non-regular entry at the settings path is
    // left unchanged. A missing file still counts as handed over.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && (::chown(file.c_str(), uid, gid) != 0 || ::chmod(file.c_str(), 0664) != 0))
        return errno;
    if (handedOver)
        *handedOver = true;
    return 0;
}

// Only builds paths; the sysusers file always lies under Paths::root()/etc/sysusers.d.
InstallLayout installLayout(std::string_view unitName)
{
    InstallLayout layout;
    layout.unitFile = Paths::systemdUnitDir() / std::string(unitName);
    layout.udevRulesFile = Paths::udevRulesDir() / "70-cartivo.rules";
    layout.sysusersFile = Paths::root() / "etc" / "sysusers.d" / "cartivo.conf";
    return layout;
}

int writeInstallFile(const fs::path& path, std::string_view text)
{
    if (const int rc = makeFolders(path.parent_path()); rc != 0)
        return rc;
    // The temporary file sits next to the target, so rename() stays within one filesystem and
    // swaps the file in one step. The process id keeps concurrent installers apart, for example
    // cartivo.service.tmp.4321.
    const fs::path temp = path.string() + ".tmp." + std::to_string(::getpid());
    // O_NOFOLLOW refuses a symlink at the temporary name. The umask can reduce the open mode, so
    // fchmod sets 0644 again.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    ::fchmod(fd, 0644);
    int error = 0;
    std::string_view rest = text;
    // write() may take only part of the text; the loop moves past what was written and retries
    // after EINTR.
    while (!rest.empty() && error == 0) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushed before the rename, so the new name refers to data already on disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    // On failure the temporary file is removed and the target keeps its old contents, since the
    // rename did not happen.
    if (error != 0)
        ::unlink(temp.c_str());
    return error;
}

int removeInstallFile(const fs::path& path)
{
    // A missing file counts as removed, so uninstalling twice succeeds.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

int checkWritableFolder(const fs::path& folder)
{
    if (const int rc = makeFolders(folder); rc != 0)
        return rc;
    // access() uses the real user and group ids; both write and search permission are needed to
    // create files inside.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool actsOnRunningSystem()
{
    // A staging root on a machine running systemd still gives false.
    return isRealRoot(Paths::root()) && systemdIsRunning();
}

ProcessResult systemdDaemonReload()
{
    return runProcess({systemctlPath, "daemon-reload"});
}

ProcessResult applySysusers(const fs::path& sysusersFile)
{
    return runProcess({sysusersPath, sysusersFile.string()});
}

ProcessResult reloadUdevRules()
{
    // Only loads the rules; devices already present keep their modes until triggerUdev runs.
    return runProcess({udevadmPath, "control", "--reload-rules"});
}

ProcessResult triggerUdev()
{
    // A change event for present hidraw and usb devices makes the loaded rules apply to them, so
    // reloadUdevRules comes first.
    return runProcess({udevadmPath, "trigger", "--action=change", "--subsystem-match=hidraw",
                       "--subsystem-match=usb"});
}

ProcessResult disableUnit(std::string_view unitName)
{
    // --no-reload leaves the reload to a later systemdDaemonReload, so a single reload can follow.
    return runProcess({systemctlPath, "disable", "--no-reload", std::string(unitName)});
}

} // namespace Cartivo::Platform
