/*
 * Implements the value cell: assign picks by kind a fixed-width copy, a text copy or a heap byte
 * array, and each path sets the changed flag. The typed readers memcpy the leading bytes of the
 * storage back out, and valueKindName gives a printable name for a kind.
 */
#include "common/state/ParameterValue.h"

#include "common/state/TextCopy.h"

#include <bit>
#include <cstring>

namespace Cartivo {

std::string_view valueKindName(ValueKind kind) noexcept
{
    // The order must follow the kinds' numbers, since a kind's number indexes this array; any
    // number isValueKind rejects reads "None".
    static constexpr std::array<std::string_view, 8> names{
        "Double", "Long", "String", "Bool", "Seconds", "UShort", "Bytes", "Time",
    };
    const auto number = static_cast<std::int32_t>(kind);
    return isValueKind(number) ? names[static_cast<std::size_t>(number)] : std::string_view("None");
}

ParameterValue::ParameterValue(ValueKind kind) : m_kind(kind)
{
    // Only the first eight bytes get this pattern; the other 504 stay zero from the storage's
    // initializer.
    const auto minusOne = std::bit_cast<std::array<std::uint8_t, sizeof(double)>>(-1.0);
    std::memcpy(m_storage.data(), minusOne.data(), minusOne.size());
}

ParameterValue::~ParameterValue() = default;

template <std::size_t N>
void ParameterValue::storeFixed(const void* raw)
{
    // The comparison must come before the copy, since afterwards the storage and the source would
    // always match.
    m_changed = std::memcmp(m_storage.data(), raw, N) != 0;
    std::memcpy(m_storage.data(), raw, N);
}

void ParameterValue::assign(const void* raw, std::int32_t length)
{
    switch (m_kind) {
    case ValueKind::Double:
    case ValueKind::Time:
        storeFixed<8>(raw);
        break;
    case ValueKind::Long:
    case ValueKind::Bool:
    case ValueKind::Seconds:
        storeFixed<4>(raw);
        break;
    case ValueKind::UShort:
        storeFixed<2>(raw);
        break;
    case ValueKind::String: {
        const char* text = static_cast<const char*>(raw);
        // Never look further than the cell could keep plus one byte, so an
        // unterminated source is not read past what matters.
        const std::size_t limit = length > 0 ? static_cast<std::size_t>(length) : MaxTextLength + 1;
        // With length 5 and the source "hello world" the view is "hello"; with length 0 an
        // unterminated source is scanned for at most 512 bytes, and assignText then cuts it
        // further.
        assignText(std::string_view(text, ::strnlen(text, limit)));
        break;
    }
    case ValueKind::Bytes: {
        // A zero length reuses the previous byte length, so `raw` must then hold that many bytes;
        // before any store the length is 0 and nothing is stored.
        const std::int32_t newLength = length != 0 ? length : m_byteLength;
        if (newLength <= 0)
            break;
        // Allocating and filling the new array before touching m_bytes means a bad_alloc leaves
        // the old array and length in place.
        auto copy = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(newLength));
        std::memcpy(copy.get(), raw, static_cast<std::size_t>(newLength));
        m_bytes = std::move(copy);
        m_byteLength = newLength;
        m_changed = true;
        break;
    }
    case ValueKind::None:
        break;
    }
}

void ParameterValue::assignText(std::string_view text)
{
    if (m_kind != ValueKind::String)
        return;
    std::array<std::uint8_t, StorageSize> next{};
    copyTextTruncated(reinterpret_cast<char*>(next.data()), next.size(), text);
    // Compare the texts, not the bytes after them.
    m_changed = this->text() != std::string_view(reinterpret_cast<const char*>(next.data()));
    // Copy only the text and its zero; the bytes beyond stay as they were,
    // exactly as a zero-terminated copy leaves them.
    const std::size_t used = std::strlen(reinterpret_cast<const char*>(next.data())) + 1;
    // Example: the old text "abcdef" and the new text "xy" leave "xy\0def\0…", which text() reads
    // as "xy".
    std::memcpy(m_storage.data(), next.data(), used);
}

namespace {

// The first bytes of a cell's storage as a T.
template <typename T>
T storedAs(std::span<const std::uint8_t, ParameterValue::StorageSize> storage) noexcept
{
    T value;
    std::memcpy(&value, storage.data(), sizeof value);
    return value;
}

} // namespace

double ParameterValue::asDouble() const noexcept
{
    return storedAs<double>(m_storage);
}

std::int32_t ParameterValue::asInt32() const noexcept
{
    return storedAs<std::int32_t>(m_storage);
}

std::uint16_t ParameterValue::asUShort() const noexcept
{
    return storedAs<std::uint16_t>(m_storage);
}

std::int64_t ParameterValue::asTime() const noexcept
{
    return storedAs<std::int64_t>(m_storage);
}

std::string_view ParameterValue::text() const noexcept
{
    const char* start = reinterpret_cast<const char*>(m_storage.data());
    // Bounded by StorageSize, so a storage with no zero yields all 512 bytes instead of reading
    // past the array.
    return std::string_view(start, ::strnlen(start, StorageSize));
}

std::span<const std::uint8_t> ParameterValue::bytes() const noexcept
{
    if (!m_bytes || m_byteLength <= 0)
        return {};
    return {m_bytes.get(), static_cast<std::size_t>(m_byteLength)};
}

} // namespace Cartivo
