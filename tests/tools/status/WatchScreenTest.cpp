// The full-screen --watch view: what each row says, what an update marks,
// how the frame redraws in place and fits the terminal.
#include "tools/status/WatchScreen.h"

#include "common/state/Providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace Cartivo::Status {
namespace {

using namespace std::chrono_literals;

// A fixed instant 1700000000 s after the clock's epoch; tests add seconds to it for later updates.
const auto When = std::chrono::system_clock::time_point{} + 1700000000s;

// A connected cart: QD32 power module on line power, no drawer controller,
// network off.
void fillCart()
{
    // Overwrites, in the shared providers, every value the expected rows depend on, including ones
    // earlier tests change: DrawerConfig is cleared, and BT and SS are zeroed.
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("Ward 4 cart");
    cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleType).setString("qd32");
    cartConfigurationProvider().parameter(CartConfigurationIndex::DrawerConfig).setString("");
    networkStatusProvider().parameter(NetworkStatusIndex::NetworkEnabled).setBool(false);
    StateProvider& power = powerProvider();
    power.parameter(PowerIndex::CS).setBool(true);
    power.parameter(PowerIndex::TR).setLong(135);
    power.parameter(PowerIndex::CR).setLong(29);
    power.parameter(PowerIndex::PL).setLong(57);
    power.parameter(PowerIndex::BV).setDouble(12.6);
    power.parameter(PowerIndex::IV).setDouble(120.0);
    power.parameter(PowerIndex::CC).setDouble(1.5);
    power.parameter(PowerIndex::BC).setDouble(2.0);
    power.parameter(PowerIndex::ST).setLong(25);
    power.parameter(PowerIndex::BT).setLong(0);
    power.parameter(PowerIndex::PS).setBool(false);
    power.parameter(PowerIndex::BR).setLong(1);
    power.parameter(PowerIndex::SS).setUShort(0);
}

// Pairs each label from screenRows() with the text at the same index in texts(), which relies on
// both being in the same row order.
std::map<std::string, std::string> rowTexts(const WatchScreen& screen)
{
    std::map<std::string, std::string> texts;
    const auto rows = screenRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        texts[std::string(rows[i].label)] = screen.texts()[i];
    return texts;
}

// The same index pairing with marked(), keeping the labels whose flag is set, in row order.
std::vector<std::string> markedLabels(const WatchScreen& screen)
{
    std::vector<std::string> labels;
    const auto rows = screenRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (screen.marked()[i])
            labels.emplace_back(rows[i].label);
    return labels;
}

class WatchScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first update is taken, so Last Event starts from code 31 whatever an
        // earlier test left.
        drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(31);
        // Connected first, then filled, then one Power update at When, which gives the screen its
        // first "Last update" line.
        screen.setConnected(true);
        fillCart();
        screen.providerUpdated(ProviderType::Power, When);
    }

    // Each test gets a new screen, while the providers stay shared across the whole process.
    WatchScreen screen{"cartivo-status"};
};

