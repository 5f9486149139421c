/*
 * Formats log lines through a fixed 256-byte buffer and copies texts into callers' buffers,
 * cutting them to fit and zero-terminating them.
 */
#include "service/power/DriverText.h"

#include "common/log/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace PowerDriverTexts {

void logFormatted(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer output at 255 characters plus the zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogInfo(text);
}

void copyText(char* buffer, std::size_t length, std::string_view text)
{
    if (!buffer || length == 0)
        return;
    // length - 1 leaves room for the terminator: with length 1 only the zero is written.
    const std::size_t count = std::min(text.size(), length - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}

const char* copyInto(TextBuffer& buffer, std::string_view text)
{
    copyText(buffer.data(), buffer.size(), text);
    return buffer.data();
}

} // namespace PowerDriverTexts
