#pragma once
// The full-screen form of `cartivo-status --watch` on a terminal: one screen
// of the cart's state, in the words of the desktop application's normal view,
// redrawn in place after every update, with the values the last update
// changed marked.
//
// The screen is a table of rows (ScreenRows in WatchScreen.cpp): each row has
// a section, a label and a function giving its text from the process's
// providers. To show more, add a row; a section's heading is drawn before its
// first row. The frame is plain text plus a few ANSI sequences (cursor home,
// clear to end of line, bold), so any terminal of the last decades shows it.

#include "app/DrawerStatus.h"
#include "common/state/StateProvider.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalText.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::Status {

// What a row's text depends on besides the providers.
struct ScreenContext {
    bool serviceOpen = false;         // the pipe to the service is open
    bool fahrenheit = false;          // temperatures in °F
    const App::DrawerFaultList* drawerFaults = nullptr;
};

struct ScreenRow {
    std::string_view section;
    std::string_view label;
    std::string (*text)(const ScreenContext& context);
};

// The rows in screen order.
std::span<const ScreenRow> screenRows();

class WatchScreen {
public:
    // `title` is the first line (the program and where it is connected).
    // Resets the process's providers to "not connected": nothing has arrived.
    explicit WatchScreen(std::string title, bool fahrenheit = false);

    // The connection opened (true) or broke (false, with the errno text).
    void setConnected(bool connected, std::string reason = {});
    // A provider of this process arrived at `when` (already read into it):
    // every row is evaluated again and the rows whose text changed are
    // marked until the next update. DrawerEvent updates feed the drawer
    // fault list first, as in the application.
    void providerUpdated(ProviderType type, std::chrono::system_clock::time_point when);
    // The connection was lost at `when`: the values fall back to "not
    // connected" (the cart name kept) and the rows that changed are marked.
    void connectionLost(std::chrono::system_clock::time_point when, std::string reason);

    // Plain ASCII lines from now on (a terminal that is not UTF-8): "—",
    // "…" and "°" in ASCII, other characters as "?".
    void setAscii(bool ascii) { m_ascii = ascii; }
    // Lines shown below the last update line while the terminal has rows
    // for them (the demo's commands to try).
    void setFoot(std::vector<std::string> foot) { m_foot = std::move(foot); }

    // The rows' texts now, in screen order, and whether each is marked.
    const std::vector<std::string>& texts() const noexcept { return m_texts; }
    const std::vector<bool>& marked() const noexcept { return m_marked; }

    // The visible lines of the screen, without escape sequences (a marked
    // row begins with "* "), cut to the terminal's width and height.
    std::vector<std::string> lines(Platform::TerminalSize size) const;
    // The frame to write: cursor home, every line cleared to its end (the
    // marked values in bold), the rest of the screen cleared.
    std::string frame(Platform::TerminalSize size) const;

    // Switch to the terminal's alternate screen with the cursor hidden, and
    // back (what was on the terminal before reappears).
    static std::string_view enterSequence();
    static std::string_view leaveSequence();

private:
    // One screen line; the part from boldFrom on is a marked value.
    struct Line {
        std::string text;
        std::size_t boldFrom = std::string::npos;
    };
    std::vector<Line> layout(Platform::TerminalSize size) const;
    void evaluate(bool mark);

    std::string m_title;
    bool m_fahrenheit;
    bool m_connected = false;
    bool m_ascii = false;
    std::vector<std::string> m_foot;
    std::string m_connection;
    std::optional<std::chrono::system_clock::time_point> m_lastUpdate;
    std::string m_lastProvider;
    App::DrawerFaultList m_faults;
    std::vector<std::string> m_texts;
    std::vector<bool> m_marked;
};

// Cuts `text` to at most `columns` terminal columns (whole UTF-8
// characters; a CJK character takes two), ending in `ellipsis` when
// something was cut.
std::string fitToWidth(std::string_view text, int columns, std::string_view ellipsis = "\u2026");

} // namespace Cartivo::Status
