#pragma once
// The registry kept in text files (the .reg export style of HiveFormat.h).
//
// Which file holds what:
//   machine hive  <etc>/machine.reg   HKEY_LOCAL_MACHINE, except the policy keys
//   policy hive   <etc>/policy.reg    HKEY_LOCAL_MACHINE\Software\Policies and below,
//                                     so configuration management can drop it in
//   secrets       <etc>/secrets.reg   every HKEY_LOCAL_MACHINE value whose name is a
//                                     secret name (ApiKey, ...), mode 0600
//   options hive  <etc>/options/options.reg
//                                     HKEY_LOCAL_MACHINE\Software\Norvane\Cartivo\GlobalUserSettings
//                                     and below: what the Options dialog stores. Its folder
//                                     is writable by the settings group (SettingsGroupName)
//                                     and the service, so members can store these values
//                                     without being able to touch the other files.
//   state hive    <var/lib/cartivo>/state.reg
//                                     HKEY_LOCAL_MACHINE\Software\Norvane\Cartivo\State and \Mid
//                                     (StateHiveKeys): the values the service stores itself,
//                                     owned by the service account, readable by everybody.
//                                     Until the service stores a value of its own there, the
//                                     value an older installation left in machine.reg is read.
//   user hive     <user>/user.reg     HKEY_CURRENT_USER (the file is private to its user)
// A value is looked up in exactly one of them, so a secret placed in
// machine.reg or a policy key placed in machine.reg is reported and ignored.
//
// Writes: under an exclusive flock on "<file>.lock", the current file is read
// again, the change applied, and the whole file replaced atomically (a new
// file created exclusively beside it, fsync, rename, fsync of the folder).
// Only writers can open the lock file (mode 0600, 0660 for the options
// hive; a lock file others could open is replaced first), and a writer
// waits at most 2 s for it, then reports the change as not stored.
// The hive, the lock and the temporary file are never reached through a
// symbolic link. A file that could not be read is never overwritten.
//
// Reads: the parsed file is cached and parsed again only when its device,
// inode, size or modification time changed; atomic replacement means readers
// need no lock. A missing file reads as empty; an unreadable one reads as
// empty and is reported once; problems in a file are reported once for each
// content with file name and line number through the diagnostics sink.
//
// Thread-safe; every method is noexcept in effect (failures are reported and
// give false / nullopt).

#include "platform/registry/Registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Platform {

// Value names kept in the secrets file unless a caller configures others.
std::vector<std::string> defaultSecretValueNames();

// The group `CartivoService install` creates: its members may store the
// settings of the options hive.
inline constexpr std::string_view SettingsGroupName = "cartivo-users";
// The key (below HKEY_LOCAL_MACHINE) whose values, and those of every key
// below it, live in the options hive.
inline constexpr std::string_view OptionsHiveKey = "Software\\Norvane\\Cartivo\\GlobalUserSettings";
// The keys (below HKEY_LOCAL_MACHINE) whose values, and those of every key
// below them, live in the state hive: what the service stores itself.
inline constexpr std::array<std::string_view, 2> StateHiveKeys{"Software\\Norvane\\Cartivo\\State",
                                                               "Software\\Norvane\\Cartivo\\Mid"};
// Mode of the options folder: group-writable, new files take its group.
inline constexpr unsigned OptionsFolderMode = 02775;

struct HiveLocations {
    std::filesystem::path machineHive;
    std::filesystem::path policyHive;
    std::filesystem::path secretsHive;
    std::filesystem::path userHive;
    // Empty: the options hive's keys stay in the machine hive.
    std::filesystem::path optionsHive;
    // Empty: the state keys stay in the machine hive.
    std::filesystem::path stateHive;
    // Compared without regard to ASCII case.
    std::vector<std::string> secretValueNames = defaultSecretValueNames();

    // The files of the current environment: Paths::etcDir() and Paths::userConfigDir().
    static HiveLocations fromEnvironment();
    // The files under a given root: <root>/etc/cartivo/... and
    // <root>/home/<user>/.config/cartivo/user.reg, as CARTIVO_ROOT=<root> would give.
    static HiveLocations underRoot(const std::filesystem::path& root);
};

class FileRegistry final : public Registry {
public:
    explicit FileRegistry(HiveLocations locations);
    ~FileRegistry() override;
    FileRegistry(const FileRegistry&) = delete;
    FileRegistry& operator=(const FileRegistry&) = delete;

    bool keyExists(RegistryRoot root, std::string_view keyPath) const override;
    std::optional<RegistryValue> queryValue(RegistryRoot root, std::string_view keyPath,
                                            std::string_view valueName) const override;
    bool setValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                  const RegistryValue& value) override;
    bool createKey(RegistryRoot root, std::string_view keyPath) override;
    bool deleteValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName) override;
    bool deleteKey(RegistryRoot root, std::string_view keyPath) override;
    // Checks the folder (or, when missing, the nearest folder above it that
    // exists) for write access and an existing file for read access, with
    // this process's effective ids.
    StoreAccess storeAccess(RegistryRoot root, std::string_view keyPath, std::string_view valueName) const override;

    // The hive file the value is routed to.
    std::string valueFile(RegistryRoot root, std::string_view keyPath, std::string_view valueName) const override;

    // machine.reg, policy.reg, secrets.reg and their folder when group or
    // others may write them (the options folder is group-writable by design
    // and holds only what the Options dialog edits).
    std::vector<std::string> permissionWarnings() const override;

    // Copies every value of the state keys that machine.reg still holds from
    // an older installation into the state hive, unless the state hive has a
    // value of that name already. Returns how many were copied; failures are
    // reported through the diagnostics sink. machine.reg is left as it is.
    std::size_t carryOverState();

    const HiveLocations& locations() const;
    bool isSecretValueName(std::string_view valueName) const;
    // How many times a hive file has been parsed by this object (for tests
    // and diagnostics of the cache).
    std::uint64_t parseCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Cartivo::Platform
