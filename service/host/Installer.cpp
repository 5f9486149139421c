/*
 * Carries out install and uninstall on the files of the current root. Before changing anything,
 * installService checks that it runs as root (unless a custom root is set), that the program sits
 * in the served bin folder, and that the unit folder is writable. It then writes the unit, the
 * udev rule and the sysusers entry, prepares the shared Options file, and stores the description
 * and a default history path; on a running system it also reloads udev and systemd.
 * uninstallService makes the same root and folder checks, then disables the unit and removes the
 * three files and the registry key. Failures after the files are written are only logged or warned
 * and leave the exit code at 0.
 */
#include "service/host/Installer.h"

#include "common/history/HistoryPath.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/process/Accounts.h"
#include "platform/registry/FileRegistry.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

namespace Cartivo::Service {

namespace {

namespace Paths = Platform::Paths;

// A failed external tool only produces a warning; the caller's exit code does not change.
void warnIfFailed(const std::vector<std::string>& what, const Platform::ProcessResult& result)
{
    if (!result.succeeded())
        LogWarning(Platform::describeProcessResult(what, result));
}

// A fresh installation keeps history from its first poll: HistoryFilePath
// becomes history.csv in the approved folder, unless the setting already has
// a value of its own or from policy (an administrator's choice, an empty one
// included, is never replaced).
void setDefaultHistoryPath()
{
    const ConfigRow& row = configTable()[ConfigIndex::HistoryFilePath];
    const std::string ownKey = std::string(OwnBaseKey) + std::string(row.own.subKey);
    const std::string policyKey = std::string(PolicyBaseKey) + std::string(row.policy.subKey);
    Platform::Registry& registry = Platform::registry();
    // Any stored value stops here, an empty string included. The policy key is consulted only when
    // the row has a policy hive.
    if (registry.queryValue(Platform::RegistryRoot::LocalMachine, ownKey, row.valueName) ||
        (row.policy.hive != ConfigHive::None &&
         registry.queryValue(Platform::RegistryRoot::LocalMachine, policyKey, row.valueName)))
        return;
    const std::string path = History::approvedHistoryFolder() + "/history.csv";
    if (!registry.setValue(Platform::RegistryRoot::LocalMachine, ownKey, row.valueName,
                           Platform::RegistryValue::string(path))) {
        // When errno is 0, EIO is logged instead, so the message never reports error 0.
        LogErrorCode("Failed to set the history file path. Error: ", errno != 0 ? errno : EIO);
        return;
    }
    LogInfo("The history file path was not set; it is now " + path);
    // The result is printed as well as logged, because install reports to the person running it.
    std::cout << "HistoryFilePath was not set; the history is kept in " << path << "\n";
}

// The system's own folders belong to root: on the real root, install and
// uninstall need it (a scratch root under CARTIVO_ROOT needs only its own
// folders to be writable).
bool refusedWithoutRoot(std::string_view command)
{
    // With a custom root the user id is not checked at all; without one, only uid 0 passes.
    if (Paths::hasCustomRoot() || Platform::effectiveUserId() == 0)
        return false;
    std::cerr << "CartivoService " << command << ": must be run as root (it changes " << Paths::systemdUnitDir().string()
              << ", " << Paths::udevRulesDir().string() << " and the service account); nothing was changed\n";
    return true;
}

// Clients are served only from the installation's bin folder; a service
// installed from anywhere else would refuse its own applications.
bool refusedOutsideServedFolder(const std::filesystem::path& executable)
{
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists; on error, the bin folder is
    // compared as it stands. Example: bin folder /opt/a/bin gives expected
    // /opt/a/bin/CartivoService, and the executable must equal that path exactly.
    const auto bin = std::filesystem::weakly_canonical(Paths::installBinDir(), ec);
    const auto expected = (ec ? Paths::installBinDir() : bin) / "CartivoService";
    if (executable == expected)
        return false;
    LogError("Failed to install the service. Error: " + executable.string() + " is not in " + expected.parent_path().string());
    // The suggested install prefix is the bin folder's parent under a custom root, and otherwise
    // the fixed installation prefix.
    std::cerr << "CartivoService install: refused: this program is " << executable.string()
              << ", but the service serves clients only from " << expected.parent_path().string()
              << ".\nInstall the programs there (cmake --install <build> --prefix "
              << (Paths::hasCustomRoot() ? expected.parent_path().parent_path().string() : "/opt/norvane/cartivo")
              << ") and run " << expected.string() << " install; nothing was changed\n";
    return true;
}

int failed(const std::string& what, int error)
{
    // The error number is turned into the system's message text. Every caller returns this 1 as
    // its exit code.
    std::cerr << "CartivoService: " << what << ": " << std::system_category().message(error) << "\n";
    return 1;
}

} // namespace

int installService()
{
    // The root check comes before the first log line, so a refused run writes only to stderr.
    if (refusedWithoutRoot("install"))
        return 1;
    LogInfo("Start installing the service");

    const auto executable = Paths::executablePath();
    if (executable.empty()) {
        LogSystemError("Failed to install the service. Error: %s", ENOENT);
        return failed("the program's own path is unknown", ENOENT);
    }
    if (refusedOutsideServedFolder(executable))
        return 1;
    const auto layout = Platform::installLayout(ServiceUnitName);
    // This is checked before any file is written, so a read-only unit folder leaves the system
    // untouched.
    if (const int error = Platform::checkWritableFolder(layout.unitFile.parent_path()); error != 0) {
        LogSystemError("Failed to install the service. Error: %s", error);
        return failed("cannot write " + layout.unitFile.parent_path().string(), error);
    }

    Platform::ServiceUnit unit;
    unit.unitName = std::string(ServiceUnitName);
    unit.description = std::string(ServiceDescription);
    unit.executable = executable;
    unit.account = std::string(ServiceAccount);
    unit.root = Paths::root();
    // The udev rule is written only when the unit was written. If either write fails, the unit
    // file is removed again, so no unit is left behind.
    int error = Platform::writeInstallFile(layout.unitFile, Platform::unitFileText(unit));
    if (error == 0)
        error = Platform::writeInstallFile(layout.udevRulesFile, Platform::udevRulesText(CartDevices, ServiceAccount));
    if (error != 0) {
        LogSystemError("Failed to install the service. Error: %s", error);
        Platform::removeInstallFile(layout.unitFile);
        return failed("cannot write the unit or the udev rule", error);
    }

    // The service's own identity: the account it runs as.
    const bool running = Platform::actsOnRunningSystem();
    // running decides whether sysusers is applied and whether udev and systemd are reloaded; when
    // it is false, only the files are written. For sysusers, a tool that started but failed is
    // reported as EIO, and one that could not start passes on its own error.
    error = Platform::writeInstallFile(layout.sysusersFile, Platform::sysusersText(ServiceAccount, "Cartivo service",
                                                                                     Platform::SettingsGroupName));
    if (error == 0 && running) {
        const auto result = Platform::applySysusers(layout.sysusersFile);
        if (!result.succeeded())
            error = result.started ? EIO : result.error;
    }
    if (error != 0) {
        LogSystemError("Failed to set service sid type to unrestricted. Error: %s", error);
        return failed("cannot declare the service account in " + layout.sysusersFile.string(), error);
    }

    // Who may store what the Options dialog edits: the settings group and the
    // service, in a folder of its own beside the files only they may not touch.
    const auto optionsFile = Platform::HiveLocations::fromEnvironment().optionsHive;
    bool handedOver = false;
    // A folder that cannot be prepared is logged but does not fail the install. handedOver says
    // whether the group was given the file, and only then is that logged.
    if (const int folderError = Platform::prepareSharedSettingsFile(optionsFile, ServiceAccount,
                                                                    Platform::SettingsGroupName, &handedOver);
        folderError != 0)
        LogSystemError("Failed to prepare the settings folder " + optionsFile.parent_path().string() + ": %s",
                       folderError);
    else if (handedOver)
        LogInfo("Members of the group " + std::string(Platform::SettingsGroupName) + " may store the Options in "
                + optionsFile.string());

    LogInfo("The service was installed successfully");
    std::cout << "Installed " << executable.string() << " as " << ServiceUnitName << ":\n"
              << "  unit            " << layout.unitFile.string() << "\n"
              << "  udev rule       " << layout.udevRulesFile.string() << "\n"
              << "  service account " << layout.sysusersFile.string() << "\n"
              << "  Options folder  " << optionsFile.parent_path().string() << "\n";

    // The description is stored after the files are in place. A failure is logged and the install
    // still ends with 0.
    if (!Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, ServiceRegistryKey, "Description",
                                       Platform::RegistryValue::string(ServiceDescription)))
        LogErrorCode("Failed to set the service description. Error: ", errno != 0 ? errno : EIO);
    // This runs on every install and leaves any existing value alone.
    setDefaultHistoryPath();

