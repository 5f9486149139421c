#pragma once
// A setting: a parameter bound to a registry value, with an optional machine
// policy twin that takes precedence. Its description carries the setting's
// name as key, the display name "PARAMETER" and no kind; the value cell has
// the setting's real kind. Reading, defaults, writing and logging live with
// the settings table (common/settings/Settings.h).

#include "common/state/Parameter.h"
#include "platform/registry/Registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace Cartivo {

class ConfigParameter : public Parameter {
public:
    using Root = std::optional<Platform::RegistryRoot>;

    // `policyRoot`/`root` empty means the setting has no such location.
    ConfigParameter(std::string_view name, ValueKind kind, Root policyRoot, std::string policyKeyPath,
                    Root root, std::string keyPath, std::string valueName);
    ~ConfigParameter() override;

    ConfigParameter(ConfigParameter&&) noexcept;
    ConfigParameter& operator=(ConfigParameter&&) noexcept;

    // The setting's name (the description's key).
    std::string_view name() const noexcept { return description().keyView(); }

    const Root& policyRoot() const noexcept { return m_policyRoot; }
    const std::string& policyKeyPath() const noexcept { return m_policyKeyPath; }
    const Root& root() const noexcept { return m_root; }
    const std::string& keyPath() const noexcept { return m_keyPath; }
    const std::string& valueName() const noexcept { return m_valueName; }

    bool hasPolicyLocation() const noexcept { return m_policyRoot.has_value(); }
    bool hasOwnLocation() const noexcept { return m_root.has_value(); }

    // The display name every setting's description carries.
    static constexpr std::string_view DisplayName = "PARAMETER";

private:
    Root m_policyRoot;
    std::string m_policyKeyPath;
    Root m_root;
    std::string m_keyPath;
    std::string m_valueName;
};

} // namespace Cartivo
