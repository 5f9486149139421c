#pragma once
// The application's one top-level window ("Cartivo"): the File and Help
// menus built from the command table, the F1 accelerator, and the normal
// view (DetailWindow) as its content. Closing it only hides it; the
// application keeps running in the tray.

#include "app/Commands.h"

#include <QMainWindow>

class QAction;

namespace Cartivo::App {

class DetailWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(CommandDispatcher& commands, QWidget* parent = nullptr);

    DetailWindow& detail() noexcept { return *m_detail; }
    // Menu actions are named "cmd" followed by the command id ("cmd32784").
    QAction* action(int command) const;

    // Shows or hides the drawer panel; the window is resized to the view and
    // keeps its top-left corner.
    void setDrawerPanelShown(bool shown);

    // What the close box does: hide (the tray keeps the application
    // reachable) or, without a tray icon, minimise so the window stays on
    // the task bar.
    void setCloseHides(bool hides) { m_closeHides = hides; }
    bool closeHides() const noexcept { return m_closeHides; }

    // Shows the window in its normal state and brings it to the front.
    void showAndActivate();

signals:
    void hiddenByClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void updatePolicyStates();

    CommandDispatcher& m_commands;
    DetailWindow* m_detail;
    bool m_closeHides = true;
};

} // namespace Cartivo::App