    // Reload failures are only warnings. The "reloaded" line is printed even when one of them
    // failed.
    if (running) {
        warnIfFailed({"udevadm", "control", "--reload-rules"}, Platform::reloadUdevRules());
        warnIfFailed({"udevadm", "trigger"}, Platform::triggerUdev());
        warnIfFailed({"systemctl", "daemon-reload"}, Platform::systemdDaemonReload());
        std::cout << "Account created, udev and systemd reloaded.\n";
    }
    std::cout << "The service is installed for demand start, not started: systemctl start " << ServiceUnitName
              << " (systemctl enable " << ServiceUnitName << " to start it at boot)\n";
    return 0;
}

int uninstallService()
{
    if (refusedWithoutRoot("uninstall"))
        return 1;
    const auto executable = Paths::executablePath();
    if (executable.empty()) {
        LogSystemError("Cannot uninstall service %s.)", ENOENT);
        return failed("the program's own path is unknown", ENOENT);
    }
    const auto layout = Platform::installLayout(ServiceUnitName);
    if (const int error = Platform::checkWritableFolder(layout.unitFile.parent_path()); error != 0) {
        LogSystemError("OpenSCManager failed %s", error);
        return failed("cannot write " + layout.unitFile.parent_path().string(), error);
    }
    std::error_code ec;
    // Not being installed is not an error: stderr says so and the exit code is 0.
    if (!std::filesystem::exists(layout.unitFile, ec)) {
        LogSystemError("OpenService failed %s", ec ? ec.value() : ENOENT);
        std::cerr << "CartivoService uninstall: the service is not installed (no " << layout.unitFile.string()
                  << "); nothing was removed\n";
        return 0;
    }

    const bool running = Platform::actsOnRunningSystem();
    // The unit is disabled only on a running system, and a failure only produces a warning.
    if (running)
        warnIfFailed({"systemctl", "disable", std::string(ServiceUnitName)}, Platform::disableUnit(ServiceUnitName));
    // Each file is tried even when an earlier removal failed; failures are logged, not returned.
    for (const auto& file : {layout.unitFile, layout.udevRulesFile, layout.sysusersFile}) {
        if (const int error = Platform::removeInstallFile(file); error != 0)
            LogSystemError("Failed to remove " + file.string() + ": %s", error);
    }
    // Removing the service removes its registry key, description included.
    Platform::registry().deleteKey(Platform::RegistryRoot::LocalMachine, ServiceRegistryKey);
    std::cout << "Removed " << layout.unitFile.string() << ", " << layout.udevRulesFile.string() << " and "
              << layout.sysusersFile.string() << "; the account cartivo and the data in " << Paths::dataDir().string()
              << " and " << Paths::logDir().string() << " are kept\n";
    // udev and systemd reload after the removal. Unlike install, udev is not triggered here.
    if (running) {
        warnIfFailed({"udevadm", "control", "--reload-rules"}, Platform::reloadUdevRules());
        warnIfFailed({"systemctl", "daemon-reload"}, Platform::systemdDaemonReload());
    }
    return 0;
}

} // namespace Cartivo::Service
