#pragma once
// The notification-area icon: its image follows the charge state (four
// images) and it brings the window back. Present only where the desktop
// offers a tray and the ShowTrayIcon setting is on; the window stays
// reachable without it.

#include <QObject>
#include <QString>

#include <QRect>

#include <functional>
#include <optional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace Cartivo::App {

class CommandDispatcher;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(CommandDispatcher& commands, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Adds the icon when `wanted` and the desktop has a tray; removes it otherwise.
    void setPresent(bool wanted);
    bool isPresent() const;

    // The image state (0 no module, 1 high or charging, 2 medium, 3 low)
    // from the Power provider's CS, CR and TR. Returns whether it changed.
    bool updateFromPower();
    int imageState() const noexcept { return m_state; }
    // The resource of the current image (231, 232, 234 or 235).
    int imageResource() const;
    // The tip built at the last Power update.
    QString tip() const { return m_tip; }

    // Tells the menu which view is shown (it greys the entry that would
    // leave it while the view-change policy is set).
    void setToolbarShownQuery(std::function<bool()> toolbarShown) { m_toolbarShown = std::move(toolbarShown); }
    // Greys the menu's entries as they would be when it opens now.
    void prepareMenu();
    QMenu* menu() const noexcept { return m_menu.get(); }
    // The icon's rectangle on the screen where the desktop tells it.
    std::optional<QRect> geometry() const;

signals:
    // A double click on the icon: show the normal view.
    void showRequested();

private:
    void applyImage();

    CommandDispatcher& m_commands;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    int m_state = 0;
    QString m_tip;
    std::function<bool()> m_toolbarShown;
};

} // namespace Cartivo::App
