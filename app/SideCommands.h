#pragma once
// The File and Help menus' smaller commands: Export History Log, Replace
// Battery, About, Power System Info, Network Status, View History Graph and
// Help, and the help links. Each is a modal dialog or a short sequence of
// message boxes on the GUI thread; every failure ends in a message box and
// leaves the application as it was.

#include "app/Commands.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>

class QWidget;

namespace Cartivo::App {

inline constexpr const char* ExportDialogTitle = "Cartivo - Export History Log";
inline constexpr const char* ExportFilter = "Comma Separated Values File(*.csv)";
inline constexpr const char* ExportCaption = "Cartivo - Export history log";
inline constexpr const char* ReplaceCaption = "Cartivo - Replace Battery";
inline constexpr const char* ReplaceFirstQuestion =
    "This command will reset the battery performance counters and replace battery notification.\n"
    "This should only be done if you are replacing the battery with a new one.\n\n\nHave you replaced the battery?";
inline constexpr const char* ReplaceSecondQuestion = "Are you sure you want to reset the battery performance counters?";
inline constexpr const char* ReplaceDoneText =
    "The battery has been replaced and the battery performance counters have been reset.";
inline constexpr const char* ReplaceFailedText = "The battery performance counters could not be reset.";
inline constexpr const char* HelpMissingText = "The help file can not be opened";

// The message of an export result (0 done, 1 the history file itself, 2
// failed) and whether it is an error.
QString exportResultText(int result);

// Export History Log: the save dialog over `parent`, the export of the
// history file without a date range, and the result's message. The current
// directory is the same afterwards. Returns the export's result, or -1 when
// the dialog was cancelled (nothing shown).
int exportHistoryLog(QWidget* parent);

// Replace Battery: both questions, code 131 to the service, ReplaceResult
// re-read (and reset to 0), and the outcome's message.
void replaceBattery(QWidget* parent);

// Sends the codes to the service in order; on the first failure logs it and
// shows the service-notification message (caption "Cartivo") and stops.
// Returns whether every code was handled by the service.
bool notifyService(std::initializer_list<std::uint32_t> codes, QWidget* parent);

// The installed help pages: share/cartivo/help beside the executable's
// folder ($prefix/bin -> $prefix/share/cartivo/help).
std::filesystem::path helpFolder();
// The page of a help topic ("::/main_screen_access.htm" or
// "main_screen_access.htm"; empty: the contents page "index.htm"); empty
// when the topic is no plain page name.
QString helpPageName(const QString& topic);
// Opens the topic's page in the desktop's browser; a missing help folder
// shows HelpMissingText (caption "Error") first and then tries the page in
// the current directory. Returns whether the browser was asked to open it.
bool openHelp(const QString& topic, QWidget* parent);
// openHelp with the help pages looked for in `folder`.
bool openHelpIn(const std::filesystem::path& folder, const QString& topic, QWidget* parent);

// Opens an About web address with the desktop (http, https and mailto only:
// the address comes from a setting, and the desktop would run other kinds).
bool openWebAddress(const QString& address);

// Registers the handlers of the commands above. `parent` gives the window
// the dialogs belong to when they open; `fahrenheit` whether the window
// shows temperatures in °F (the graph follows it).
void registerSideCommands(CommandDispatcher& commands, std::function<QWidget*()> parent,
                          std::function<bool()> fahrenheit = {});

} // namespace Cartivo::App
