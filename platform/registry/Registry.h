#pragma once
// The settings store that stands in for the Windows registry: a typed,
// hierarchical key/value store with the open / query-size / read / write /
// create semantics the settings table relies on.
//
// Key paths are relative to a root and use backslashes
// ("Software\\Norvane\\Cartivo\\Logging"); key paths and value names compare
// without regard to ASCII case, as on Windows. Value data is kept as the raw
// bytes Windows would store: REG_SZ and REG_EXPAND_SZ include the terminating
// zero, REG_DWORD is 4 little-endian bytes, REG_QWORD 8.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

enum class RegistryType : std::uint32_t {
    None = 0,
    String = 1,       // REG_SZ
    ExpandString = 2, // REG_EXPAND_SZ
    Binary = 3,       // REG_BINARY
    Dword = 4,        // REG_DWORD
    Qword = 11,       // REG_QWORD
};

struct RegistryValue {
    RegistryType type = RegistryType::None;
    std::vector<std::uint8_t> data;

    static RegistryValue string(std::string_view text, RegistryType type = RegistryType::String);
    static RegistryValue dword(std::uint32_t value);
    static RegistryValue qword(std::uint64_t value);
    static RegistryValue binary(std::vector<std::uint8_t> bytes);

    bool operator==(const RegistryValue&) const = default;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Whether the key exists (it may hold no values).
    virtual bool keyExists(RegistryRoot root, std::string_view keyPath) const = 0;

    // The stored value (its type and its bytes, whose size is what Windows
    // reports as the stored size), or nullopt when the key or the value is
    // missing or its file cannot be read. Never throws.
    virtual std::optional<RegistryValue> queryValue(RegistryRoot root, std::string_view keyPath,
                                                    std::string_view valueName) const = 0;

    // Stores the value, creating every missing key on the way. The change is
    // on disk when this returns true. Never throws; failures are reported
    // through the diagnostics sink and give false.
    virtual bool setValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                          const RegistryValue& value) = 0;

    // Creates the key (and its parents) if missing.
    virtual bool createKey(RegistryRoot root, std::string_view keyPath) = 0;

    // Removes one value; true when it is gone afterwards (also when it never existed).
    virtual bool deleteValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName) = 0;

    // Removes the key with its values and subkeys; true when it is gone afterwards.
    virtual bool deleteKey(RegistryRoot root, std::string_view keyPath) = 0;

    // Whether this process may store the value, as far as the permissions of
    // the place it would be stored in tell (a write can still fail later,
    // for example on a full disk). A store without permissions of its own
    // (in memory) allows everything. Never throws.
    struct StoreAccess {
        bool allowed = true;
        std::string group;  // the group whose members may store there, when known
        std::string reason; // why not, for people: names the place and the user
    };
    virtual StoreAccess storeAccess(RegistryRoot root, std::string_view keyPath, std::string_view valueName) const
    {
        (void)root;
        (void)keyPath;
        (void)valueName;
        return {};
    }

    // The file the value is kept in (whether or not it is there now), for
    // people; empty for a store without files of its own. Never throws.
    virtual std::string valueFile(RegistryRoot root, std::string_view keyPath, std::string_view valueName) const
    {
        (void)root;
        (void)keyPath;
        (void)valueName;
        return {};
    }

    // One text for each settings file or folder that users other than its
    // owner may change (and so change what the service does), naming it and
    // its mode. Empty for a store without permissions of its own. Never throws.
    virtual std::vector<std::string> permissionWarnings() const { return {}; }
};

// The process's registry, chosen once in main(). When nothing was installed,
// the first call builds the file registry for the current CARTIVO_ROOT.
Registry& registry();
// Installs the registry every later registry() call returns (main, tests).
void installRegistry(std::unique_ptr<Registry> registry);

} // namespace Cartivo::Platform
