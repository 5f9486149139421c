/*
 * Builds a setting by handing Parameter an owned description with no kind, while the registry
 * locations and value name are moved into the setting's own members.
 */
#include "common/state/ConfigParameter.h"

#include <utility>

namespace Cartivo {

// The value cell takes `kind` and the description takes ValueKind::None, so only the cell tells a
// setting's kind. The typed setters check the cell.
ConfigParameter::ConfigParameter(std::string_view name, ValueKind kind, Root policyRoot,
                                 std::string policyKeyPath, Root root, std::string keyPath,
                                 std::string valueName)
    : Parameter(std::make_unique<const ParameterDescription>(std::string(name), ValueKind::None,
                                                             std::string(DisplayName)),
                kind),
      m_policyRoot(policyRoot), m_policyKeyPath(std::move(policyKeyPath)), m_root(root),
      m_keyPath(std::move(keyPath)), m_valueName(std::move(valueName))
{
}

ConfigParameter::~ConfigParameter() = default;
ConfigParameter::ConfigParameter(ConfigParameter&&) noexcept = default;
ConfigParameter& ConfigParameter::operator=(ConfigParameter&&) noexcept = default;

} // namespace Cartivo
