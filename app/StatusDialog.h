#pragma once
// The system status dialog, opened from the System Status link while the
// module reports several faults: one row per fault bit that is set, each
// fault text a link to the help topic about the main screen.

#include <QDialog>

#include <functional>

namespace Cartivo::App {

class CartivoStatusDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* HelpTopic = "::/main_screen_access.htm";

    // `systemStatus` is the module's SS value; rows whose bit is clear are
    // left out and the rows below move up. `openHelp` is called with the
    // topic when a fault link is activated.
    CartivoStatusDialog(int systemStatus, std::function<void(const QString&)> openHelp, QWidget* parent = nullptr);
};

} // namespace Cartivo::App
