/*
 * Builds the tray tip text and decides which tray menu entries are enabled, as pure functions with
 * no Qt state. trayTipText composes a charge line, an optional battery line and the status lines
 * looked up by code in a fixed table; trayCommandEnabled applies the view-change policy to the two
 * view-opening commands only.
 */
#include "app/TrayRules.h"

#include "app/Commands.h"
#include "app/DisplayFormat.h"

#include <array>

namespace Cartivo::App {

namespace {

struct StatusLines {
    int code;
    std::string_view lines;
};
// Each text begins with a newline so it can be appended straight after the charge line; code 3
// carries two lines.
constexpr std::array<StatusLines, 9> TipLines{{
    {1, "\nEmergency Power Off"},
    {2, "\nOver Temperature"},
    {3, "\nEmergency Power Off\nOver Temperature"},
    {4, "\nCharger Fault"},
    {5, "\nOverload Fault"},
    {6, "\nInverter Fault"},
    {7, "\nBattery Status Fault"},
    {8, "\nBBC Not Connected Fault"},
    {9, "\nBBC Fault"},
}};

} // namespace

std::string_view systemStatusTipLines(int ss) noexcept
{
    for (const StatusLines& entry : TipLines)
        if (entry.code == ss)
            return entry.lines;
    // Codes missing from the table, 0 among them, add nothing to the tip.
    return {};
}

std::string trayTipText(std::int32_t cs, std::int32_t cr, std::int32_t tr, int ss, std::int32_t br)
{
    std::string tip;
    if (cs == 0) {
        tip = "Lost Connection";
    } else if (tr >= 0 || tr == -2) {
        tip = "Charge: " + std::to_string(cr) + "%, Time remaining: ";
        tip += tr == -2 ? std::string("No Load") : formatMinutes(tr, DisplayForm::Long);
    } else {
        tip = "Charging: " + std::to_string(cr) + "% ";
    }
    if (br == 2)
        tip += "\nReplace Battery";
    tip += systemStatusTipLines(ss);
    return tip;
}

bool trayCommandEnabled(int command, bool viewChangeLocked, bool toolbarShown) noexcept
{
    // With the policy set, the entry that would switch away from the view now shown is greyed and
    // the one for the current view stays enabled; every other command is unaffected.
    if (!viewChangeLocked)
        return true;
    if (command == Command::TrayOpenNormalView)
        return !toolbarShown;
    if (command == Command::TrayOpenToolbarView)
        return toolbarShown;
    return true;
}

} // namespace Cartivo::App
