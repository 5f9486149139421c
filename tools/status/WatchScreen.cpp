/*
 * Builds the full-screen watch view of cartivo-status from the shared state mirror. Rows is a
 * fixed table of section, label and a function that reads the mirror's providers and returns the
 * row's text. evaluate runs every function, stores the texts and marks those that changed since
 * the previous evaluation. The constructor, setConnected, providerUpdated and connectionLost
 * update the connection line and the last-update stamp, then re-evaluate. layout, lines and frame
 * then turn the stored texts into terminal lines cut to the terminal's rows and columns.
 */
#include "tools/status/WatchScreen.h"

#include "app/DisplayFormat.h"
#include "app/StateMirror.h"
#include "app/ViewRules.h"
#include "common/state/Providers.h"
#include "platform/text/VisibleText.h"
#include "tools/status/DrawerSummary.h"
#include "tools/status/StatusFormat.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace Cartivo::Status {

namespace {

constexpr std::string_view Ellipsis = "\u2026";
constexpr std::string_view AsciiEllipsis = "...";
// Label column width, including the gap before the value; labels are cut to one column less so at
// least one space always remains.
constexpr std::size_t LabelWidth = 22;
constexpr std::string_view MarkedPrefix = "* ";
constexpr std::string_view PlainPrefix = "  ";
constexpr std::string_view Bold = "\x1b[1m";
constexpr std::string_view Normal = "\x1b[0m";

// Gathers the settings formatDisplayValue needs, from the context and from the current Power and
// CartConfiguration providers.
App::DisplayContext displayContext(const ScreenContext& context)
{
    App::DisplayContext display;
    display.serviceOpen = context.serviceOpen;
    display.cs = powerProvider().parameter(PowerIndex::CS).value().asInt32();
    display.fahrenheit = context.fahrenheit;
    display.powerModuleType =
        cartConfigurationProvider().parameter(CartConfigurationIndex::PowerModuleType).value().text();
    return display;
}

std::string powerText(const ScreenContext& context, int index)
{
    return App::formatDisplayValue(powerProvider(), index, displayContext(context), App::DisplayForm::Long);
}

// A Power reading followed by its unit, as the normal view puts its unit
// label beside the value; a value that is not available gets no unit.
template <int Index>
std::string reading(const ScreenContext& context, std::string_view unit)
{
    std::string text = powerText(context, Index);
    // A value shown as "N/A", or a row with no unit, keeps the bare text, so no unit follows a
    // missing reading.
    if (text == "N/A" || unit.empty())
        return text;
    return text + ' ' + std::string(unit);
}

template <int Index>
std::string plain(const ScreenContext& context)
{
    return powerText(context, Index);
}

template <int Index>
std::string percent(const ScreenContext& context)
{
    // The bar graphs' text: the whole percentage.
    return powerText(context, Index) + "%";
}

std::string temperatureUnit(const ScreenContext& context)
{
    // The view's unit label is the degree sign, a space and the letter; on
    // one line "25 °C" reads better.
    return context.fahrenheit ? "\u00B0F" : "\u00B0C";
}

std::string drawerLine(const ScreenContext& context)
{
    // Used when the context carries no fault list, so drawerLineForConfiguration always receives
    // one.
    static const App::DrawerFaultList none;
    std::string line = App::drawerLineForConfiguration(
        cartConfigurationProvider().parameter(CartConfigurationIndex::DrawerConfig).value().text(),
        context.drawerFaults ? *context.drawerFaults : none);
    // The view's link shows its inner text.
    if (line == App::DrawerMultipleFaultsLink)
        return "Multiple faults";
    return line;
}

// "2026-12-13 14:02:09" in local time; seconds since 1970.
std::string localTime(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    // strftime returns the number of bytes written, 0 on failure, so a failure gives an empty
    // string rather than reading the buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// One cloud exchange: Good or Down with the time of the last attempt,
// "Not sent yet" before the first, "Disabled" with the network off.
template <int Flag, int Stamp>
std::string exchange(const ScreenContext&)
{
    const StateProvider& status = networkStatusProvider();
    // Order matters: Disabled wins over any stamp, and a stamp at or below 0 means no attempt yet;
    // only then is Good or Down judged from the flag.
    if (status.parameter(NetworkStatusIndex::NetworkEnabled).value().asInt32() == 0)
        return "Disabled";
    const std::int64_t when = status.parameter(Stamp).value().asTime();
    if (when <= 0)
        return "Not sent yet";
    return std::string(status.parameter(Flag).value().asInt32() != 0 ? "Good" : "Down") + ", " + localTime(when);
}

// A text the cloud sent; "Not set" while it sent none.
template <int Index>
std::string cloudText(const ScreenContext&)
{
    const std::string_view text = configurationProvider().parameter(Index).value().text();
    return text.empty() ? std::string("Not set") : std::string(text);
}

// Example: a stored -1 prints as "4294967295 s", not "-1 s".
std::string cloudSeconds(int index)
{
    // The cloud's values are unsigned seconds kept bit for bit.
    return std::to_string(static_cast<std::uint32_t>(configurationProvider().parameter(index).value().asInt32())) +
           " s";
}

std::string onOff(int index)
{
    // Any non-zero setting reads "on".
    return configurationProvider().parameter(index).value().asInt32() != 0 ? "on" : "off";
}

std::string cloudIntervals(const ScreenContext&)
{
    namespace I = ConfigurationIndex;
    return "config " + cloudSeconds(I::ConfigRequestInterval) + ", power " + cloudSeconds(I::PowerMessageInterval) +
           ", PINs " + cloudSeconds(I::PinRequestInterval) + ", Wi-Fi " + cloudSeconds(I::WifiScanInterval) +
           ", USB " + cloudSeconds(I::UsbPowerModulePollInterval);
}

std::string cloudDrawerAlarm(const ScreenContext&)
{
    namespace I = ConfigurationIndex;
    return "open alarm " + cloudSeconds(I::DrawerOpenAlarmTimeout) + ", mute " + onOff(I::AlarmMute) +
           ", unlock all " + onOff(I::UnlockAllDrawers);
}

std::string cloudAutolock(const ScreenContext&)
{
    namespace I = ConfigurationIndex;
    return "single " + cloudSeconds(I::AutolockPeriodSingle) + ", all " + cloudSeconds(I::AutolockPeriodAll) +
           ", pharmacy " + cloudSeconds(I::AutolockPeriodPharmacy);
}

template <int Row>
std::string drawerRow(const ScreenContext&)
{
    return drawerRowText(cartConfigurationProvider(), drawerStatus6Provider(), drawerStatus15Provider(), Row);
}

namespace N = NetworkStatusIndex;

// Display order of the watch screen; rows of one section must stay next to each other, because
// layout prints a section heading each time the section differs from the row before.
constexpr std::array Rows{
    ScreenRow{"Cart", "Cart Name",
              [](const ScreenContext& c) {
                  return App::formatDisplayValue(configurationProvider(), ConfigurationIndex::CartName,
                                                 displayContext(c), App::DisplayForm::Long);
              }},
    ScreenRow{"Power", "Time Remaining", plain<PowerIndex::TR>},
    ScreenRow{"Power", "Charge Remaining", percent<PowerIndex::CR>},
    ScreenRow{"Power", "Load", percent<PowerIndex::PL>},
    ScreenRow{"Power", "Battery Voltage", [](const ScreenContext& c) { return reading<PowerIndex::BV>(c, "VDC"); }},
    ScreenRow{"Power", "Input Voltage", [](const ScreenContext& c) { return reading<PowerIndex::IV>(c, "VAC"); }},
    ScreenRow{"Power", "Charge Current", [](const ScreenContext& c) { return reading<PowerIndex::CC>(c, "DCA"); }},
    ScreenRow{"Power", "Battery Current", [](const ScreenContext& c) { return reading<PowerIndex::BC>(c, "DCA"); }},
    ScreenRow{"Power", "System Temperature",
              [](const ScreenContext& c) { return reading<PowerIndex::ST>(c, temperatureUnit(c)); }},
    ScreenRow{"Power", "Battery Temperature",
              [](const ScreenContext& c) { return reading<PowerIndex::BT>(c, temperatureUnit(c)); }},
    ScreenRow{"Status", "Power Source", plain<PowerIndex::PS>},
    ScreenRow{"Status", "Battery", plain<PowerIndex::BR>},
    ScreenRow{"Status", "System Status", plain<PowerIndex::SS>},
    ScreenRow{"Drawers", "Drawer", drawerLine},
    ScreenRow{"Drawers", "Controller",
              [](const ScreenContext&) { return drawerControllerText(cartConfigurationProvider()); }},
    ScreenRow{"Drawers", "Row 1", drawerRow<1>},
    ScreenRow{"Drawers", "Row 2", drawerRow<2>},
    ScreenRow{"Drawers", "Row 3", drawerRow<3>},
    ScreenRow{"Drawers", "Row 4", drawerRow<4>},
    ScreenRow{"Drawers", "Row 5", drawerRow<5>},
    ScreenRow{"Drawers", "Last Event",
              [](const ScreenContext&) { return lastDrawerEventText(drawerEventProvider()); }},
    ScreenRow{"Network", "Network Status",
              [](const ScreenContext&) { return std::string(App::networkLineText(networkStatusProvider())); }},
    ScreenRow{"Network", "Configuration", exchange<N::NetworkStatusConfig, N::NetworkStatusConfigTimestamp>},
    ScreenRow{"Network", "Power Data", exchange<N::NetworkStatusPower, N::NetworkStatusPowerTimestamp>},
    ScreenRow{"Network", "PINs", exchange<N::NetworkStatusPins, N::NetworkStatusPinsTimestamp>},
    ScreenRow{"Network", "Drawer Events", exchange<N::NetworkStatusDrawerEvent, N::NetworkStatusDrawerEventTimestamp>},
    ScreenRow{"Network", "Battery Health",
              exchange<N::NetworkStatusBatteryHealth, N::NetworkStatusBatteryHealthTimestamp>},
    ScreenRow{"Network", "Wi-Fi Samples", exchange<N::NetworkStatusWifiSamples, N::NetworkStatusWifiSamplesTimestamp>},
    // Drawer events and battery health results kept until the cloud takes them.
    ScreenRow{"Network", "Events Waiting",
              [](const ScreenContext&) {
                  return std::to_string(networkStatusProvider().parameter(N::NetworkEventsWaiting).value().asInt32());
              }},
    ScreenRow{"Cloud Settings", "Organization", cloudText<ConfigurationIndex::Organization>},
    ScreenRow{"Cloud Settings", "Group", cloudText<ConfigurationIndex::Group>},
    ScreenRow{"Cloud Settings", "Latest Version", cloudText<ConfigurationIndex::LatestCartivoVersion>},
    ScreenRow{"Cloud Settings", "Intervals", cloudIntervals},
    ScreenRow{"Cloud Settings", "Drawer Alarm", cloudDrawerAlarm},
    ScreenRow{"Cloud Settings", "Autolock", cloudAutolock},
};

// Terminal columns of a UTF-8 text (a CJK character takes two).
std::size_t visibleLength(std::string_view text)
{
    return Platform::displayWidth(text);
}

std::string padded(std::string_view text, std::size_t width)
{
    // Pads by terminal columns, not bytes, so labels with wide or multi-byte characters still line
    // up; text already wide enough is returned unchanged.
    std::string out(text);
    const std::size_t length = visibleLength(text);
    if (length < width)
        out.append(width - length, ' ');
    return out;
}

} // namespace

std::span<const ScreenRow> screenRows()
{
    return Rows;
}

std::string fitToWidth(std::string_view text, int columns, std::string_view ellipsis)
{
    // A width of zero or less gives nothing, not even an ellipsis.
    if (columns <= 0)
        return {};
    const auto limit = static_cast<std::size_t>(columns);
    if (visibleLength(text) <= limit)
        return std::string(text);
    // Whole characters up to the columns left beside the ellipsis (a wide
    // character that does not fit leaves its column empty).
    const Platform::FittedText mark = Platform::fitColumns(ellipsis, limit);
    // Example: a 10-column limit, a 15-column text and the one-column "…" keep 9 columns of text,
    // while "..." keeps 7; an ellipsis wider than the limit is cut itself and no text is kept.
    const Platform::FittedText kept = Platform::fitColumns(text, limit - mark.columns);
    return std::string(text.substr(0, kept.bytes)) + std::string(ellipsis.substr(0, mark.bytes));
}

WatchScreen::WatchScreen(std::string title, bool fahrenheit) : m_title(std::move(title)), m_fahrenheit(fahrenheit)
{
    // Nothing has arrived yet: every value reads "not connected".
    App::resetMirrorToNotConnected(App::CartNameOnReset::Reset);
    m_connection = "Connecting\u2026";
    // Evaluating here sizes m_texts and m_marked to Rows before layout first indexes them.
    evaluate(false);
}

void WatchScreen::setConnected(bool connected, std::string reason)
{
    m_connected = connected;
    // When disconnected, the caller's reason becomes the connection line.
    m_connection = connected ? "Connected" : std::move(reason);
    evaluate(false);
}

void WatchScreen::providerUpdated(ProviderType type, std::chrono::system_clock::time_point when)
{
    // The fault list takes the event code before evaluate runs, so the Drawer row already reflects
    // this event; the mirror must hold the new event by this call.
    if (type == ProviderType::DrawerEvent)
        m_faults.applyEvent(drawerEventProvider().parameter(DrawerEventIndex::EventCode).value().asInt32());
    m_connected = true;
    m_connection = "Connected";
    m_lastUpdate = when;
    m_lastProvider = std::string(providerName(type));
    // With mark set, rows whose text differs from the previous evaluation get "*" and a bold
    // value.
    evaluate(true);
}

void WatchScreen::connectionLost(std::chrono::system_clock::time_point when, std::string reason)
{
    // The mirror is reset before evaluating, so rows show their not-connected values and the
    // changes are marked.
    App::resetMirrorToNotConnected();
    m_connected = false;
    m_connection = std::move(reason);
    m_lastUpdate = when;
    m_lastProvider = "connection lost";
    evaluate(true);
}

void WatchScreen::evaluate(bool mark)
{
    ScreenContext context;
    context.serviceOpen = m_connected;
    context.fahrenheit = m_fahrenheit;
    context.drawerFaults = &m_faults;
    std::vector<std::string> texts;
    texts.reserve(Rows.size());
    for (const ScreenRow& row : Rows)
        texts.push_back(Platform::Text::visibleControls(row.text(context))); // texts from outside
    std::vector<bool> marked(texts.size(), false);
    // No marks on the first evaluation or when the row count differs, since texts are compared by
    // index.
    if (mark && m_texts.size() == texts.size()) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            marked[i] = texts[i] != m_texts[i];
    }
    m_texts = std::move(texts);
    m_marked = std::move(marked);
}

