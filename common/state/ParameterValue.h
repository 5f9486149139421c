#pragma once
// The typed value cell behind every state parameter and every setting.
//
// A cell has a fixed kind and a 512-byte storage area that holds, from its
// start, the double, the 32-bit or 16-bit integer, the text (with its
// terminating zero) or the 64-bit time. A `Bytes` cell owns a heap array
// instead. A new cell's first eight bytes hold the bit pattern of the double
// -1.0: a `Double` reads -1.0, an integer reads 0, a text reads empty and a
// `Time` reads the 64-bit integer with that bit pattern until first set.

#include "common/state/ValueKind.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace Cartivo {

class ParameterValue {
public:
    static constexpr std::size_t StorageSize = 512;
    // Longest text a `String` cell keeps; longer texts are cut (UTF-8 safe).
    static constexpr std::size_t MaxTextLength = StorageSize - 1;

    explicit ParameterValue(ValueKind kind);
    virtual ~ParameterValue();

    // The storage is owned, so a copy would have to duplicate the byte array;
    // nothing in the system copies cells.
    ParameterValue(const ParameterValue&) = delete;
    ParameterValue& operator=(const ParameterValue&) = delete;

    ValueKind kind() const noexcept { return m_kind; }

    // Stores a raw value of the cell's kind read from `raw`:
    //  Double, Time: 8 bytes; Long, Bool, Seconds: 4 bytes; UShort: 2 bytes;
    //  String: the zero-terminated text at `raw`; when `length` is positive
    //    at most `length` bytes are read (the text ends at the first zero
    //    within them). At most MaxTextLength bytes are kept, never half a
    //    UTF-8 character, and the text is always terminated;
    //  Bytes: a non-zero `length` becomes the byte length; with a byte length
    //    of 0 nothing happens, otherwise the array is replaced by a copy of
    //    that many bytes from `raw`.
    // A cell without one of the eight kinds stores nothing. `raw` must point
    // at as many bytes as the kind reads. Sets the changed flag to whether the
    // stored bytes differ (a `Bytes` store always counts as a change).
    // Throws std::bad_alloc when the `Bytes` array cannot be allocated; the
    // cell is then unchanged.
    void assign(const void* raw, std::int32_t length);

    // Stores a text into a `String` cell, cut as `assign` cuts; does nothing
    // for other kinds. Sets the changed flag.
    void assignText(std::string_view text);

    // Typed reads of the storage, in the form the kind prescribes. They read
    // the storage whatever the kind, as callers of the cell always have.
    double asDouble() const noexcept;
    std::int32_t asInt32() const noexcept; // Long, Bool, Seconds
    std::uint16_t asUShort() const noexcept;
    std::int64_t asTime() const noexcept;
    // The text of a `String` cell (up to its terminating zero); a view into
    // the cell, valid until the next store.
    std::string_view text() const noexcept;
    // The byte array of a `Bytes` cell (empty while none was stored); a view
    // into the cell, valid until the next store.
    std::span<const std::uint8_t> bytes() const noexcept;
    // Byte length of a `Bytes` value; 0 for other kinds.
    std::int32_t byteLength() const noexcept { return m_byteLength; }
    // The raw storage area (what a registry write takes its bytes from).
    std::span<const std::uint8_t, StorageSize> storage() const noexcept { return m_storage; }

    // Whether the last store changed the stored bytes. Nothing in the system
    // relies on it; it is kept for callers that want to skip unchanged values.
    bool changed() const noexcept { return m_changed; }

private:
    template <std::size_t N>
    void storeFixed(const void* raw);

    std::int32_t m_byteLength = 0;
    std::array<std::uint8_t, StorageSize> m_storage{};
    std::unique_ptr<std::uint8_t[]> m_bytes; // owned array of a Bytes cell
    bool m_changed = false;
    ValueKind m_kind;
};

} // namespace Cartivo
