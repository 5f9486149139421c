#pragma once
// A parameter pairs a description with its value cell.
//
// A state provider's parameters borrow their descriptions from the provider's
// own descriptor; a setting (ConfigParameter) owns its description. Either
// way the parameter owns its value cell. Parameters move but never copy.

#include "common/state/ParameterDescription.h"
#include "common/state/ParameterValue.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Cartivo {

class Parameter {
public:
    // Borrows `description` (it must outlive the parameter) and creates a new
    // value cell of `description.kind()`.
    explicit Parameter(const ParameterDescription& description);
    virtual ~Parameter();

    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;
    Parameter(Parameter&&) noexcept;
    Parameter& operator=(Parameter&&) noexcept;

    const ParameterDescription& description() const noexcept { return *m_description; }
    ParameterValue& value() noexcept { return *m_value; }
    const ParameterValue& value() const noexcept { return *m_value; }
    ValueKind kind() const noexcept { return m_value->kind(); }

    // Typed setters. Each checks the value's kind and stores through
    // ParameterValue::assign; on a kind mismatch they throw
    // std::invalid_argument and leave the value unchanged.
    // setLong: kind Long, else "Cannot set a non-long parameter to a long value."
    void setLong(std::int32_t value);
    // setSeconds: kind Seconds, else the same text as setLong.
    void setSeconds(std::int32_t value);
    // setTime: kind Time, else "Cannot set a non-time parameter to a time value."
    void setTime(std::int64_t value);
    // setString: kind String, else "Cannot set a non-string parameter to a
    // string value." The text is cut to ParameterValue::MaxTextLength bytes
    // without splitting a UTF-8 character.
    void setString(std::string_view text);
    // Checked forms of what other callers store with assign directly.
    // setDouble: kind Double, else "Cannot set a non-double parameter to a double value."
    void setDouble(double value);
    // setBool: kind Bool (stored as 0 or 1), else "Cannot set a non-bool parameter to a bool value."
    void setBool(bool value);
    // setUShort: kind UShort, else "Cannot set a non-ushort parameter to a ushort value."
    void setUShort(std::uint16_t value);
    // setBytes: kind Bytes, else "Cannot set a non-bytes parameter to a bytes value."
    // An empty span stores nothing (as assign does with length 0 on a new
    // cell); more than 2^31 - 1 bytes throw std::length_error.
    void setBytes(std::span<const std::uint8_t> bytes);

protected:
    // For parameters that own their description (settings).
    Parameter(std::unique_ptr<const ParameterDescription> ownedDescription, ValueKind valueKind);

private:
    std::unique_ptr<const ParameterDescription> m_ownedDescription; // set for settings only
    const ParameterDescription* m_description;
    std::unique_ptr<ParameterValue> m_value;
};

} // namespace Cartivo
