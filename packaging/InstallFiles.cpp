// Writes the system files of the Debian package (the unit, the udev rule, the
// sysusers.d and tmpfiles.d entries) from the same functions
// `CartivoService install` uses, so the package and a source installation
// cannot drift apart. Run at build time: cartivo-install-files OUTDIR.
#include "platform/registry/FileRegistry.h"
#include "platform/servicehost/SystemdInstall.h"
#include "service/host/Installer.h"

#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: cartivo-install-files OUTDIR\n";
        return 2;
    }
    namespace P = Cartivo::Platform;
    namespace S = Cartivo::Service;
    const std::filesystem::path out = argv[1];
    P::ServiceUnit unit;
    unit.unitName = std::string(S::ServiceUnitName);
    unit.description = std::string(S::ServiceDescription);
    unit.executable = "/opt/norvane/cartivo/bin/CartivoService";
    unit.account = std::string(S::ServiceAccount);
    unit.root = "/";
    // The package's unit is no file written by install: say where it is from.
    std::string unitText = P::unitFileText(unit);
    unitText.replace(0, unitText.find('\n'), "# Installed by the cartivo package.");
    std::string sysusers = P::sysusersText(S::ServiceAccount, "Cartivo service", P::SettingsGroupName);
    sysusers.replace(0, sysusers.find('\n'), "# Installed by the cartivo package: the service account, a system user");
    std::string rules = P::udevRulesText(S::CartDevices, S::ServiceAccount);
    rules.replace(0, rules.find('\n'), "# Installed by the cartivo package: the cart's power modules and drawer");
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        {"cartivo.service", unitText},
        {"70-cartivo.rules", rules},
        {"cartivo.sysusers", sysusers},
        {"cartivo.tmpfiles", P::tmpfilesText(S::ServiceAccount, P::SettingsGroupName)},
    };
    for (const auto& f : files)
        if (const int error = P::writeInstallFile(out / f.name, f.text); error != 0) {
            std::cerr << "cartivo-install-files: cannot write " << (out / f.name).string() << " (error " << error
                      << ")\n";
            return 1;
        }
    return 0;
}
