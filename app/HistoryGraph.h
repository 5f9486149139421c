#pragma once
// View History Graph: the application's own graph of the history file
// (HistoryGraphWindow.h), one window per application. Built from
// HistoryGraph.cpp where Qt Charts is available, else from
// HistoryGraphMissing.cpp, which says the graph is not there.

class QWidget;

namespace Cartivo::App {

inline constexpr const char* GraphWindowTitle = "Cartivo Graphing Tool";
inline constexpr const char* GraphMissingText = "Graphing tool is not installed in the system.";

// Opens the graph window on the history file the HistoryFilePath setting
// names, or brings the open one to the front. Without the graph built in it
// shows GraphMissingText (caption "Cartivo") over `parent` and returns null.
// `fahrenheit`: temperatures in °F, following the window's measurement setting.
QWidget* showHistoryGraph(QWidget* parent, bool fahrenheit = false);

} // namespace Cartivo::App
