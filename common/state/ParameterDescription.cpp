/*
 * Builds a description from its key, kind, display name and range; the unit, the leading and
 * trailing pairs and the flag keep their member defaults.
 */
#include "common/state/ParameterDescription.h"

#include <utility>

namespace Cartivo {

ParameterDescription::ParameterDescription(std::string key, ValueKind kind, std::string displayName,
                                           double minimum, double maximum)
    : m_minimum(minimum), m_maximum(maximum), m_displayName(std::move(displayName)), m_key(std::move(key)),
      m_kind(kind)
{
}

ParameterDescription::~ParameterDescription() = default;

} // namespace Cartivo