TEST_F(WatchScreenTest, RowsSayWhatTheNormalViewSaysWithTheirUnits)
{
    const std::map<std::string, std::string> expected{
        {"Cart Name", "Ward 4 cart"},
        {"Time Remaining", "2 hrs, 15 mins"},
        {"Charge Remaining", "29%"},
        {"Load", "57%"},
        {"Battery Voltage", "12.6 VDC"},
        {"Input Voltage", "120.0 VAC"},
        {"Charge Current", "1.5 DCA"},
        {"Battery Current", "N/A"}, // shown only for the VX300 modules
        {"System Temperature", "25 \u00B0C"},
        {"Battery Temperature", "N/A"},
        {"Power Source", "Line"},
        {"Battery", "Good"},
        {"System Status", "Normal"},
        {"Drawer", "Not connected"},
        {"Controller", "Not connected"},
        {"Row 1", "-"},
        {"Row 2", "-"},
        {"Row 3", "-"},
        {"Row 4", "-"},
        {"Row 5", "-"},
        {"Last Event", "drawer closed (31), no time"}, // the fixture's event, no time: not from a unit
        {"Network Status", "Disabled"},
        {"Configuration", "Disabled"},
        {"Power Data", "Disabled"},
        {"PINs", "Disabled"},
        {"Drawer Events", "Disabled"},
        {"Battery Health", "Disabled"},
        {"Wi-Fi Samples", "Disabled"},
        {"Events Waiting", "0"},
        {"Organization", "Not Connected"}, // as the mirror starts
        {"Group", "Not Connected"},
        {"Latest Version", "Not Connected"},
        {"Intervals", "config 0 s, power 0 s, PINs 0 s, Wi-Fi 0 s, USB 0 s"},
        {"Drawer Alarm", "open alarm 0 s, mute off, unlock all off"},
        {"Autolock", "single 0 s, all 0 s, pharmacy 0 s"},
    };
    EXPECT_EQ(rowTexts(screen), expected);

    // At 100x60 each section heading stands alone on a line, and a Last update line names the
    // provider of that update, here Power.
    const auto lines = screen.lines({100, 60});
    for (const char* line : {"Cart", "Power", "Status", "Drawers", "Network", "Connected"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("Last update ") && l.find("(Power)") != std::string::npos; }),
              lines.end());
}

