#include "common/state/TextCopy.h"

#include <cstring>

namespace Cartivo {

namespace {

bool isContinuation(unsigned char byte) noexcept
{
    return (byte & 0xC0U) == 0x80U;
}

// Length of the sequence a lead byte announces; 0 for bytes that cannot lead.
std::size_t sequenceLength(unsigned char lead) noexcept
{
    if (lead < 0x80U)
        return 1;
    if ((lead & 0xE0U) == 0xC0U)
        return 2;
    if ((lead & 0xF0U) == 0xE0U)
        return 3;
    if ((lead & 0xF8U) == 0xF0U)
        return 4;
    return 0;
}

} // namespace

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes)
        return text.size();
    if (!isContinuation(static_cast<unsigned char>(text[maxBytes])))
        return maxBytes; // the cut falls between two characters
    // Walk back to the lead byte of the character the cut falls into (at most
    // three continuation bytes belong to one character).
    std::size_t lead = maxBytes;
    for (int steps = 0; steps < 3 && lead > 0; ++steps) {
        --lead;
        const auto byte = static_cast<unsigned char>(text[lead]);
        if (isContinuation(byte))
            continue;
        const std::size_t length = sequenceLength(byte);
        if (length > 1 && lead + length > maxBytes)
            return lead;
        return maxBytes;
    }
    return maxBytes;
}

std::size_t copyTextTruncated(char* destination, std::size_t destinationSize, std::string_view text) noexcept
{
    if (destinationSize == 0)
        return 0;
    const std::size_t length = utf8PrefixLength(text, destinationSize - 1);
    if (length > 0)
        std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
    return length;
}

} // namespace Cartivo
