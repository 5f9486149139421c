#pragma once
// The toolbar view: a compact bar docked on a screen edge or floating, with
// up to twelve readings as icons or keys over their short values. A docked
// bar is an X11 dock window that reserves its edge on the monitor it is on
// (Platform::DockHints); where the desktop cannot dock, the bar floats and
// stays on top, and the dock entries of its menu say why.
//
// Everything drawn follows ToolbarLayout; the readings come from the
// process's Power provider through the display rules of the normal view.

#include "app/DisplayFormat.h"
#include "app/ToolbarLayout.h"
#include "app/ToolbarSettings.h"
#include "platform/dock/DockHints.h"

#include <QFont>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QAction;

namespace Cartivo::App {

class DockingWindow : public QWidget {
    Q_OBJECT
public:
    // `hints` must outlive the window; `context` gives the display context
    // (service open, CS, locale) at drawing time.
    DockingWindow(Platform::DockHints& hints, std::function<DisplayContext()> context, QWidget* parent = nullptr);
    ~DockingWindow() override;

    const ToolbarChoices& choices() const noexcept { return m_choices; }
    // Takes loaded choices. Where the desktop cannot dock, a docked choice
    // floats and keeps its edge as the last docked one.
    void setChoices(const ToolbarChoices& choices);

    // Shows the bar docked or floating; `firstTime` centres a floating bar
    // with no rectangle yet on the virtual screen.
    void showToolbar(bool firstTime = false);
    // Hides the bar, giving a docked edge back.
    void hideToolbar();

    DockPosition position() const noexcept { return m_choices.position; }
    // Docks on an edge or floats (the menu's Dock entries).
    void setDockPosition(DockPosition position);
    void setMode(ToolbarMode mode);
    void toggleItem(int index);
    // Runs a toolbar menu command; false for an unknown one.
    bool runCommand(int command);

    // The shape the bar has now: its docked edge, or the last docked edge when floating.
    DockPosition shapeEdge() const noexcept;
    // The text the tooltip shows at `pos` (without the title), or empty.
    QString toolTipTextAt(QPoint pos) const;
    // Whether the pointer at `pos` is over the System Status item while it is clickable.
    bool overSystemStatusLink(QPoint pos) const;
    // The popup menu after its policy greying and check marks (for tests and
    // the context menu).
    QMenu* preparedMenu();
    // Repaints with the current readings and updates the cursor.
    void refresh();
    // The area of its monitor a docked bar uses: what other docks and
    // panels leave free.
    QRect dockArea();
    // Opens the popup menu at a point of the screen (after a right-button
    // release, or from the keyboard).
    void openMenu(QPoint globalPos);

    static constexpr const char* ToolTipTitle = "Norvane Cartivo";
    static constexpr const char* GripToolTip = "Click and drag this icon to move window";
    static constexpr int AreaWatchMs = 2000;

signals:
    void normalViewRequested();
    void systemStatusRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    void desktopAreaChanged();
    void watchDesktopArea();
    void buildMenu();
    void applyPosition();
    void placeDocked();
    void placeFloating();
    void resizeFloating();
    void endDrag();
    QRect monitorGeometry() const;
    QRect virtualGeometry() const;
    // The k of the shown item at `pos` (box enlarged by `margin`), or -1 for none.
    int shownItemAt(QPoint pos, int margin) const;
    const ToolbarItem* shownItem(int k) const;
    void paintBorder(QPainter& painter);
    void paintItems(QPainter& painter);

    Platform::DockHints& m_hints;
    std::function<DisplayContext()> m_context;
    ToolbarChoices m_choices;
    std::optional<QRect> m_floatingRect;
    QRect m_screen;   // the monitor a docked bar sits on
    QRect m_dockArea; // the part of it others left free when the bar was placed
    QTimer m_areaWatch;
    QFont m_font;
    QFont m_bold;
    QFont m_underlined;
    QMenu* m_menu = nullptr;
    QMenu* m_dockMenu = nullptr;
    QMenu* m_modeMenu = nullptr;
    bool m_shown = false;
    // Drag: the pointer's global press point and its offset inside the bar.
    bool m_dragging = false;
    bool m_dragMoved = false;
    QPoint m_pressGlobal;
    QPoint m_pressOffset;
};

} // namespace Cartivo::App
