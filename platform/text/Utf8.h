#pragma once
// Reading UTF-8 byte by byte, the same way wherever a text is measured or
// made visible.

#include <cstddef>
#include <string_view>

namespace Cartivo::Platform::Text {

// The length of the valid UTF-8 sequence that starts at text[at] (a byte at
// 0x80 or above); 0 when none does: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate or a value above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) noexcept;

} // namespace Cartivo::Platform::Text