TEST_F(WatchScreenTest, CloudExchangesAndWhatTheCloudSent)
{
    StateProvider& network = networkStatusProvider();
    network.parameter(NetworkStatusIndex::NetworkEnabled).setBool(true);
    network.parameter(NetworkStatusIndex::NetworkStatusConfig).setBool(true);
    network.parameter(NetworkStatusIndex::NetworkStatusConfigTimestamp).setTime(1'700'000'000);
    network.parameter(NetworkStatusIndex::NetworkStatusPower).setBool(false);
    network.parameter(NetworkStatusIndex::NetworkStatusPowerTimestamp).setTime(1'700'000'030);
    network.parameter(NetworkStatusIndex::NetworkStatusPins).setBool(true);
    network.parameter(NetworkStatusIndex::NetworkStatusPinsTimestamp).setTime(0);
    network.parameter(NetworkStatusIndex::NetworkEventsWaiting).setLong(250);
    StateProvider& configuration = configurationProvider();
    configuration.parameter(ConfigurationIndex::Organization).setString("Example General");
    configuration.parameter(ConfigurationIndex::PowerMessageInterval).setLong(30);
    // -1 is shown as 4294967295, the same 32 bits read as unsigned.
    configuration.parameter(ConfigurationIndex::ConfigRequestInterval).setLong(-1); // 4294967295 from the cloud
    configuration.parameter(ConfigurationIndex::AlarmMute).setBool(true);
    // A single NetworkStatus update also refreshes Organization and Intervals, which come from the
    // Configuration provider.
    screen.providerUpdated(ProviderType::NetworkStatus, When + 31s);

    const auto texts = rowTexts(screen);
    EXPECT_EQ(texts.at("Network Status"), "Down");
    EXPECT_TRUE(texts.at("Configuration").starts_with("Good, ")) << texts.at("Configuration");
    EXPECT_TRUE(texts.at("Power Data").starts_with("Down, ")) << texts.at("Power Data");
    // Power Data is a state followed by a date and time to the second, checked by length only.
    EXPECT_EQ(texts.at("Power Data").size(), std::string("Down, 2023-11-14 22:13:50").size());
    // A PINs time of 0 means no exchange yet, so no time is shown.
    EXPECT_EQ(texts.at("PINs"), "Not sent yet");
    EXPECT_EQ(texts.at("Events Waiting"), "250");
    EXPECT_EQ(texts.at("Organization"), "Example General");
    EXPECT_TRUE(texts.at("Intervals").starts_with("config 4294967295 s, power 30 s, ")) << texts.at("Intervals");
    EXPECT_TRUE(texts.at("Drawer Alarm").find("mute on") != std::string::npos);
}

TEST_F(WatchScreenTest, AnUpdateMarksOnlyTheValuesItChanged)
{
    powerProvider().parameter(PowerIndex::BV).setDouble(12.4);
    powerProvider().parameter(PowerIndex::CR).setLong(30);
    screen.providerUpdated(ProviderType::Power, When + 30s);
    // Only the two rows whose text changed are marked, listed in row order rather than in the
    // order they were set.
    EXPECT_EQ(markedLabels(screen), (std::vector<std::string>{"Charge Remaining", "Battery Voltage"}));

    const std::string frame = screen.frame({100, 60});
    // A marked row starts with "* " and shows its value in bold; an unmarked row starts with two
    // spaces; each line ends by clearing to the end of the line.
    EXPECT_NE(frame.find("* Battery Voltage       \x1b[1m12.4 VDC\x1b[0m\x1b[K"), std::string::npos) << frame;
    EXPECT_NE(frame.find("  Input Voltage         120.0 VAC\x1b[K"), std::string::npos) << frame;

    // Marks compare each update with the one before, so sending the same values again clears them
    // all.
    screen.providerUpdated(ProviderType::Power, When + 60s); // the same values again
    EXPECT_TRUE(markedLabels(screen).empty());

    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(40);
    cartConfigurationProvider().parameter(CartConfigurationIndex::DrawerConfig).setString("1,3");
    screen.providerUpdated(ProviderType::DrawerEvent, When + 61s);
    drawerEventProvider().parameter(DrawerEventIndex::EventCode).setLong(41);
    // Only the second event's update counts: after it, the Drawer row reads "Multiple faults" and
    // only it and Last Event are marked.
    screen.providerUpdated(ProviderType::DrawerEvent, When + 62s);
    EXPECT_EQ(rowTexts(screen).at("Drawer"), "Multiple faults");
    EXPECT_EQ(markedLabels(screen), (std::vector<std::string>{"Drawer", "Last Event"}));
}

TEST_F(WatchScreenTest, DrawerRowsShowTheFittedUnitAndTheLastEventWithoutItsPin)
{
    StateProvider& config = cartConfigurationProvider();
    config.parameter(CartConfigurationIndex::DrawerType).setString("QD31");
    config.parameter(CartConfigurationIndex::DrawerConfig).setString("31");
    StateProvider& status = drawerStatus6Provider();
    status.parameter(DrawerStatus6Index::DrawerCountRow1).setLong(3);
    status.parameter(DrawerStatus6Index::DrawerCountRow2).setLong(1);
    // With counts 3 and 1, drawer 4 is alone in row 2; the fault on drawer 2 shows as "(fault)"
    // after its state.
    status.parameter(DrawerStatus6Index::drawer(4)).setBool(true);
    status.parameter(DrawerStatus6Index::drawerFault(2)).setBool(true);
    StateProvider& event = drawerEventProvider();
    event.parameter(DrawerEventIndex::TSTMP).setSeconds(1710510330);
    event.parameter(DrawerEventIndex::EventCode).setLong(30);
    event.parameter(DrawerEventIndex::RowNumber).setLong(2);
    // A drawer number of 0 is shown as it is, "drawer 0".
    event.parameter(DrawerEventIndex::DrawerNum).setLong(0);
    event.parameter(DrawerEventIndex::EventDate).setTime(1710510330);
    event.parameter(DrawerEventIndex::Pin).setString("54321");
    screen.providerUpdated(ProviderType::DrawerStatus6, When + 1s);
    const auto texts = rowTexts(screen);
    EXPECT_EQ(texts.at("Controller"), "QD31, configuration 31");
    EXPECT_EQ(texts.at("Row 1"), "1 closed, 2 closed (fault), 3 closed");
    EXPECT_EQ(texts.at("Row 2"), "4 OPEN");
    EXPECT_EQ(texts.at("Row 3"), "-");
    EXPECT_EQ(texts.at("Last Event"),
              "drawer opened after an accepted PIN (30), row 2, drawer 0, 2024-03-15 13:45:30 UTC");
    EXPECT_EQ(screen.frame({120, 60}).find("54321"), std::string::npos);
    // The PIN, timestamp and drawer type are reset so later tests start without them.
    event.parameter(DrawerEventIndex::Pin).setString("");
    event.parameter(DrawerEventIndex::TSTMP).setSeconds(0);
    config.parameter(CartConfigurationIndex::DrawerType).setString("Not Connected");
}

TEST_F(WatchScreenTest, ALostConnectionKeepsTheCartNameAndMarksWhatFellBack)
{
    // After a lost connection the cart name is kept and left unmarked, the rows that fell back are
    // marked, and the given message becomes the second screen line.
    screen.connectionLost(When + 5s, "Connection lost (Broken pipe); trying again every 10 s");
    const auto texts = rowTexts(screen);
    EXPECT_EQ(texts.at("Cart Name"), "Ward 4 cart");
    EXPECT_EQ(texts.at("System Status"), "Service Not Running");
    EXPECT_EQ(texts.at("Power Source"), "Not Connected");
    EXPECT_EQ(texts.at("Time Remaining"), "0 mins");
    const auto marked = markedLabels(screen);
    EXPECT_EQ(std::count(marked.begin(), marked.end(), "Cart Name"), 0);
    EXPECT_EQ(std::count(marked.begin(), marked.end(), "System Status"), 1);
    const auto lines = screen.lines({100, 60});
    EXPECT_EQ(lines.at(1), "Connection lost (Broken pipe); trying again every 10 s");
}

TEST_F(WatchScreenTest, TheFrameRedrawsInPlaceAndFitsTheTerminal)
{
    const std::string frame = screen.frame({100, 60});
    EXPECT_TRUE(frame.starts_with("\x1b[H")) << "drawn from the top-left corner over the last frame";
    EXPECT_TRUE(frame.ends_with("\x1b[K\x1b[J")) << "the rest of every line and of the screen cleared";
    // The first newline directly follows a carriage return, so the next line starts at the left
    // edge even on a terminal that does not add one.
    EXPECT_EQ(frame.find('\n'), frame.find("\r\n") + 1);

    struct Size {
        int columns;
        int rows;
    };
    // From roomy down to 1x1: never more lines than rows, each line already cut to width, and the
    // Last update line kept whenever there are at least 3 rows and 12 columns.
    for (const Size size : {Size{100, 60}, Size{30, 12}, Size{12, 3}, Size{1, 1}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        const auto lines = screen.lines({size.columns, size.rows});
        EXPECT_LE(lines.size(), static_cast<std::size_t>(size.rows));
        for (const std::string& line : lines)
            EXPECT_EQ(fitToWidth(line, size.columns), line) << "already fits: " << line;
        if (size.rows >= 3 && size.columns >= 12) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.starts_with("Last update"); }))
                << "whether the rest is current stays in sight";
        }
    }

    // 1049h and 1049l enter and leave the alternate screen; 25h shows the cursor again.
    EXPECT_NE(WatchScreen::enterSequence().find("\x1b[?1049h"), std::string_view::npos);
    EXPECT_NE(WatchScreen::leaveSequence().find("\x1b[?1049l"), std::string_view::npos) << "the old screen back";
    EXPECT_NE(WatchScreen::leaveSequence().find("\x1b[?25h"), std::string_view::npos) << "the cursor back";
}

