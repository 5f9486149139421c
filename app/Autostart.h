#pragma once
// Start at logon: an XDG autostart entry for the user, the desktop's form of
// a Run value. The entry starts the executable with the "Startup" argument,
// which keeps the window hidden at logon.

#include <filesystem>
#include <string>

namespace Cartivo::App {

// <user config base>/autostart/CartivoEndUserTool.desktop; follows
// CARTIVO_ROOT like every other user file.
std::filesystem::path autostartEntryPath();

// The entry's text for an executable: its Exec line is the quoted path
// followed by " Startup". Empty when the path cannot be written into an Exec
// line (relative, or holding control characters).
std::string autostartEntryText(const std::filesystem::path& executable);

// Writes the entry (atomically: a temporary file renamed over it). Returns
// false, leaving any old entry alone, when the path is unusable or the
// folder cannot be written.
bool writeAutostartEntry(const std::filesystem::path& executable);
// Deletes the entry; true when it is gone afterwards.
bool deleteAutostartEntry();

// Writes or deletes the entry according to the StartAtLogon setting (1
// writes). Failures leave the entry as it was.
void applyStartAtLogon(int startAtLogon, const std::filesystem::path& executable);

} // namespace Cartivo::App
