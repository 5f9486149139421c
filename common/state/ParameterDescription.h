#pragma once
// The static description of a parameter: its key (the name it travels under
// on the pipe and is looked up by), its display name and its kind, with a few
// presentation fields that are filled in and carried along in copies.

#include "common/state/ValueKind.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Cartivo {

class ParameterDescription {
public:
    static constexpr double DefaultMinimum = 0.0;
    static constexpr double DefaultMaximum = 1000.0;

    // The presentation fields always get the same values: the leading pair
    // 0 and 1, the unit "degrees", the trailing pair 1 and 0 and the flag false.
    ParameterDescription(std::string key, ValueKind kind, std::string displayName = {},
                         double minimum = DefaultMinimum, double maximum = DefaultMaximum);
    virtual ~ParameterDescription();

    ParameterDescription(const ParameterDescription&) = default;
    ParameterDescription& operator=(const ParameterDescription&) = default;
    ParameterDescription(ParameterDescription&&) noexcept = default;
    ParameterDescription& operator=(ParameterDescription&&) noexcept = default;

    // Copies of the texts.
    std::string key() const { return m_key; }
    std::string displayName() const { return m_displayName; }
    // Views of the texts for lookups; valid while the description lives.
    std::string_view keyView() const noexcept { return m_key; }
    std::string_view displayNameView() const noexcept { return m_displayName; }

    ValueKind kind() const noexcept { return m_kind; }
    double minimum() const noexcept { return m_minimum; }
    double maximum() const noexcept { return m_maximum; }
    const std::string& unit() const noexcept { return m_unit; }
    std::int32_t leadingField(int i) const noexcept { return i == 0 ? m_leading0 : m_leading1; }
    std::int32_t trailingField(int i) const noexcept { return i == 0 ? m_trailing0 : m_trailing1; }
    bool flag() const noexcept { return m_flag; }

private:
    double m_minimum;
    double m_maximum;
    std::string m_displayName;
    std::string m_key;
    std::int32_t m_leading0 = 0;
    std::int32_t m_leading1 = 1;
    std::string m_unit = "degrees";
    std::int32_t m_trailing0 = 1;
    std::int32_t m_trailing1 = 0;
    ValueKind m_kind;
    bool m_flag = false;
};

} // namespace Cartivo
