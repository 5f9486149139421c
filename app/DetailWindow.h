#pragma once
// The normal view's content: one row per reading with its icon, label,
// value and unit, the two bar graphs, the network and drawer lines and the
// drawer panel. It reads the process's providers (the mirror) on the GUI
// thread only and fills its texts when told that a provider changed.
//
// Every control carries its control id as its object name ("2100" is the
// time remaining value, "1199" the drawer panel); the unit labels that have
// no id of their own are named "unit" followed by their value's id
// ("unit2103").

#include "app/DialogUnits.h"
#include "app/DisplayFormat.h"
#include "app/DrawerStatus.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QLabel;

namespace Cartivo::App {

class DrawerPanel;
class IconWidget;
class LevelBar;
class LinkLabel;

class DetailWindow : public QWidget {
    Q_OBJECT
public:
    // Width in dialog units with and without the drawer panel, and the height.
    static constexpr int WideWidth = 390;
    static constexpr int NarrowWidth = 228;
    static constexpr int Height = 304;

    explicit DetailWindow(QWidget* parent = nullptr);
    ~DetailWindow() override;

    // Whether the pipe to the service is open (the "service" of the display rules).
    void setServiceOpen(bool open) { m_serviceOpen = open; }
    bool serviceOpen() const noexcept { return m_serviceOpen; }
    // Whether temperatures are shown in °F (from the user's locale).
    void setFahrenheit(bool fahrenheit) { m_fahrenheit = fahrenheit; }
    bool fahrenheit() const noexcept { return m_fahrenheit; }

    // The texts of one provider's rows (cart name, power rows, network line,
    // drawer line), then icons, bars and, for drawer-status providers, the
    // drawer panel.
    void refreshProvider(ProviderType type);
    // On a Power update, before the texts: the temperature unit labels and
    // the system status link.
    void updatePowerLabels();
    // On a DrawerEvent update, before the texts: the drawer fault list.
    void applyDrawerEvent();

    // Whether CartConfiguration's DrawerType names a model with a drawer panel.
    bool wantsDrawerPanel() const;
    // Shows the drawer panel and sets the view's size: 390 or 228 dialog
    // units wide.
    void setDrawerPanelShown(bool shown);
    bool drawerPanelShown() const noexcept { return m_drawerPanelShown; }

    const DrawerFaultList& drawerFaults() const noexcept { return m_faults; }
    // What every value control shows, in row order: (control id, text); the
    // bars give their reading's text.
    QList<QPair<int, QString>> shownTexts() const;
    const DialogUnits& dialogUnits() const noexcept { return m_units; }
    DisplayContext displayContext() const;

    // Opens a help topic (set by the application; the help file comes with
    // the side dialogs).
    void setHelpHandler(std::function<void(const QString& topic)> handler) { m_help = std::move(handler); }

public slots:
    // The system status dialog (SS = 3) and the "Drawer Faults" box.
    void showSystemStatus();
    void showDrawerFaults();

private:
    void build();
    void setValueText(int control, const std::string& text);
    void setDrawerLine(const std::string& text);
    void updateIcons();
    void updateDrawerPanel();

    DialogUnits m_units;
    QHash<int, QWidget*> m_controls;
    LevelBar* m_charge = nullptr;
    LevelBar* m_load = nullptr;
    LinkLabel* m_systemStatus = nullptr;
    LinkLabel* m_drawerLine = nullptr;
    DrawerPanel* m_drawerPanel = nullptr;
    DrawerFaultList m_faults;
    // A drawer controller was reported (its type, or a drawer event) since
    // start: only then does its absence read "Not connected".
    bool m_drawerSeen = false;
    bool m_serviceOpen = false;
    bool m_fahrenheit = false;
    bool m_drawerPanelShown = true;
    std::function<void(const QString&)> m_help;
};

} // namespace Cartivo::App
