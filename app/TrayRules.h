#pragma once
// The tray icon's texts and menu rules as pure functions: the tip built from
// the charge, time remaining, battery and system status, and which tray
// menu entries the view-change policy greys.

#include <cstdint>
#include <string>

namespace Cartivo::App {

// The tip: "Lost Connection" without a module (CS 0); else "Charge: N%,
// Time remaining: " with the long-form time (for TR >= 0 or TR -2, "No
// Load"), or "Charging: N% " otherwise; then "\nReplace Battery" when BR is
// 2 and the status lines of SS 1 to 9.
std::string trayTipText(std::int32_t cs, std::int32_t cr, std::int32_t tr, int ss, std::int32_t br);

// The extra tip lines of a system status code ("" for codes without one).
std::string_view systemStatusTipLines(int ss) noexcept;

// Whether a tray menu command is available: with the view-change policy
// set, the entry that would leave the view now shown is grey.
bool trayCommandEnabled(int command, bool viewChangeLocked, bool toolbarShown) noexcept;

} // namespace Cartivo::App
