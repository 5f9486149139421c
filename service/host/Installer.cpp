#include "service/host/Installer.h"

#include "common/history/HistoryPath.h"
#include "common/log/Log.h"
#include "common/settings/Settings.h"
#include "platform/paths/Paths.h"
#include "platform/registry/FileRegistry.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <iostream>
#include <system_error>

namespace Cartivo::Service {

namespace {

namespace Paths = Platform::Paths;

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
    if (registry.queryValue(Platform::RegistryRoot::LocalMachine, ownKey, row.valueName) ||
        (row.policy.hive != ConfigHive::None &&
         registry.queryValue(Platform::RegistryRoot::LocalMachine, policyKey, row.valueName)))
        return;
    const std::string path = History::approvedHistoryFolder() + "/history.csv";
    if (!registry.setValue(Platform::RegistryRoot::LocalMachine, ownKey, row.valueName,
                           Platform::RegistryValue::string(path))) {
        LogErrorCode("Failed to set the history file path. Error: ", errno != 0 ? errno : EIO);
        return;
    }
    LogInfo("The history file path was not set; it is now " + path);
    std::cout << "HistoryFilePath was not set; the history is kept in " << path << "\n";
}

} // namespace

int installService()
{
    LogInfo("Start installing the service");

    const auto executable = Paths::executablePath();
    if (executable.empty()) {
        LogSystemError("Failed to install the service. Error: %s", ENOENT);
        return 0;
    }
    const auto layout = Platform::installLayout(ServiceUnitName);
    if (const int error = Platform::checkWritableFolder(layout.unitFile.parent_path()); error != 0) {
        LogSystemError("Failed to install the service. Error: %s", error);
        return 0;
    }

    Platform::ServiceUnit unit;
    unit.unitName = std::string(ServiceUnitName);
    unit.description = std::string(ServiceDescription);
    unit.executable = executable;
    unit.account = std::string(ServiceAccount);
    unit.root = Paths::root();
    int error = Platform::writeInstallFile(layout.unitFile, Platform::unitFileText(unit));
    if (error == 0)
        error = Platform::writeInstallFile(layout.udevRulesFile, Platform::udevRulesText(CartDevices, ServiceAccount));
    if (error != 0) {
        LogSystemError("Failed to install the service. Error: %s", error);
        Platform::removeInstallFile(layout.unitFile);
        return 0;
    }

    // The service's own identity: the account it runs as.
    const bool running = Platform::actsOnRunningSystem();
    error = Platform::writeInstallFile(layout.sysusersFile, Platform::sysusersText(ServiceAccount, "Cartivo service",
                                                                                     Platform::SettingsGroupName));
    if (error == 0 && running) {
        const auto result = Platform::applySysusers(layout.sysusersFile);
        if (!result.succeeded())
            error = result.started ? EIO : result.error;
    }
    if (error != 0) {
        LogSystemError("Failed to set service sid type to unrestricted. Error: %s", error);
        return 0;
    }

    // Who may store what the Options dialog edits: the settings group and the
    // service, in a folder of its own beside the files only they may not touch.
    const auto optionsFile = Platform::HiveLocations::fromEnvironment().optionsHive;
    bool handedOver = false;
    if (const int folderError = Platform::prepareSharedSettingsFile(optionsFile, ServiceAccount,
                                                                    Platform::SettingsGroupName, &handedOver);
        folderError != 0)
        LogSystemError("Failed to prepare the settings folder " + optionsFile.parent_path().string() + ": %s",
                       folderError);
    else if (handedOver)
        LogInfo("Members of the group " + std::string(Platform::SettingsGroupName) + " may store the Options in "
                + optionsFile.string());

    LogInfo("The service was installed successfully");
    std::cout << "Installed " << layout.unitFile.string() << ", " << layout.udevRulesFile.string() << " and "
              << layout.sysusersFile.string() << "\n";

    if (!Platform::registry().setValue(Platform::RegistryRoot::LocalMachine, ServiceRegistryKey, "Description",
                                       Platform::RegistryValue::string(ServiceDescription)))
        LogErrorCode("Failed to set the service description. Error: ", errno != 0 ? errno : EIO);
    setDefaultHistoryPath();

    if (running) {
        warnIfFailed({"udevadm", "control", "--reload-rules"}, Platform::reloadUdevRules());
        warnIfFailed({"udevadm", "trigger"}, Platform::triggerUdev());
        warnIfFailed({"systemctl", "daemon-reload"}, Platform::systemdDaemonReload());
    }
    return 0;
}

int uninstallService()
{
    const auto executable = Paths::executablePath();
    if (executable.empty()) {
        LogSystemError("Cannot uninstall service %s.)", ENOENT);
        return 0;
    }
    const auto layout = Platform::installLayout(ServiceUnitName);
    if (const int error = Platform::checkWritableFolder(layout.unitFile.parent_path()); error != 0) {
        LogSystemError("OpenSCManager failed %s", error);
        return 0;
    }
    std::error_code ec;
    if (!std::filesystem::exists(layout.unitFile, ec)) {
        LogSystemError("OpenService failed %s", ec ? ec.value() : ENOENT);
        return 0;
    }

    const bool running = Platform::actsOnRunningSystem();
    if (running)
        warnIfFailed({"systemctl", "disable", std::string(ServiceUnitName)}, Platform::disableUnit(ServiceUnitName));
    for (const auto& file : {layout.unitFile, layout.udevRulesFile, layout.sysusersFile}) {
        if (const int error = Platform::removeInstallFile(file); error != 0)
            LogSystemError("Failed to remove " + file.string() + ": %s", error);
    }
    // Removing the service removes its registry key, description included.
    Platform::registry().deleteKey(Platform::RegistryRoot::LocalMachine, ServiceRegistryKey);
    std::cout << "Removed " << layout.unitFile.string() << "\n";
    if (running) {
        warnIfFailed({"udevadm", "control", "--reload-rules"}, Platform::reloadUdevRules());
        warnIfFailed({"systemctl", "daemon-reload"}, Platform::systemdDaemonReload());
    }
    return 0;
}

} // namespace Cartivo::Service
