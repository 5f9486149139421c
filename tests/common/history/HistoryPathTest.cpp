// Which history paths the service acts on: inside the approved folder,
// canonical, no link on the way, no existing file replaced.

#include "HistoryTestSupport.h"

#include "common/history/HistoryPath.h"
#include "platform/paths/Paths.h"
#include "support/ProgramLog.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace Cartivo::Test {
namespace {

namespace fs = std::filesystem;
using History::ExistingFile;

// One row of the verdict table: the path to check, the ExistingFile rule passed to the check, the
// expected verdict, and a piece of text the refusal reason must contain (ignored when the row
// expects acceptance).
struct PathCase {
    const char* name;
    // pathOf reads this: a leading '!' means the rest is used exactly as written, and a leading
    // '/' puts the path under the history folder's parent, beside the folder rather than inside
    // it.
    const char* relative; // below the approved folder unless it starts with '/' or '!'
    ExistingFile rule;
    bool accepted;
    const char* reason; // part of the refusal text
};

class PathCheckCase : public HistoryTest, public ::testing::WithParamInterface<PathCase> {
protected:
    void SetUp() override
    {
        // Base setup runs first because it wipes the data folder and recreates the empty history
        // folder that the entries below are written into.
        HistoryTest::SetUp();
        const auto dir = historyDir();
        // Builds every entry the table needs: a regular file, a nested file, a folder whose name
        // ends in ".csv", a link to a file, a link to a folder, and a sibling "historyX" whose
        // name begins with the folder's own name.
        writeFile(dir / "history.csv", "x\r\n");
        writeFile(dir / "sub/other.csv", "y\r\n");
        fs::create_directories(dir / "folder.csv");
        fs::create_symlink(dir / "history.csv", dir / "link.csv");
        fs::create_symlink(dir / "sub", dir / "linkdir");
        // The sibling lets SiblingWithSamePrefix tell a comparison by path components from a plain
        // string-prefix test.
        fs::create_directories(dir.parent_path() / "historyX");
    }

