#pragma once
// Small text helpers the power drivers share: printf-style log lines (the
// modules' answers are logged that way), copying into callers' buffers, and
// the per-thread buffers the text getters return.

#include <array>
#include <cstddef>
#include <string_view>

namespace PowerDriverTexts {

// Formats like printf (at most 255 characters) and logs it with LogInfo.
void logFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies at most length - 1 characters of text and a terminating zero into
// buffer; nothing when buffer is null or length is 0.
void copyText(char* buffer, std::size_t length, std::string_view text);

// A text getter's buffer: each thread has its own, so a returned text stays
// valid until the same getter is called again on the same thread.
using TextBuffer = std::array<char, 256>;
// Copies text into buffer (cut to 255 characters) and returns the buffer.
const char* copyInto(TextBuffer& buffer, std::string_view text);

} // namespace PowerDriverTexts