std::vector<WatchScreen::Line> WatchScreen::layout(Platform::TerminalSize size) const
{
    std::vector<Line> out;
    out.push_back({m_title});
    out.push_back({m_connection});
    std::string_view section;
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        if (Rows[i].section != section) {
            section = Rows[i].section;
            out.push_back({std::string(section)});
        }
        // Example: a marked "Load" row gets a 24-byte head, "* Load" plus 18 spaces; a 22-column
        // label is cut to 21 columns with an ellipsis, then padded to 22.
        std::string head = std::string(m_marked[i] ? MarkedPrefix : PlainPrefix) +
                           padded(fitToWidth(Rows[i].label, static_cast<int>(LabelWidth) - 1), LabelWidth);
        // Byte offset of the value's first byte, since the head holds only prefix, label and
        // padding; bold starts here.
        const std::size_t valueStart = head.size();
        out.push_back({head + m_texts[i], m_marked[i] ? valueStart : std::string::npos});
    }
    out.push_back({});
    // m_lastUpdate is set only by providerUpdated and connectionLost, so before either runs the
    // line reads "Waiting for the service…".
    if (m_lastUpdate)
        out.push_back({"Last update " + arrivalTime(*m_lastUpdate) + " (" + m_lastProvider + "); * marks what changed"});
    else
        out.push_back({"Waiting for the service\u2026"});

    // A reported row count of 0 or less is treated as one row.
    const auto rows = static_cast<std::size_t>(std::max(size.rows, 1));
    // The foot only where there is room for all of it and the rest.
    if (!m_foot.empty() && out.size() + 1 + m_foot.size() <= rows) {
        out.push_back({});
        for (const std::string& line : m_foot)
            out.push_back({line});
    }
    if (out.size() > rows) {
        // Keep the last update line in sight: it says whether the rest is current.
        const Line last = out.back();
        out.resize(rows);
        out.back() = last;
    }
    for (Line& line : out) {
        if (m_ascii) {
            // The marked value starts after the label, which is ASCII.
            line.text = Platform::asciiFallback(line.text);
        }
        line.text = fitToWidth(line.text, size.columns, m_ascii ? AsciiEllipsis : Ellipsis);
        // After cutting, a bold start at or past the end of the text would point at nothing, so
        // the line is printed plain.
        if (line.boldFrom != std::string::npos && line.boldFrom >= line.text.size())
            line.boldFrom = std::string::npos;
    }
    return out;
}

