#include "platform/text/VisibleText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Cartivo::Platform::Text::hasControls;
using Cartivo::Platform::Text::visibleControls;

struct Case {
    std::string in;
    std::string out;
};

TEST(VisibleText, ControlCharactersAreMadeVisibleAndEverythingElseStays)
{
    const Case cases[] = {
        {"Ward 3 Cart", "Ward 3 Cart"},
        {"", ""},
        {"St. Mary\xE2\x80\x99s \xC3\xA9t\xC3\xA9 25 \xC2\xB0" "C", "St. Mary\xE2\x80\x99s \xC3\xA9t\xC3\xA9 25 \xC2\xB0" "C"},
        {"a\tb", "a\tb"},
        {"line\nforged", "line\\nforged"},
        {"back\rover", "back\\rover"},
        // What a hostile cloud sent: clear, colour, retitle, bell.
        {"\x1b[2J\x1b[31mRed\x1b]0;title\a", "\\e[2J\\e[31mRed\\e]0;title\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        // C1 controls in UTF-8 (CSI, OSC) and bytes that are no UTF-8.
        {"\xC2\x9B" "2J\xC2\x9D" "0;t", "\\u009b2J\\u009d0;t"},
        {"raw \x9B csi", "raw \\x9b csi"},
        {"cut \xE2\x80", "cut \\xe2\\x80"},
        {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
        {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visibleControls(c.in), c.out) << c.out;
        // The expected flag is derived from the table, so a new row needs no separate answer for
        // hasControls.
        EXPECT_EQ(hasControls(c.in), c.in != c.out) << c.out;
    }
}

} // namespace
