/*
 * Allocating companions to the header's character functions: copies mapped byte by byte through
 * toLower or toUpper, and comparisons that ignore case by folding each byte of both sides with
 * toLower.
 */
#include "platform/text/AsciiText.h"

#include <algorithm>

namespace Cartivo::Platform::Ascii {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), toLower);
    return out;
}

std::string uppered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), toUpper);
    return out;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) noexcept
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (toLower(text[i]) != toLower(prefix[i]))
            return false;
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    // Equal sizes turn the prefix test into a full comparison, so two empty texts are equal.
    return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

} // namespace Cartivo::Platform::Ascii