std::vector<std::string> WatchScreen::lines(Platform::TerminalSize size) const
{
    std::vector<std::string> out;
    // Only the texts of layout, without the bold positions.
    for (Line& line : layout(size))
        out.push_back(std::move(line.text));
    return out;
}

std::string WatchScreen::frame(Platform::TerminalSize size) const
{
    const std::vector<Line> shown = layout(size);
    // Starts with the standard cursor-home sequence and redraws in place rather than clearing
    // first.
    std::string out = "\x1b[H";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Line& line = shown[i];
        if (line.boldFrom != std::string::npos) {
            out.append(line.text, 0, line.boldFrom);
            out += Bold;
            out.append(line.text, line.boldFrom);
            out += Normal;
        } else {
            out += line.text;
        }
        // Erases the rest of each line, so a shorter new text leaves nothing of the old frame
        // behind.
        out += "\x1b[K";
        // No line break after the last line, so writing the bottom row does not scroll the screen.
        if (i + 1 < shown.size())
            out += "\r\n";
    }
    // Clears everything below the last line, for when the new frame has fewer lines than the old
    // one.
    out += "\x1b[J";
    return out;
}

std::string_view WatchScreen::enterSequence()
{
    // Switches to the alternate screen, hides the cursor, then homes and clears; leaveSequence
    // undoes these in reverse order.
    return "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
}

std::string_view WatchScreen::leaveSequence()
{
    // Resets text attributes first so no bold carries into the shell, then shows the cursor and
    // returns to the main screen.
    return "\x1b[0m\x1b[?25h\x1b[?1049l";
}

} // namespace Cartivo::Status
