/*
 * Tests the autostart desktop entry. It must live in an autostart folder under the test root and
 * be written or deleted to follow the start-at-logon value. The Exec line must escape reserved
 * characters. Relative paths and paths with newlines must be refused, and a refused write must
 * leave any existing entry untouched.
 */
#include "app/Autostart.h"

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Cartivo::App {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, EntryFollowsStartAtLogon)
{
    // The entry path is checked to start with this root's path, so the test stays inside the
    // temporary root.
    Cartivo::Test::TempRoot root;
    const fs::path entry = autostartEntryPath();
    EXPECT_EQ(entry.parent_path().filename(), "autostart");
    EXPECT_EQ(entry.string().rfind(root.path().string(), 0), 0u) << entry; // under CARTIVO_ROOT

    // A value of 1 writes the entry with the quoted path and the Startup argument; 0 deletes it.
    applyStartAtLogon(1, "/opt/norvane/cartivo/bin/CartivoCartApplication");
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = Cartivo::Test::readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/norvane/cartivo/bin/CartivoCartApplication\" Startup\n"), std::string::npos);

    applyStartAtLogon(0, "/opt/norvane/cartivo/bin/CartivoCartApplication");
    EXPECT_FALSE(fs::exists(entry));
    // Deleting an entry that is already gone still reports success.
    EXPECT_TRUE(deleteAutostartEntry()); // deleting again is fine
}

TEST(Autostart, ExecLineQuotesEveryReservedCharacter)
{
    // In the file text, each of ", $ and ` gets two backslashes in front, a backslash becomes
    // four, % becomes %%, and the space stays inside the quotes.
    const std::string text = autostartEntryText("/home/a b/\"x\"/$HOME/`c`/100%/back\\slash/app");
    EXPECT_NE(text.find("Exec=\"/home/a b/\\\\\"x\\\\\"/\\\\$HOME/\\\\`c\\\\`/100%%/back\\\\\\\\slash/app\" Startup\n"),
              std::string::npos)
        << text;
}

TEST(Autostart, UnusablePathsAreNotWritten)
{
    Cartivo::Test::TempRoot root;
    EXPECT_TRUE(autostartEntryText("relative/app").empty());
    // A newline would start another key line, so the text is empty.
    EXPECT_TRUE(autostartEntryText("/bin/app\nExec=/bin/evil").empty());
    EXPECT_FALSE(writeAutostartEntry("/bin/app\nX-Other=1"));
    EXPECT_FALSE(fs::exists(autostartEntryPath()));

    // A failed write leaves the entry that was there.
    ASSERT_TRUE(writeAutostartEntry("/usr/bin/first"));
    // An empty path is refused like the other unusable paths.
    EXPECT_FALSE(writeAutostartEntry(""));
    EXPECT_NE(Cartivo::Test::readFile(autostartEntryPath()).find("/usr/bin/first"), std::string::npos);
}

} // namespace
} // namespace Cartivo::App
