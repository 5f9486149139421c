/*
 * Holds one value cell of a fixed kind next to a description that is either borrowed or owned.
 * Each typed setter first checks the cell's kind, throwing std::invalid_argument on a mismatch,
 * and then copies the value's raw bytes into the cell. Bool is stored as a 32-bit 0 or 1.
 */
#include "common/state/Parameter.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace Cartivo {

namespace {

// This compares the cell's kind, not the description's. That is why a ConfigParameter, whose
// description has kind None, still accepts values of its real kind.
void requireKind(const ParameterValue& value, ValueKind kind, const char* message)
{
    if (value.kind() != kind)
        throw std::invalid_argument(message);
}

constexpr const char* NotLong = "Cannot set a non-long parameter to a long value.";

} // namespace

// The description is borrowed, so it must outlive this Parameter. The cell's kind comes from the
// description.
Parameter::Parameter(const ParameterDescription& description)
    : m_description(&description), m_value(std::make_unique<ParameterValue>(description.kind()))
{
}

// m_description points at the heap object owned by m_ownedDescription. A default move transfers
// the unique_ptr without relocating that object, so the pointer stays valid.
Parameter::Parameter(std::unique_ptr<const ParameterDescription> ownedDescription, ValueKind valueKind)
    : m_ownedDescription(std::move(ownedDescription)), m_description(m_ownedDescription.get()),
      m_value(std::make_unique<ParameterValue>(valueKind))
{
}

Parameter::~Parameter() = default;
Parameter::Parameter(Parameter&&) noexcept = default;
Parameter& Parameter::operator=(Parameter&&) noexcept = default;

void Parameter::setLong(std::int32_t value)
{
    requireKind(*m_value, ValueKind::Long, NotLong);
    m_value->assign(&value, 0);
}

void Parameter::setSeconds(std::int32_t value)
{
    requireKind(*m_value, ValueKind::Seconds, NotLong);
    m_value->assign(&value, 0);
}

void Parameter::setTime(std::int64_t value)
{
    requireKind(*m_value, ValueKind::Time, "Cannot set a non-time parameter to a time value.");
    m_value->assign(&value, 0);
}

void Parameter::setString(std::string_view text)
{
    requireKind(*m_value, ValueKind::String, "Cannot set a non-string parameter to a string value.");
    m_value->assignText(text);
}

void Parameter::setDouble(double value)
{
    requireKind(*m_value, ValueKind::Double, "Cannot set a non-double parameter to a double value.");
    m_value->assign(&value, 0);
}

void Parameter::setBool(bool value)
{
    requireKind(*m_value, ValueKind::Bool, "Cannot set a non-bool parameter to a bool value.");
    // Bool is written as a 4-byte integer, matching the 4-byte registry size given for Bool.
    const std::int32_t raw = value ? 1 : 0;
    m_value->assign(&raw, 0);
}

void Parameter::setUShort(std::uint16_t value)
{
    requireKind(*m_value, ValueKind::UShort, "Cannot set a non-ushort parameter to a ushort value.");
    m_value->assign(&value, 0);
}

void Parameter::setBytes(std::span<const std::uint8_t> bytes)
{
    requireKind(*m_value, ValueKind::Bytes, "Cannot set a non-bytes parameter to a bytes value.");
    // An empty span leaves the previous bytes untouched instead of clearing them.
    if (bytes.empty())
        return;
    // The length is passed to assign as a 32-bit count, so anything longer than 2147483647 bytes
    // is refused before the cast could wrap.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("A bytes value cannot be longer than 2147483647 bytes.");
    m_value->assign(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

} // namespace Cartivo
