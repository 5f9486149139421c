// What a terminal can show, how wide a text is on it, and its ASCII form.
#include "platform/terminal/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace Cartivo::Platform {
namespace {

TEST(TerminalText, AbilitiesFollowTermAndTheLocalesCharacterSet)
{
    struct Case {
        const char* term;
        const char* codeset;
        bool screen;
        bool utf8;
    };
    const Case cases[] = {
        {"xterm-256color", "UTF-8", true, true},
        {"linux", "utf8", true, true},
        {"dumb", "UTF-8", false, true},
        {"", "UTF-8", false, true},
        {"unknown", "UTF-8", false, true},
        {"xterm", "ANSI_X3.4-1968", true, false}, // the C locale
        {"screen", "ISO-8859-1", true, false},
    };
    for (const Case& c : cases) {
        const TerminalAbilities abilities = terminalAbilities(c.term, c.codeset);
        EXPECT_EQ(abilities.screen, c.screen) << c.term;
        EXPECT_EQ(abilities.utf8, c.utf8) << c.codeset;
    }
}

TEST(TerminalText, WidthIsCountedInColumns)
{
    struct Case {
        std::string text;
        std::size_t columns;
    };
    const Case cases[] = {
        {"Ward 4", 6},
        {"25 \u00B0C", 5},
        {"\u30AB\u30FC\u30C8", 6},       // kana: two columns each
        {"\u75C5\u68DF 3", 6},            // CJK ideographs
        {"e\u0301", 1},                   // a combining accent takes none
        {"\u2014\u2026", 2},
        {std::string("a\xFF" "b"), 3},    // a byte that is not UTF-8: one column
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayWidth(c.text), c.columns) << c.text;

    const FittedText fitted = fitColumns("\u30AB\u30FC\u30C8", 5);
    EXPECT_EQ(fitted.columns, 4u);
    EXPECT_EQ(fitted.bytes, 6u) << "whole characters only";
}

TEST(TerminalText, AsciiFallbackKeepsTheMeaningOfTheCommonMarks)
{
    EXPECT_EQ(asciiFallback("cartivo-status \u2014 /run/norvpipe"), "cartivo-status - /run/norvpipe");
    EXPECT_EQ(asciiFallback("Connecting\u2026"), "Connecting...");
    EXPECT_EQ(asciiFallback("25 \u00B0C"), "25 deg C");
    EXPECT_EQ(asciiFallback("\u30AB\u30FC\u30C8 3"), "??? 3");
    EXPECT_EQ(asciiFallback("plain"), "plain");
}

} // namespace
} // namespace Cartivo::Platform
