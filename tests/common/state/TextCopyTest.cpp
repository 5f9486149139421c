/*
 * Checks the two UTF-8 cutting helpers. utf8PrefixLength says how many bytes of a text fit a byte
 * limit without ending inside a multi-byte character. copyTextTruncated copies that prefix into a
 * fixed buffer and ends it with a zero. Each PrefixCase is one table row run through the same
 * assertion.
 */
#include "common/state/TextCopy.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace Cartivo {
namespace {

struct PrefixCase {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::size_t expected;
};

class Utf8PrefixTest : public ::testing::TestWithParam<PrefixCase> {};

// The malformed rows show that only a lead byte whose sequence would cross the limit moves the cut
// back; bare continuation bytes are cut at the limit itself, so 'a' plus five 0x80 bytes is cut at
// 4.
TEST_P(Utf8PrefixTest, CutsOnlyBetweenCharacters)
{
    const PrefixCase& c = GetParam();
    EXPECT_EQ(utf8PrefixLength(c.text, c.maxBytes), c.expected);
}

// "\xC3\xA9" is é (2 bytes), "\xE2\x82\xAC" is € (3 bytes), "\xF0\x9F\x9B\x92" a cart emoji (4 bytes).
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8PrefixTest,
    ::testing::Values(PrefixCase{"FitsWhole", "abc", 3, 3}, PrefixCase{"ShorterThanLimit", "ab", 5, 2},
                      PrefixCase{"AsciiCut", "abcdef", 4, 4}, PrefixCase{"Empty", "", 0, 0},
                      PrefixCase{"TwoByteWouldSplit", "ab\xC3\xA9", 3, 2},
                      PrefixCase{"TwoByteFitsExactly", "ab\xC3\xA9z", 4, 4},
                      PrefixCase{"ThreeByteSplitAfterLead", "a\xE2\x82\xAC", 2, 1},
                      PrefixCase{"ThreeByteSplitInside", "a\xE2\x82\xAC", 3, 1},
                      PrefixCase{"FourByteSplitInside", "a\xF0\x9F\x9B\x92", 4, 1},
                      PrefixCase{"FourByteFits", "a\xF0\x9F\x9B\x92!", 5, 5},
                      PrefixCase{"WholeTextKeptEvenIfMalformed", "a\x80\x80", 3, 3},
                      PrefixCase{"StrayContinuationsCutAtLimit", "a\x80\x80\x80\x80\x80", 4, 4},
                      PrefixCase{"CutBeforeLeadByte", "ab\xC3\xA9", 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyTextTruncatedTest, TerminatesAndKeepsRoomForTheZero)
{
    std::array<char, 4> buffer;
    buffer.fill('x');
    // A 4-byte buffer holds at most 3 text bytes because one byte is kept for the zero, so
    // 'abcdef' yields 3.
    EXPECT_EQ(copyTextTruncated(buffer.data(), buffer.size(), "abcdef"), 3U);
    EXPECT_STREQ(buffer.data(), "abc");

    buffer.fill('x');
    // The € would take bytes 1 to 3, which only fits if no zero is needed, so only 'a' is copied.
    EXPECT_EQ(copyTextTruncated(buffer.data(), buffer.size(), "a\xE2\x82\xAC"), 1U);
    EXPECT_STREQ(buffer.data(), "a");

    buffer.fill('x');
    EXPECT_EQ(copyTextTruncated(buffer.data(), buffer.size(), ""), 0U);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(CopyTextTruncatedTest, ZeroSizedDestinationIsLeftAlone)
{
    char untouched = 'x';
    // Size 0 leaves no room even for the zero, so nothing is written and 0 is returned.
    EXPECT_EQ(copyTextTruncated(&untouched, 0, "abc"), 0U);
    EXPECT_EQ(untouched, 'x');
}

} // namespace
} // namespace Cartivo
