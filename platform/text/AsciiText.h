#pragma once
// Byte-level text rules every layer shares: ASCII letter case and hexadecimal
// digits. Only the ASCII letters change case; every other byte (also UTF-8)
// stays as it is, whatever the process locale. No allocation in the
// character functions, so crash code may use them too.

#include <string>
#include <string_view>

namespace Cartivo::Platform::Ascii {

constexpr char toLower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char toUpper(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit (either case); -1 for any other byte.
constexpr int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string lowered(std::string_view text);
std::string uppered(std::string_view text);

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept;

} // namespace Cartivo::Platform::Ascii
