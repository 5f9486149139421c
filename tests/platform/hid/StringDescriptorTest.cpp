// USB string descriptors as a device may send them.
#include "platform/hid/hidraw/StringDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Cartivo::Platform::Hidraw;

TEST(StringDescriptor, TextTakesWhatBothTheLengthAndTheBytesHold)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> received;
        std::optional<std::u16string> expected;
    };
    // The first byte is the claimed length, and the second must be 3. The text is the 16-bit units
    // lying within both the claimed length and the bytes received. So {0xfe, 3, 'A', 0, 'B', 0}
    // yields AB, and a length of 5 leaves one full unit after the 2-byte header.
    const Case cases[] = {
        {"plain", {8, 3, 'Q', 0, 'D', 0, '3', 0}, u"QD3"},
        {"claims more than it sent", {0xfe, 3, 'A', 0, 'B', 0}, u"AB"},
        {"sent more than it claims", {4, 3, 'A', 0, 'B', 0}, u"A"},
        {"odd length drops the half unit", {5, 3, 'A', 0, 'B'}, u"A"},
        {"length below the header", {1, 3, 'A', 0}, u""},
        {"header only", {2, 3}, u""},
        {"not a string descriptor", {4, 2, 'A', 0}, std::nullopt},
        {"one byte", {2}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stringDescriptorText(c.received), c.expected);
    }
}

TEST(StringDescriptor, FirstLanguageNeedsFourBytesOfAStringDescriptor)
{
    // The language is the first 16-bit unit after the header, low byte first. It needs all 4 bytes
    // and a type byte of 3.
    EXPECT_EQ(firstStringLanguage(std::vector<std::uint8_t>{4, 3, 0x09, 0x04}), 0x0409);
    EXPECT_EQ(firstStringLanguage(std::vector<std::uint8_t>{6, 3, 0x07, 0x04, 0x09, 0x04}), 0x0407);
    EXPECT_EQ(firstStringLanguage(std::vector<std::uint8_t>{4, 3, 0x09}), std::nullopt);
    EXPECT_EQ(firstStringLanguage(std::vector<std::uint8_t>{4, 1, 0x09, 0x04}), std::nullopt);
}