TEST(FitToWidth, CutsByCharactersAndShowsTheCut)
{
    struct Case {
        std::string_view text;
        int columns;
        std::string_view fitted;
    };
    // The ellipsis takes one column: 8 columns keep 7 characters and "…"; 15 fits the 15-character
    // text whole; 1 column holds only "…"; 0 holds nothing.
    const Case cases[] = {
        {"Battery Voltage", 20, "Battery Voltage"},
        {"Battery Voltage", 15, "Battery Voltage"},
        {"Battery Voltage", 8, "Battery\u2026"},
        {"25 \u00B0C and more", 5, "25 \u00B0\u2026"},
        {"abc", 1, "\u2026"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitToWidth(c.text, c.columns), c.fitted) << c.text << " in " << c.columns;
}

TEST_F(WatchScreenTest, WideCharactersCountTwoColumnsAndNothingOverflows)
{
    // Eight kana of two columns each: 16 columns, not 8 characters.
    configurationProvider().parameter(ConfigurationIndex::CartName)
        .setString("\u30AB\u30FC\u30C8\u30AB\u30FC\u30C8\u30AB\u30FC");
    screen.providerUpdated(ProviderType::Configuration, When);
    for (const int columns : {80, 36, 30, 27}) {
        SCOPED_TRACE(columns);
        for (const std::string& line : screen.lines({columns, 60}))
            EXPECT_LE(Platform::displayWidth(line), static_cast<std::size_t>(columns)) << line;
    }
    const auto lines = screen.lines({80, 60});
    const auto name = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find("Cart Name") != std::string::npos; });
    ASSERT_NE(name, lines.end());
    // The label part of the line is ASCII, so its byte offset equals its width; the eight kana
    // then add 16 columns.
    EXPECT_EQ(Platform::displayWidth(*name), name->find("\u30AB") + 16);
}

