/*
 * Turns drawer state into display text and pictures. DrawerFaultList keeps the fault texts that
 * applyEvent receives and summarises them as one line or as a message, and
 * drawerLineForConfiguration chooses between that line and the not-connected text.
 * composeSixDrawer and composeFifteenDrawer read drawer counts and open and fault flags from a
 * status provider. They return an ordered list of picture steps, each a resource id with an x and
 * y offset.
 */
#include "app/DrawerStatus.h"

#include "app/ResourceIds.h"
#include "common/state/Providers.h"

#include <algorithm>
#include <array>

namespace Cartivo::App {

namespace {

struct FaultRow {
    int eventCode;
    std::string_view text;
};

// A code missing from this table gives empty text, and applyEvent treats that as clearing all
// faults. Code 0 has text, so it is kept as a fault.
constexpr std::array FaultTexts{
    FaultRow{0, "Unknown event"},
    FaultRow{40, "Incorrect PIN"},
    FaultRow{41, "Drawer open too long"},
    FaultRow{42, "Drawer opened illegally"},
    FaultRow{144, "Drawer controller fault"},
    FaultRow{145, "Drawer latch fault"},
};

// Six-drawer backgrounds by (first row count, second row count); 0 stands
// for "any other second-row count".
struct BackgroundRow {
    int row1;
    int row2;
    int resource;
};
// Every first-row count of 1 or 3 has a row for each second-row key of 1, 3 or 0, so the lookup in
// composeSixDrawer always succeeds once the first count is checked.
constexpr std::array SixDrawerBackgrounds{
    BackgroundRow{1, 1, Res::SixBank_1_1},     BackgroundRow{1, 3, Res::SixBank_1_3},
    BackgroundRow{1, 0, Res::SixBank_1_None},  BackgroundRow{3, 1, Res::SixBank_3_1},
    BackgroundRow{3, 3, Res::SixBank_3_3},     BackgroundRow{3, 0, Res::SixBank_3_None},
};

bool isOn(const StateProvider& provider, int index)
{
    return provider.parameter(index).value().asInt32() != 0;
}

} // namespace

std::string_view DrawerFaultList::faultText(int eventCode) noexcept
{
    const auto it = std::find_if(FaultTexts.begin(), FaultTexts.end(),
                                 [eventCode](const FaultRow& row) { return row.eventCode == eventCode; });
    return it == FaultTexts.end() ? std::string_view{} : it->text;
}

void DrawerFaultList::applyEvent(int eventCode)
{
    const std::string_view text = faultText(eventCode);
    // Any code without text empties the list. Code 7, for example, returns the line to "Normal".
    if (text.empty()) {
        m_texts.clear();
        return;
    }
    // Once MaxFaults texts are held, the oldest is dropped to make room. Repeated codes are stored
    // again each time.
    if (m_texts.size() >= MaxFaults)
        m_texts.erase(m_texts.begin());
    m_texts.emplace_back(text);
}

std::string DrawerFaultList::lineText() const
{
    if (m_texts.empty())
        return "Normal";
    if (m_texts.size() == 1)
        return m_texts.front();
    // With two or more faults only the link text is shown; messageText lists them all.
    return std::string(DrawerMultipleFaultsLink);
}

std::string DrawerFaultList::messageText() const
{
    std::string text;
    // Each text ends in a full stop and a newline, so two faults give "Incorrect PIN.\nDrawer
    // latch fault.\n".
    for (const std::string& fault : m_texts) {
        text += fault;
        text += ".\n";
    }
    return text;
}

std::string drawerLineForConfiguration(std::string_view drawerConfig, const DrawerFaultList& faults, bool drawerExpected)
{
    // With no drawer configured, the not-connected text shows only when a drawer is expected;
    // otherwise the line is empty.
    if (drawerConfig.empty() || drawerConfig == "Not Connected")
        return drawerExpected ? std::string(DrawerNotConnectedText) : std::string();
    return faults.lineText();
}

bool namesDrawerController(std::string_view drawerType) noexcept
{
    // The same two values that drawerLineForConfiguration treats as having no drawer.
    return !drawerType.empty() && drawerType != "Not Connected";
}

DrawerModel drawerModelOf(std::string_view drawerType) noexcept
{
    if (drawerType == "QD31")
        return DrawerModel::SixDrawer;
    if (drawerType == "QD33")
        return DrawerModel::FifteenDrawer;
    return DrawerModel::None;
}

std::vector<PictureStep> composeSixDrawer(const StateProvider& status)
{
    namespace Ix = DrawerStatus6Index;
    const int counts[Ix::RowCount] = {status.parameter(Ix::drawerCountRow(1)).value().asInt32(),
                                      status.parameter(Ix::drawerCountRow(2)).value().asInt32()};
    // A first row that is neither 1 nor 3 yields no steps at all, not even a background.
    if (counts[0] != 1 && counts[0] != 3)
        return {};
    // Any second-row count other than 1 or 3 selects the background that shows the first row only.
    const int row2Key = (counts[1] == 1 || counts[1] == 3) ? counts[1] : 0;
    const auto background = std::find_if(SixDrawerBackgrounds.begin(), SixDrawerBackgrounds.end(),
                                         [&](const BackgroundRow& row) { return row.row1 == counts[0] && row.row2 == row2Key; });

    std::vector<PictureStep> steps{{background->resource, 0, 0}};
    int firstDrawer = 1; // Drawer1..Drawer6 run through both rows
    for (int row = 0; row < Ix::RowCount; ++row) {
        const int count = counts[row];
        if (count != 1 && count != 3)
            break; // a row the background does not show holds no drawers to draw
        const int openPicture = count == 1 ? Res::SixOpenWide : Res::SixOpenNarrow;
        // Drawer numbers carry on across rows and stop at DrawerCount. Counts 3 and 3 give drawers
        // 1 to 3 in the first row and 4 to 6 in the second.
        for (int k = 0; k < count && firstDrawer + k <= Ix::DrawerCount; ++k) {
            const int n = firstDrawer + k;
            // Row index 1 with k = 2 gives y = 183 + 26 + 8 = 217 and an open picture at x = 80.
            // The fault mark goes at x = 102, or at 82 when the drawer is open.
            const int y = 183 + 26 * row + 4 * k;
            const bool open = isOn(status, Ix::drawer(n));
            if (open)
                steps.push_back({openPicture, 26 + 27 * k, y});
            if (isOn(status, Ix::drawerFault(n)))
                steps.push_back({Res::DrawerFaultMark, 48 + 27 * k - (open ? 20 : 0), y});
        }
        firstDrawer += count;
    }
    return steps;
}

std::vector<PictureStep> composeFifteenDrawer(const StateProvider& status)
{
    namespace Ix = DrawerStatus15Index;
    std::vector<PictureStep> steps{{Res::FifteenBase, 0, 0}};
    // Rows are appended from the highest number down, so row 1, at y = 0, comes last before the
    // frame.
    for (int row = Ix::RowCount; row >= 1; --row) {
        const int y = 34 * (row - 1);
        const int count = status.parameter(Ix::drawerCountRow(row)).value().asInt32();
        // A row with no drawers gets no housing either.
        if (count < 1)
            continue;
        // Row 3, for example, uses drawer parameters 7, 8 and 9.
        const int first = 3 * row - 2; // the row's three drawer parameters
        steps.push_back({Res::FifteenRowHousing, 0, y});
        switch (count) {
        case 1:
            steps.push_back({isOn(status, Ix::drawer(first)) ? Res::FifteenOneOpen : Res::FifteenOneClosed, 0, y});
            break;
        case 2:
            steps.push_back({Res::FifteenTwoClosed, 0, y});
            // A two-drawer row reads only the first and the third of its parameters. The second
            // open picture sits 54 across and 9 down.
            if (isOn(status, Ix::drawer(first)))
                steps.push_back({Res::FifteenTwoOpen, 0, y});
            if (isOn(status, Ix::drawer(first + 2)))
                steps.push_back({Res::FifteenTwoOpen, 54, y + 9});
            break;
        case 3:
            steps.push_back({Res::FifteenThreeClosed, 0, y});
            // Each drawer's open picture is offset 36 across and 6 down from the previous one.
            for (int k = 0; k < 3; ++k)
                if (isOn(status, Ix::drawer(first + k)))
                    steps.push_back({Res::FifteenThreeOpen, 36 * k, y + 6 * k});
            break;
        // Counts above 3 leave only the row housing.
        default:
            break;
        }
    }
    // The frame is appended after every row.
    steps.push_back({Res::FifteenFrame, 0, 0});
    return steps;
}

} // namespace Cartivo::App
