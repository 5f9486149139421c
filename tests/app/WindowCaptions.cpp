#include "WindowCaptions.h"

#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>

#include <array>
#include <string_view>

namespace Cartivo::Test {

namespace {

// Every caption the application uses, and those its dialogs and boxes are to
// use as they come.
constexpr std::array<std::string_view, 17> Captions{
    "Cartivo",                       // the main window; the boxes of commands and the graphing tool
    "Cartivo Exit",                  // the exit question
    " System status ",               // the system status dialog (the spaces are part of it)
    "Drawer Faults",                 // the drawer faults box
    "Options",                       // the Options dialog
    "Cartivo Password Dialog",       // the password prompt
    "Set Cartivo Login - Error",     // a wrong password
    "Set Cartivo Password - Error",  // password and confirmation differ
    "Warning",                       // the Options dialog's checks
    "Error",                         // a refused history path; the help file missing
    "Save Settings",                 // the history path checks
    "Cartivo - Export History Log",  // the save-file dialog
    "Cartivo - Export history log",  // the export's result
    "Cartivo - Replace Battery",     // the battery replacement questions
    "Cartivo About",                 // the About dialog
    "Power System Info",             // dialog 270
    "Network Status Detail",         // dialog 271
};

} // namespace

bool isApplicationCaption(const QString& title)
{
    const QByteArray utf8 = title.toUtf8();
    const std::string_view text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    for (const std::string_view caption : Captions)
        if (caption == text)
            return true;
    return false;
}

bool CaptionRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Windows with a title bar that the application opens: its main
        // window, dialogs and message boxes.
        if (widget && widget->isWindow() && !(widget->windowFlags() & Qt::FramelessWindowHint) &&
            (qobject_cast<QDialog*>(widget) || qobject_cast<QMainWindow*>(widget)))
            m_titles.insert(widget->windowTitle());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Cartivo::Test
