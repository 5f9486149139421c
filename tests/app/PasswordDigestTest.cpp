// The stored forms of the Options password: the older MD5 text exactly as it
// was computed, and the salted form new passwords get.
#include "app/PasswordDigest.h"

#include <gtest/gtest.h>

namespace Cartivo::App {
namespace {

TEST(PasswordDigestTest, OlderFormIsTheDigestBytesInDecimalUpToTheFirstZeroByte)
{
    struct Case {
        const char* password;
        const char* text;
    };
    const Case cases[] = {
        // d4 1d 8c d9 8f 00 ...: stops before the zero byte.
        {"", "21229140217143"},
        // 0c c1 75 b9 c0 f1 b6 a8 31 c3 99 e2 69 77 26 61: no zero byte, all sixteen.
        {"a", "12193117185192241182168491951532261051193897"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(legacyPasswordDigest(c.password), c.text) << c.password;
}

TEST(PasswordDigestTest, NewFormIsSaltedSlowAndSelfDescribing)
{
    const auto first = passwordDigest("nurse", 1000);
    const auto second = passwordDigest("nurse", 1000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->rfind("pbkdf2-sha256$1000$", 0), 0u) << *first;
    EXPECT_NE(*first, *second) << "each password gets its own salt";
    EXPECT_LE(first->size(), 511u);
}

TEST(PasswordDigestTest, CheckAcceptsTheRightPasswordInEveryFormAndSaysWhenToRewrite)
{
    const std::string current = *passwordDigest("nurse");
    const std::string weak = *passwordDigest("nurse", 1000);
    const std::string legacy = *legacyPasswordDigest("nurse");
    struct Case {
        std::string typed;
        std::string stored;
        PasswordCheck expected;
    };
    const Case cases[] = {
        {"nurse", current, PasswordCheck::Right},
        {"nurses", current, PasswordCheck::Wrong},
        {"nurse", weak, PasswordCheck::RightButOutdated},
        {"Nurse", weak, PasswordCheck::Wrong},
        {"nurse", legacy, PasswordCheck::RightButOutdated},
        {"nurse1", legacy, PasswordCheck::Wrong},
        // Unusable stored texts never let anybody in.
        {"nurse", "pbkdf2-sha256$0$c2FsdHNhbHRzYWx0c2FsdA==$" + std::string(44, 'A'), PasswordCheck::Wrong},
        {"nurse", "pbkdf2-sha256$1000$c2FsdA==$c2hvcnQ=", PasswordCheck::Wrong},
        {"nurse", "pbkdf2-sha256$1000$$", PasswordCheck::Wrong},
        {"nurse", weak + "$extra", PasswordCheck::Wrong},
        {"nurse", "pbkdf2-sha256$99999999999$c2FsdA==$" + std::string(44, 'A'), PasswordCheck::Wrong},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkPassword(c.typed, c.stored), c.expected) << c.typed << " against " << c.stored;
}

} // namespace
} // namespace Cartivo::App
