#pragma once
// The commands of the main window's menus, the F1 accelerator and the tray
// menu: one table row per command with its menu, text, shortcut and the
// policy that greys it. Handlers are registered by command id.

#include <QString>

#include <functional>
#include <map>
#include <span>
#include <string_view>

namespace Cartivo::App {

namespace Command {
enum Id : int {
    Exit = 105,
    About = 204,
    Help = 32780,
    ExportHistoryLog = 32782,
    SwitchToToolbarView = 32784,
    Options = 32787,
    ReplaceBattery = 32796,
    ViewHistoryGraph = 32921,
    PowerSystemInfo = 32922,
    NetworkStatus = 33003,
    TrayExit = 31771,
    TrayOpenToolbarView = 31773,
    TrayOpenNormalView = 31774,
};
}

enum class CommandMenu { File, Help, Tray };

struct CommandInfo {
    int id;
    CommandMenu menu;
    std::string_view text;     // menu text with its mnemonic
    std::string_view shortcut; // key sequence text, or empty
    int policy;                // settings index of the policy that greys it, or -1
    bool separatorBefore = false;
};

// Every command, in menu order.
std::span<const CommandInfo> commandTable() noexcept;
const CommandInfo* findCommand(int id) noexcept;

// The command's name for messages: its menu text without the mnemonic, the
// shortcut column and a trailing ellipsis ("Export History Log").
QString commandName(const CommandInfo& command);

// Whether the command's policy (re-read from the registry now) allows it.
bool commandAllowedByPolicy(const CommandInfo& command);

// Runs commands by id.
class CommandDispatcher {
public:
    using Handler = std::function<void()>;

    void setHandler(int id, Handler handler) { m_handlers[id] = std::move(handler); }
    bool hasHandler(int id) const { return m_handlers.count(id) != 0; }
    // Runs the handler. Every command of the table has one in the
    // application; an id without one is a wiring fault, warned about and
    // otherwise ignored. Returns whether a handler ran.
    bool run(int id);

private:
    std::map<int, Handler> m_handlers;
};

} // namespace Cartivo::App
