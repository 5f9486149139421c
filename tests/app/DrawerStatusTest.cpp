/*
 * Checks several parts of the drawer display. These are the fault list that events build up and
 * clear, the status line chosen from the configuration string, and the lookup from controller name
 * to panel model. They also cover the picture steps composed for the six- and fifteen-drawer
 * panels. The status providers are shared singletons, so each composition test zeroes them with
 * clear and sets only the counts and flags it needs. A picture step is a resource number and an x,
 * y offset, drawn in list order.
 */
#include "app/DrawerStatus.h"
#include "app/ResourceIds.h"

#include "common/state/Providers.h"

#include <gtest/gtest.h>

namespace Cartivo::App {
namespace {

// Every count 0 and every drawer closed and without fault.
void clear(StateProvider& provider)
{
    // Only Bool and Long parameters are reset; parameters of any other kind keep their values.
    for (int i = 0; i < provider.parameterCount(); ++i) {
        Parameter& p = provider.parameter(i);
        if (p.kind() == ValueKind::Bool)
            p.setBool(false);
        else if (p.kind() == ValueKind::Long)
            p.setLong(0);
    }
}

TEST(DrawerFaults, FaultsAccumulateUntilAnotherEventClearsThem)
{
    DrawerFaultList faults;
    // With no faults the line reads Normal, and one fault shows as plain text. Two or more turn
    // the line into a link whose message lists each fault text with a period and a newline.
    EXPECT_EQ(faults.lineText(), "Normal");

    faults.applyEvent(40);
    EXPECT_EQ(faults.lineText(), "Incorrect PIN");
    EXPECT_FALSE(faults.isLink());

    faults.applyEvent(41);
    EXPECT_EQ(faults.lineText(), "<a>Multiple faults</a>");
    EXPECT_TRUE(faults.isLink());
    EXPECT_EQ(faults.messageText(), "Incorrect PIN.\nDrawer open too long.\n");

    // Event 31 empties the list instead of adding to it, so the line returns to Normal.
    faults.applyEvent(31);
    EXPECT_EQ(faults.lineText(), "Normal");
    EXPECT_TRUE(faults.texts().empty());
}

TEST(DrawerFaults, EveryFaultCodeHasItsText)
{
    // Code 0 still yields a text, Unknown event, while faultText(30) is empty.
    const std::pair<int, const char*> codes[] = {{0, "Unknown event"},        {40, "Incorrect PIN"},
                                                 {41, "Drawer open too long"}, {42, "Drawer opened illegally"},
                                                 {144, "Drawer controller fault"}, {145, "Drawer latch fault"}};
    for (const auto& [code, text] : codes) {
        DrawerFaultList faults;
        faults.applyEvent(code);
        EXPECT_EQ(faults.lineText(), text) << code;
    }
    EXPECT_TRUE(DrawerFaultList::faultText(30).empty());
}

TEST(DrawerFaults, ListIsBounded)
{
    DrawerFaultList faults;
    // Runs ten events past the cap, alternating codes 42 and 40, so the list must drop entries to
    // hold exactly MaxFaults.
    for (std::size_t i = 0; i < DrawerFaultList::MaxFaults + 10; ++i)
        faults.applyEvent(i % 2 ? 40 : 42);
    EXPECT_EQ(faults.texts().size(), DrawerFaultList::MaxFaults);
    EXPECT_EQ(faults.texts().back(), "Incorrect PIN"); // the newest is kept
}

TEST(DrawerLine, WithoutAConfigurationReadsNotConnectedOnlyWhereDrawersAreExpected)
{
    DrawerFaultList faults;
    faults.applyEvent(42);
    struct Case {
        const char* config;
        bool expected;
        const char* line;
    };
    // An empty or Not Connected configuration reads Not connected only when the cart expects
    // drawers, and is empty otherwise. A real layout such as 3,3 shows the fault line either way,
    // here the fault from event 42.
    const Case cases[] = {
        {"", true, "Not connected"},
        {"Not Connected", true, "Not connected"},
        {"", false, ""},              // a cart without drawers: nothing to report
        {"Not Connected", false, ""},
        {"3,3", true, "Drawer opened illegally"},
        {"3,3", false, "Drawer opened illegally"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drawerLineForConfiguration(c.config, faults, c.expected), c.line) << c.config << ' ' << c.expected;
    EXPECT_TRUE(namesDrawerController("QD31"));
    EXPECT_FALSE(namesDrawerController("Not Connected"));
    EXPECT_FALSE(namesDrawerController(""));
}

TEST(DrawerModel, OnlyTheTwoDrawerModelsHaveAPanel)
{
    // The match is exact and case-sensitive, so the lower-case spelling has no panel.
    EXPECT_EQ(drawerModelOf("QD31"), DrawerModel::SixDrawer);
    EXPECT_EQ(drawerModelOf("QD33"), DrawerModel::FifteenDrawer);
    EXPECT_EQ(drawerModelOf("qd31"), DrawerModel::None);
    EXPECT_EQ(drawerModelOf("Not Connected"), DrawerModel::None);
}

class SixDrawerTest : public ::testing::Test {
protected:
    void SetUp() override { clear(status); }
    void counts(int first, int second)
    {
        status.parameter(DrawerStatus6Index::drawerCountRow(1)).setLong(first);
        status.parameter(DrawerStatus6Index::drawerCountRow(2)).setLong(second);
    }
    StateProvider& status = drawerStatus6Provider();
};

TEST_F(SixDrawerTest, BackgroundByRowCounts)
{
    // Each supported pair of row counts picks one background at the origin, and pairs may share
    // one (1,0 and 1,2). A pair without a picture, such as 2,3, yields no steps at all.
    const struct {
        int first, second, picture;
    } cases[] = {{1, 1, 287}, {1, 3, 289}, {1, 0, 286}, {1, 2, 286}, {3, 1, 290}, {3, 3, 288}, {3, 5, 284}};
    for (const auto& c : cases) {
        counts(c.first, c.second);
        const auto steps = composeSixDrawer(status);
        ASSERT_EQ(steps.size(), 1u) << c.first << "," << c.second;
        EXPECT_EQ(steps.front(), (PictureStep{c.picture, 0, 0}));
    }
    counts(2, 3);
    EXPECT_TRUE(composeSixDrawer(status).empty());
}

TEST_F(SixDrawerTest, OpenAndFaultedDrawersArePlacedByRowAndPosition)
{
    counts(3, 3);
    // Drawers are numbered from 1 across the rows according to the row counts, and k is the place
    // within a row from 0. Steps come as the background, then for each drawer its open picture
    // before its fault mark, so drawer 4's mark lies on top.
    status.parameter(DrawerStatus6Index::drawer(2)).setBool(true);      // row 1, k = 1: open
    status.parameter(DrawerStatus6Index::drawerFault(3)).setBool(true); // row 1, k = 2: faulted
    status.parameter(DrawerStatus6Index::drawer(4)).setBool(true);      // row 2, k = 0: open and faulted
    status.parameter(DrawerStatus6Index::drawerFault(4)).setBool(true);
    const std::vector<PictureStep> expected{
        {Res::SixBank_3_3, 0, 0},
        {Res::SixOpenNarrow, 53, 187},
        {Res::DrawerFaultMark, 102, 191},
        {Res::SixOpenNarrow, 26, 209},
        {Res::DrawerFaultMark, 28, 209},
    };
    EXPECT_EQ(composeSixDrawer(status), expected);
}

TEST_F(SixDrawerTest, OneDrawerRowUsesTheWideOpenPicture)
{
    counts(1, 3);
    // With row 1 holding one drawer, row 2 runs from drawer 2 to 4. A one-drawer row takes the
    // wide open picture and the others take the narrow one.
    status.parameter(DrawerStatus6Index::drawer(1)).setBool(true); // the single drawer of row 1
    status.parameter(DrawerStatus6Index::drawer(4)).setBool(true); // row 2, k = 2
    const std::vector<PictureStep> expected{
        {Res::SixBank_1_3, 0, 0},
        {Res::SixOpenWide, 26, 183},
        {Res::SixOpenNarrow, 80, 217},
    };
    EXPECT_EQ(composeSixDrawer(status), expected);
}

TEST(FifteenDrawer, RowsAreComposedFromTheBottomUp)
{
    StateProvider& status = drawerStatus15Provider();
    clear(status);
    namespace I = DrawerStatus15Index;
    // Between the base and the frame, rows are drawn from row 5 up to row 1 (y 136 down to 0).
    // Each row is its housing, then its closed picture, then its open drawers. Row 4, with no
    // drawers, adds nothing.
    status.parameter(I::drawerCountRow(1)).setLong(3);
    status.parameter(I::drawerCountRow(2)).setLong(2);
    status.parameter(I::drawerCountRow(3)).setLong(1);
    status.parameter(I::drawerCountRow(4)).setLong(0);
    status.parameter(I::drawerCountRow(5)).setLong(1);
    status.parameter(I::drawer(2)).setBool(true);  // row 1, second of three
    status.parameter(I::drawer(3)).setBool(true);  // row 1, third of three
    status.parameter(I::drawer(4)).setBool(true);  // row 2, first of two
    // Each row owns three drawer parameters whatever its count: row 2 is drawers 4 to 6, and both
    // its first and third parameters give an open picture.
    status.parameter(I::drawer(6)).setBool(true);  // row 2, its third parameter
    // In a one-drawer row the open picture takes the place of the closed one instead of lying over
    // it.
    status.parameter(I::drawer(13)).setBool(true); // row 5, its one drawer
    status.parameter(I::drawerRowFault(1)).setLong(1); // row faults are not drawn

    const std::vector<PictureStep> expected{
        {Res::FifteenBase, 0, 0},
        {Res::FifteenRowHousing, 0, 136}, {Res::FifteenOneOpen, 0, 136},
        {Res::FifteenRowHousing, 0, 68},  {Res::FifteenOneClosed, 0, 68},
        {Res::FifteenRowHousing, 0, 34},  {Res::FifteenTwoClosed, 0, 34},
        {Res::FifteenTwoOpen, 0, 34},     {Res::FifteenTwoOpen, 54, 43},
        {Res::FifteenRowHousing, 0, 0},   {Res::FifteenThreeClosed, 0, 0},
        {Res::FifteenThreeOpen, 36, 6},   {Res::FifteenThreeOpen, 72, 12},
        {Res::FifteenFrame, 0, 0},
    };
    EXPECT_EQ(composeFifteenDrawer(status), expected);
}

TEST(Pictures, EveryComposedPictureExists)
{
    // Covers every resource number the compositions use, 283 to 300 inclusive.
    for (int number = 283; number <= 300; ++number)
        EXPECT_NE(findResource(number), nullptr) << number;
}

} // namespace
} // namespace Cartivo::App
