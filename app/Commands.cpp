/*
 * Holds the fixed table of menu commands and the lookup, naming and policy checks built on it,
 * plus CommandDispatcher's id-to-handler call. Each table row gives a command's id, its menu, its
 * text with an & mnemonic, a shortcut, and a policy setting index, where -1 means there is no
 * policy. findCommand searches the table in a line, commandName strips the text for display, and
 * commandAllowedByPolicy reads the policy setting afresh each time it is asked.
 */
#include "app/Commands.h"

#include "common/settings/Settings.h"

#include <QtGlobal>

#include <algorithm>
#include <array>

namespace Cartivo::App {

namespace {

using M = CommandMenu;
namespace C = ConfigIndex;

constexpr std::array Commands{
    CommandInfo{Command::SwitchToToolbarView, M::File, "Switch to &Toolbar View", "", C::Security_DisableViewChange},
    CommandInfo{Command::ExportHistoryLog, M::File, "Export History &Log...", "", C::Security_DisableExportHistoryLog, true},
    CommandInfo{Command::ViewHistoryGraph, M::File, "View History &Graph", "", -1},
    CommandInfo{Command::PowerSystemInfo, M::File, "Power System &Info...", "", -1, true},
    CommandInfo{Command::NetworkStatus, M::File, "&Network Status...", "", -1},
    CommandInfo{Command::ReplaceBattery, M::File, "&Replace Battery...", "", C::Security_DisableReplaceBattery},
    CommandInfo{Command::Options, M::File, "&Options...", "", C::Security_DisableOptions, true},
    CommandInfo{Command::Exit, M::File, "E&xit", "", -1, true},
    CommandInfo{Command::Help, M::Help, "&Contents and Index", "F1", -1},
    CommandInfo{Command::About, M::Help, "&About Cartivo", "", -1, true},
    CommandInfo{Command::TrayOpenNormalView, M::Tray, "Open &Normal View", "", C::Security_DisableViewChange},
    CommandInfo{Command::TrayOpenToolbarView, M::Tray, "&Open Toolbar View", "", C::Security_DisableViewChange},
    CommandInfo{Command::TrayExit, M::Tray, "E&xit Cartivo", "", -1, true},
};

} // namespace

std::span<const CommandInfo> commandTable() noexcept
{
    return Commands;
}

const CommandInfo* findCommand(int id) noexcept
{
    // A linear search, which is enough for this short table; an unknown id gives nullptr.
    const auto it = std::find_if(Commands.begin(), Commands.end(), [id](const CommandInfo& c) { return c.id == id; });
    return it == Commands.end() ? nullptr : &*it;
}

QString commandName(const CommandInfo& command)
{
    QString name = QString::fromUtf8(command.text.data(), static_cast<int>(command.text.size()));
    name.remove(QLatin1Char('&'));
    // "Export History &Log..." becomes "Export History Log".
    if (name.endsWith(QStringLiteral("...")))
        name.chop(3);
    return name.trimmed();
}

bool commandAllowedByPolicy(const CommandInfo& command)
{
    if (command.policy < 0)
        return true;
    ConfigParameter& policy = configParameter(command.policy);
    // The value is read from the registry at every check, so a policy changed outside the program
    // applies at once.
    readFromRegistry(policy);
    // Any nonzero policy value disables the command.
    return policy.value().asInt32() == 0;
}

bool CommandDispatcher::run(int id)
{
    // An id that was never registered and one registered with an empty function are both refused
    // with a warning.
    if (auto it = m_handlers.find(id); it != m_handlers.end() && it->second) {
        it->second();
        return true;
    }
    qWarning("Command %d has no handler; it is ignored", id);
    return false;
}

} // namespace Cartivo::App
