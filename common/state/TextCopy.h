#pragma once
// Bounded copies of texts into fixed buffers. Texts reach the state model from
// the cloud, the registry and the pipe, so nothing may assume they fit; a cut
// must not leave half a UTF-8 character behind (the pipe, the history file and
// the application would show garbage or reject the line).

#include <cstddef>
#include <string_view>

namespace Cartivo {

// Length of the longest prefix of `text` that is at most `maxBytes` long and
// does not end inside a UTF-8 sequence. A text that fits is kept whole, even
// if it is not valid UTF-8 (bytes are taken as they are); when cutting, only a
// well-formed lead byte whose sequence would cross the limit moves the cut
// back, so malformed input is cut at the limit.
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) noexcept;

// Copies the longest UTF-8-safe prefix of `text` that leaves room for the
// terminating zero into `destination` (of `destinationSize` bytes) and
// terminates it. Returns the number of text bytes copied (without the zero).
// A destination size of 0 writes nothing and returns 0.
std::size_t copyTextTruncated(char* destination, std::size_t destinationSize, std::string_view text) noexcept;

} // namespace Cartivo