TEST_F(WatchScreenTest, AsciiScreenHasOnlyAsciiAndAsciiStandIns)
{
    configurationProvider().parameter(ConfigurationIndex::CartName).setString("\u30AB\u30FC\u30C8 3");
    screen.providerUpdated(ProviderType::Configuration, When);
    screen.setAscii(true);
    std::string all;
    for (const std::string& line : screen.lines({40, 60}))
        all += line + "\n";
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << all;
    EXPECT_NE(all.find("25 deg C"), std::string::npos) << all;
    EXPECT_NE(all.find("??? 3"), std::string::npos) << all;
    EXPECT_NE(all.find("..."), std::string::npos) << "cut lines end in three dots: " << all;
}

TEST_F(WatchScreenTest, TheFootShowsBelowTheLastUpdateWhenThereIsRoom)
{
    screen.setFoot({"try: cartivo-sim ctl --socket /r/sim.sock unplug power"});
    const auto tall = screen.lines({100, 60});
    ASSERT_GE(tall.size(), 3u);
    EXPECT_EQ(tall.back(), "try: cartivo-sim ctl --socket /r/sim.sock unplug power");
    // The foot is the last line, with one line between it and Last update; at 12 rows it has no
    // room and Last update ends the screen.
    EXPECT_TRUE(tall[tall.size() - 3].starts_with("Last update"));
    // No room: the screen as without a foot.
    const auto shortScreen = screen.lines({100, 12});
    EXPECT_TRUE(shortScreen.back().starts_with("Last update")) << shortScreen.back();
}

TEST(FitToWidth, CutsByColumnsWithTheGivenEllipsis)
{
    struct Case {
        std::string_view text;
        int columns;
        std::string_view ellipsis;
        std::string_view fitted;
    };
    // Kana take two columns: 5 columns hold two kana and the one-column "…", 4 hold only one since
    // a second would need 5; with "...", 8 columns keep 5 letters, and at 2 the ellipsis itself is
    // cut to "..".
    const Case cases[] = {
        {"\u30AB\u30FC\u30C8", 6, "\u2026", "\u30AB\u30FC\u30C8"},
        {"\u30AB\u30FC\u30C8", 5, "\u2026", "\u30AB\u30FC\u2026"},
        {"\u30AB\u30FC\u30C8", 4, "\u2026", "\u30AB\u2026"}, // the second kana does not fit beside the cut
        {"Battery Voltage", 8, "...", "Batte..."},
        {"Battery", 2, "...", ".."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitToWidth(c.text, c.columns, c.ellipsis), c.fitted) << c.text << " in " << c.columns;
}

} // namespace
} // namespace Cartivo::Status