    // Traces: "sub/other.csv" becomes <history>/sub/other.csv, "/history" becomes <parent>/history
    // (the folder itself), and "!var/lib/x" becomes the relative "var/lib/x".
    std::string pathOf(const char* relative) const
    {
        const std::string text = relative;
        if (text.starts_with("!"))
            return text.substr(1); // as written
        if (text.starts_with("/"))
            return historyDir().parent_path().string() + text;
        // Joined as text so that doubled slashes, trailing slashes and "." or ".." segments reach
        // the check exactly as the row wrote them.
        return historyDir().string() + "/" + text;
    }
};

TEST_P(PathCheckCase, Verdict)
{
    const auto& c = GetParam();
    const auto check =
        History::checkHistoryPath(pathOf(c.relative), historyDir().string(), Platform::Fs::fileSystem(), c.rule);
    // The reason is streamed so that a wrong verdict shows why the check decided as it did.
    EXPECT_EQ(check.accepted, c.accepted) << check.reason;
    if (!c.accepted) {
        // A substring match, so each row pins only the telling part of the refusal text.
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    }
}

constexpr auto Allowed = ExistingFile::Allowed;
constexpr auto Refused = ExistingFile::Refused;

// The name generator turns each row's name into the test name, for example
// History/PathCheckCase.Verdict/DotDot.
INSTANTIATE_TEST_SUITE_P(
    History, PathCheckCase,
    ::testing::Values(
        PathCase{"ExistingHistory", "history.csv", Allowed, true, ""},
        PathCase{"NewFile", "new.csv", Allowed, true, ""},
        PathCase{"NewFileInMissingFolders", "a/b/c/new.csv", Refused, true, ""},
        PathCase{"ExistingFileAsMoveTarget", "sub/other.csv", Refused, false, "already exists"},
        PathCase{"Relative", "!var/lib/cartivo/history/x.csv", Allowed, false, "not an absolute canonical path"},
        PathCase{"DotDot", "sub/../history.csv", Allowed, false, "not an absolute canonical path"},
        PathCase{"Dot", "./history.csv", Allowed, false, "not an absolute canonical path"},
        PathCase{"DoubleSlash", "sub//other.csv", Allowed, false, "not an absolute canonical path"},
        PathCase{"TrailingSlash", "sub/", Allowed, false, "not an absolute canonical path"},
        PathCase{"Outside", "/elsewhere.csv", Allowed, false, "outside the approved history folder"},
        PathCase{"SiblingWithSamePrefix", "/historyX/file.csv", Allowed, false, "outside the approved"},
        PathCase{"TheFolderItself", "/history", Allowed, false, "outside the approved"},
        PathCase{"AbsoluteElsewhere", "!/etc/passwd", Allowed, false, "outside the approved"},
        PathCase{"LinkToTheHistory", "link.csv", Allowed, false, "symbolic link"},
        PathCase{"LinkedFolderOnTheWay", "linkdir/other.csv", Allowed, false, "symbolic link"},
        PathCase{"FolderAtTheEnd", "folder.csv", Allowed, false, "not a regular file"},
        PathCase{"FileOnTheWay", "history.csv/x.csv", Allowed, false, "not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// The default approved folder is the history folder; a usable policy value replaces it, and an
// unusable one falls back to the default.
TEST_F(HistoryTest, ApprovedFolderComesFromThePolicyValueWhenUsable)
{
    EXPECT_EQ(History::approvedHistoryFolder(), historyDir().string());

    TempFolder other;
    approveFolder(other.path().string());
    EXPECT_EQ(History::approvedHistoryFolder(), other.path().string());

    // The capture must exist before the bad value is read so that the refusal line can be found in
    // its text.
    LogCapture log;
    approveFolder("relative/folder");
    EXPECT_EQ(History::approvedHistoryFolder(), historyDir().string());
    EXPECT_NE(log.text().find("is not an absolute canonical path"), std::string::npos);

    // This path is absolute but holds "..", so it is not canonical and the default comes back as
    // well.
    approveFolder(other.path().string() + "/../x");
    EXPECT_EQ(History::approvedHistoryFolder(), historyDir().string());
}

// The check accepts a path whose folder "sub" does not exist yet; the walk that opens the location
// must then still refuse a link put there afterwards.
TEST_F(HistoryTest, LocationWalkRefusesALinkSwappedInAfterTheCheck)
{
    auto& real = Platform::Fs::fileSystem();
    const auto dir = historyDir();
    const auto check = History::checkHistoryPath((dir / "sub/h.csv").string(), dir.string(), real,
                                                 ExistingFile::Allowed);
    ASSERT_TRUE(check.accepted) << check.reason;
    // After the check a link takes the folder's place.
    TempFolder elsewhere;
    fs::create_symlink(elsewhere.path(), dir / "sub");
    EXPECT_THROW(History::openHistoryLocation(check, real, true), std::system_error);
    // Nothing may be created through the swapped-in link.
    EXPECT_FALSE(fs::exists(elsewhere / "h.csv"));
}

TEST_F(HistoryTest, LocationCreatesTheMissingFolderChain)
{
    auto& real = Platform::Fs::fileSystem();
    // Removing the history folder itself makes the whole chain from the approved folder down
    // missing.
    fs::remove_all(historyDir());
    const auto path = historyDir() / "a/b/h.csv";
    const auto check = History::checkHistoryPath(path.string(), historyDir().string(), real, ExistingFile::Refused);
    ASSERT_TRUE(check.accepted) << check.reason;
    EXPECT_THROW(History::openHistoryLocation(check, real, false), std::system_error); // only the folder itself
    // With folder creation on, the chain a/b is made and the location keeps only the last
    // component as its name.
    const auto location = History::openHistoryLocation(check, real, true);
    EXPECT_EQ(location.name, "h.csv");
    EXPECT_TRUE(fs::is_directory(historyDir() / "a/b"));
}

} // namespace
} // namespace Cartivo::Test
