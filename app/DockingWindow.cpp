/*
 * A frameless, always-on-top tool window that shows the toolbar either docked on a monitor edge or
 * floating. m_choices holds the position, the last docked edge, the mode and which items are
 * shown. applyPosition hands these to one of two methods: placeDocked sets the rectangle and strut
 * through DockHints inside what other docks leave, and placeFloating clears the dock and keeps the
 * remembered floating rectangle. Screen signals and a timer re-place a docked bar when others'
 * struts change, and mouse drags undock and redock it. The popup menu is built once and checked
 * against the policies each time it opens.
 */
#include "app/DockingWindow.h"

#include "app/LevelBarLogic.h"
#include "app/ResourceIds.h"
#include "app/ResourceImages.h"
#include "app/ViewRules.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

#include <algorithm>

namespace Cartivo::App {

namespace {

namespace C = ToolbarCommand;

// Policies are re-read at the moment they matter, as an administrator may
// change them while the application runs.
bool policySet(int index)
{
    ConfigParameter& policy = configParameter(index);
    // The parameter is handed to readFromRegistry by reference before its value is read, so each
    // call sees the stored value as it is now. Any non-zero integer counts as set.
    readFromRegistry(policy);
    return policy.value().asInt32() != 0;
}

QFont toolbarFont()
{
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    // The style hint lets Qt fall back to some sans-serif face when the named family is not
    // installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(7);
    return font;
}

// Shadow draws the outer bottom and right lines of the frame, and DarkShadow draws the line one
// pixel inside them (see paintBorder).
constexpr QColor Shadow{63, 63, 63};
constexpr QColor DarkShadow{120, 120, 120};
constexpr QColor LinkBlue{0, 0, 255};

QColor colourOf(const Rgb& rgb)
{
    return {rgb.r, rgb.g, rgb.b};
}

struct DockEntry {
    int command;
    const char* text;
};
// The order here is the order of the Dock submenu. Each command maps back to its position through
// dockPositionOfCommand, both when marking the menu and in runCommand.
constexpr DockEntry DockEntries[] = {
    {C::DockRight, "Right"}, {C::DockBottom, "Bottom"}, {C::DockLeft, "Left"}, {C::DockTop, "Top"}, {C::DockFloat, "Float"}};

} // namespace

DockingWindow::DockingWindow(Platform::DockHints& hints, std::function<DisplayContext()> context, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_hints(hints), m_context(std::move(context)), m_font(toolbarFont()), m_bold(m_font), m_underlined(m_font)
{
    setObjectName(QStringLiteral("toolbarView"));
    setWindowTitle(QStringLiteral("Cartivo"));
    // Together with WindowDoesNotAcceptFocus, showing the bar does not pull activation away from
    // the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The bar never takes the focus, and Qt shows tips only in the active
    // window unless told otherwise.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Tracking delivers mouseMoveEvent with no button held, which is how the cursor changes over
    // the clickable item while no drag runs.
    setMouseTracking(true);
    m_bold.setBold(true);
    m_underlined.setUnderline(true);
    // The first monitor a docked bar uses. Docking from floating or by dragging later replaces it
    // with the monitor the bar was over.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        m_screen = primary->geometry();
    buildMenu();
    // A panel or another dock coming, going or changing size changes the
    // work area the window manager publishes: a docked bar moves with it.
    // A panel narrower than the bar's own strut leaves the work area as it
    // is, so while docked the bar also looks every two seconds.
    m_areaWatch.setInterval(AreaWatchMs);
    // The timer and the screen signals all end in desktopAreaChanged. The timer runs only while
    // watchDesktopArea finds the bar shown and docked.
    connect(&m_areaWatch, &QTimer::timeout, this, &DockingWindow::desktopAreaChanged);
    auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &DockingWindow::desktopAreaChanged);
        connect(screen, &QScreen::geometryChanged, this, &DockingWindow::desktopAreaChanged);
    };
    // Screens present now and screens added later are watched alike.
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, watch);
}

DockingWindow::~DockingWindow() = default;

void DockingWindow::buildMenu()
{
    // Parented to the window, so Qt deletes the menu together with it.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("206"));
    // Each action is named "cmd" plus its command number (command 12 gives "cmd12"). preparedMenu
    // finds actions by that name, and triggering one runs runCommand with the same number.
    auto add = [this](QMenu* menu, int command, const QString& text, bool checkable) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("cmd") + QString::number(command));
        action->setCheckable(checkable);
        connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
        return action;
    };
    add(m_menu, C::SwitchToNormalView, QStringLiteral("Switch to &Normal View"), false);
    m_menu->addSeparator();
    m_dockMenu = m_menu->addMenu(QStringLiteral("Dock"));
    m_dockMenu->setObjectName(QStringLiteral("menuDock"));
    // A greyed placeholder at the top of the Dock submenu. preparedMenu sets its text and shows it
    // only while docking is unavailable.
    QAction* reason = m_dockMenu->addAction(QString());
    reason->setObjectName(QStringLiteral("dockUnavailable"));
    reason->setEnabled(false);
    // A QActionGroup is exclusive by default, so at most one dock entry, and below at most one
    // mode entry, is checked at a time.
    auto* dockGroup = new QActionGroup(this);
    for (const DockEntry& entry : DockEntries)
        dockGroup->addAction(add(m_dockMenu, entry.command, QString::fromLatin1(entry.text), true));
    m_modeMenu = m_menu->addMenu(QStringLiteral("Mode"));
    m_modeMenu->setObjectName(QStringLiteral("menuMode"));
    auto* modeGroup = new QActionGroup(this);
    modeGroup->addAction(add(m_modeMenu, C::ModeIcon, QStringLiteral("Icon"), true));
    modeGroup->addAction(add(m_modeMenu, C::ModeText, QStringLiteral("Text"), true));
    m_menu->addSeparator();
    // One checkable toggle per toolbar item. The text is passed with its explicit size, so it need
    // not be null-terminated.
    for (const ToolbarItem& item : toolbarItems())
        add(m_menu, item.command, QString::fromLatin1(item.menuText.data(), static_cast<int>(item.menuText.size())), true);
    m_menu->addSeparator();
    add(m_menu, C::Close, QStringLiteral("Close"), false);
    // A floating bar is brought to the top again when its menu closes.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        if (m_choices.position == DockPosition::Float && isVisible())
            raise();
    });
}

QMenu* DockingWindow::preparedMenu()
{
    // Relies on buildMenu having created an action for every command asked for here. findChild
    // gives null for a name it cannot find.
    auto action = [this](int command) { return m_menu->findChild<QAction*>(QStringLiteral("cmd") + QString::number(command)); };
    // All four policies are read again on each opening, so a change made by an administrator shows
    // the next time the menu opens.
    action(C::SwitchToNormalView)->setEnabled(!policySet(ConfigIndex::Security_DisableViewChange));
    const bool itemsLocked = policySet(ConfigIndex::Security_DisableToolbarItemsChange);
    for (const ToolbarItem& item : toolbarItems()) {
        QAction* toggle = action(item.command);
        toggle->setEnabled(!itemsLocked);
        // The check mark comes from m_choices.shown at the item's own index, not from its place in
        // the menu.
        toggle->setChecked(m_choices.shown[static_cast<std::size_t>(item.index)]);
    }
    m_dockMenu->menuAction()->setEnabled(!policySet(ConfigIndex::Security_DisableToolbarDockPositionChange));
    m_modeMenu->menuAction()->setEnabled(!policySet(ConfigIndex::Security_DisableToolbarModeChange));

    // An empty reason means docking works. With a reason, for example on Wayland, Right, Bottom,
    // Left and Top are greyed and carry the reason as their tooltip, while Float stays enabled.
    const QString why = QString::fromStdString(m_hints.unavailableReason());
    auto* reason = m_dockMenu->findChild<QAction*>(QStringLiteral("dockUnavailable"));
    reason->setVisible(!why.isEmpty());
    reason->setText(QStringLiteral("Docking is not available: ") + why);
    for (const DockEntry& entry : DockEntries) {
        QAction* dock = action(entry.command);
        const bool isFloat = entry.command == C::DockFloat;
        dock->setEnabled(isFloat || why.isEmpty());
        dock->setToolTip(isFloat || why.isEmpty() ? QString() : why);
        // dockPositionOfCommand gives the entry's position, so exactly the entry that matches the
        // current position is checked, Float included.
        dock->setChecked(dockPositionOfCommand(entry.command) == m_choices.position);
    }
    // QMenu hides its actions' tooltips unless told to show them; without this the greyed entries
    // would not explain themselves.
    m_dockMenu->setToolTipsVisible(true);
    action(C::ModeIcon)->setChecked(m_choices.mode == ToolbarMode::Icon);
    action(C::ModeText)->setChecked(m_choices.mode == ToolbarMode::Text);
    return m_menu;
}

void DockingWindow::setChoices(const ToolbarChoices& choices)
{
    m_choices = choices;
    // A docked choice also becomes the last docked edge, which gives a later floating bar its
    // shape.
    if (m_choices.position != DockPosition::Float)
        m_choices.lastDocked = m_choices.position;
    // The loaded edge survives in lastDocked, so a bar forced to float still takes the shape of
    // that edge.
    if (!m_hints.canDock())
        m_choices.position = DockPosition::Float;
    // A bar not yet shown is only updated here; showToolbar places it later.
    if (m_shown)
        applyPosition();
    update();
}

DockPosition DockingWindow::shapeEdge() const noexcept
{
    return m_choices.position == DockPosition::Float ? m_choices.lastDocked : m_choices.position;
}

QRect DockingWindow::virtualGeometry() const
{
    QScreen* primary = QGuiApplication::primaryScreen();
    // This rectangle is the fallback when Qt reports no primary screen.
    return primary ? primary->virtualGeometry() : QRect(0, 0, 1024, 768);
}

QRect DockingWindow::monitorGeometry() const
{
    // The remembered floating rectangle is preferred over the current geometry. If its centre lies
    // on no screen, the primary screen is used, and the fixed rectangle if there is none.
    const QPoint centre = m_floatingRect ? m_floatingRect->center() : geometry().center();
    if (QScreen* screen = QGuiApplication::screenAt(centre))
        return screen->geometry();
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect(0, 0, 1024, 768);
}

void DockingWindow::showToolbar(bool firstTime)
{
    // A bar already shown and visible is left where it is. One marked shown but hidden some other
    // way is placed and shown again.
    if (m_shown && isVisible())
        return;
    // Only the first showing, with no rectangle yet, centres the floating size on the whole
    // virtual desktop. Later showings reuse the remembered rectangle.
    if (firstTime && !m_floatingRect) {
        const QSize size = floatingSize(m_choices.lastDocked, m_choices.mode, m_choices.shownCount());
        QRect rect(QPoint(), size);
        rect.moveCenter(virtualGeometry().center());
        m_floatingRect = rect;
    }
    // Set before applyPosition, because placeDocked and placeFloating show the window and start
    // the area timer only for a bar marked shown.
    m_shown = true;
    applyPosition();
    show();
    if (m_choices.position == DockPosition::Float)
        raise();
    // Sets the cursor for wherever the pointer already is.
    refresh();
}

void DockingWindow::hideToolbar()
{
    // Any drag's pointer grab is released first. m_shown is cleared before watchDesktopArea so
    // that the area timer stops.
    endDrag();
    m_shown = false;
    watchDesktopArea();
    if (isVisible()) {
        hide();
        m_hints.awaitWithdrawn(winId());
    }
}

void DockingWindow::applyPosition()
{
    if (m_choices.position == DockPosition::Float)
        placeFloating();
    else
        placeDocked();
}

QRect DockingWindow::dockArea()
{
    // Struts are gathered from every window but this one, so the bar's own reservation never
    // shrinks the area it is placed in.
    const std::vector<Platform::StrutPartial> others = m_hints.othersStruts(winId());
    return areaLeftByStruts(m_screen, virtualGeometry(), others);
}

void DockingWindow::watchDesktopArea()
{
    const bool docked = m_shown && m_choices.position != DockPosition::Float && m_hints.canDock();
    // start() would restart the interval, so an already running timer is left alone rather than
    // being pushed back by each placement.
    if (docked && !m_areaWatch.isActive())
        m_areaWatch.start();
    else if (!docked)
        m_areaWatch.stop();
}

void DockingWindow::desktopAreaChanged()
{
    // Hidden, floating, undockable or mid-drag bars ignore area changes. A drag ends in
    // placeDocked anyway when it reaches an edge.
    if (!m_shown || m_choices.position == DockPosition::Float || !m_hints.canDock() || m_dragging)
        return;
    // Picks up a new size of the same monitor, such as a resolution change. When no screen lies
    // under the old centre, the old rectangle is kept.
    if (QScreen* screen = QGuiApplication::screenAt(m_screen.center()))
        m_screen = screen->geometry();
    // Our own strut changes the work area too; only others' changes move the bar.
    if (dockArea() != m_dockArea)
        placeDocked();
}

void DockingWindow::placeDocked()
{
    // Inside what other docks and panels leave, so neither covers the other.
    m_dockArea = dockArea();
    watchDesktopArea();
    // dockedRect derives the bar's rectangle from the edge and the area that was just computed.
    const QRect rect = dockedRect(m_choices.position, m_dockArea);
    // The window manager reads the window type when it maps the window.
    const bool visible = isVisible();
    if (visible) {
        // The window is unmapped and the withdrawal awaited before setDock, so the new dock type
        // and strut take effect when it is mapped again.
        hide();
        m_hints.awaitWithdrawn(winId());
    }
    setFixedSize(rect.size());
    move(rect.topLeft());
    // The strut is computed from the same edge and area as the rectangle.
    m_hints.setDock(winId(), dockStrut(m_choices.position, m_dockArea, virtualGeometry(), 1));
    // It is shown again only if it was visible or is meant to be shown. A call made before the
    // first showing therefore leaves the window hidden.
    if (visible || m_shown)
        show();
    update();
}

void DockingWindow::placeFloating()
{
    // A floating bar keeps the shape of its last docked edge, in the current mode, sized for the
    // number of shown items.
    const QSize size = floatingSize(m_choices.lastDocked, m_choices.mode, m_choices.shownCount());
    // Falls back to the point (200, 100) when no floating rectangle has been remembered yet.
    const QPoint topLeft = m_floatingRect ? m_floatingRect->topLeft() : QPoint(200, 100);
    m_floatingRect = QRect(topLeft, size);
    const bool visible = isVisible();
    // Where docking works, the window is unmapped and its dock cleared, so it maps again as an
    // ordinary floating window. Where it cannot dock, there is nothing to clear.
    if (m_hints.canDock()) {
        if (visible) {
            hide();
            m_hints.awaitWithdrawn(winId());
        }
        m_hints.clearDock(winId());
    }
    setFixedSize(size);
    move(topLeft);
    if ((visible || m_shown) && !isVisible())
        show();
    watchDesktopArea();
    // A drag that just pulled the bar off its edge continues, so the grab is taken again after the
    // window was hidden and shown.
    if (m_dragging)
        grabMouse();
    update();
}

void DockingWindow::resizeFloating()
{
    // A docked bar's size comes from dockedRect, so only a floating bar follows shape, mode or
    // item changes here.
    if (m_choices.position != DockPosition::Float)
        return;
    const QSize size = floatingSize(m_choices.lastDocked, m_choices.mode, m_choices.shownCount());
    if (m_floatingRect)
        m_floatingRect->setSize(size);
    setFixedSize(size);
    // The window manager may place a resized window anew: it stays where it was.
    if (m_floatingRect)
        move(m_floatingRect->topLeft());
}

void DockingWindow::setDockPosition(DockPosition position)
{
    // Choosing the current position again does nothing, so a docked bar is not unmapped and
    // re-placed for no change.
    if (position == m_choices.position)
        return;
    if (position == DockPosition::Float) {
        // The edge being left becomes the shape of the floating bar.
        m_choices.lastDocked = m_choices.position;
        m_choices.position = DockPosition::Float;
        if (m_shown)
            placeFloating();
        return;
    }
    if (!m_hints.canDock()) {
        // Only the shape follows the choice; the bar keeps floating.
        m_choices.lastDocked = position;
        resizeFloating();
        update();
        return;
    }
    // Docking from floating uses the monitor the floating bar is centred on, so it docks on the
    // monitor it was over.
    if (m_choices.position == DockPosition::Float)
        m_screen = monitorGeometry();
    m_choices.position = position;
    m_choices.lastDocked = position;
    // A bar not shown only records the choice; showToolbar places it later.
    if (m_shown)
        placeDocked();
}

void DockingWindow::setMode(ToolbarMode mode)
{
    m_choices.mode = mode;
    // Only a floating bar changes size with the mode. A docked bar keeps its rectangle and is only
    // repainted.
    resizeFloating();
    update();
}

void DockingWindow::toggleItem(int index)
{
    // Indices outside 0 to ToolbarItemCount - 1 are ignored rather than indexing past the shown
    // flags.
    if (index < 0 || index >= ToolbarItemCount)
        return;
    auto& shown = m_choices.shown[static_cast<std::size_t>(index)];
    shown = !shown;
    resizeFloating();
    update();
}

bool DockingWindow::runCommand(int command)
{
    // Dock commands are tried first. Item commands are FirstItem plus the item index, so FirstItem
    // + 3 toggles item 3. Any other number returns false.
    if (auto position = dockPositionOfCommand(command)) {
        setDockPosition(*position);
        return true;
    }
    switch (command) {
    case C::ModeIcon:
        setMode(ToolbarMode::Icon);
        return true;
    case C::ModeText:
        setMode(ToolbarMode::Text);
        return true;
    case C::SwitchToNormalView:
        emit normalViewRequested();
        return true;
    case C::Close:
        emit closeRequested();
        return true;
    default:
        break;
    }
    if (command >= C::FirstItem && command < C::FirstItem + ToolbarItemCount) {
        toggleItem(command - C::FirstItem);
        return true;
    }
    return false;
}

const ToolbarItem* DockingWindow::shownItem(int k) const
{
    int seen = 0;
    // Counts only the shown items, in toolbarItems order. With items 0, 2 and 5 shown, k = 1
    // returns item 2. The post-increment compares before counting, and a k at or beyond the shown
    // count gives nullptr.
    for (const ToolbarItem& item : toolbarItems())
        if (m_choices.shown[static_cast<std::size_t>(item.index)] && seen++ == k)
            return &item;
    return nullptr;
}

int DockingWindow::shownItemAt(QPoint pos, int margin) const
{
    const int count = m_choices.shownCount();
    // The first box that contains the point wins, so where enlarged boxes overlap the lower k is
    // chosen. Tooltips use a margin of 10, the link test uses 0.
    for (int k = 0; k < count; ++k)
        if (itemBox(k, shapeEdge(), m_choices.mode).adjusted(-margin, -margin, margin, margin).contains(pos))
            return k;
    return -1;
}

QString DockingWindow::toolTipTextAt(QPoint pos) const
{
    if (!rect().contains(pos))
        return {};
    // The grip is tested before the items and takes precedence where the two overlap.
    if (gripRegion(shapeEdge(), size()).contains(pos))
        return QString::fromLatin1(GripToolTip);
    const int k = shownItemAt(pos, 10);
    if (k < 0)
        return {};
    // shownItem cannot be null here, because k comes from shownItemAt and is below the shown
    // count.
    const ParameterDescription& description = powerProvider().parameter(shownItem(k)->powerIndex).description();
    return QString::fromStdString(description.displayName());
}

bool DockingWindow::overSystemStatusLink(QPoint pos) const
{
    const int k = shownItemAt(pos, 0);
    // Only the item bound to PowerIndex::SS counts, and only while that parameter holds 3.
    // paintItems draws the same item blue and underlined under the same condition.
    return k >= 0 && shownItem(k)->powerIndex == PowerIndex::SS &&
           powerProvider().parameter(PowerIndex::SS).value().asUShort() == 3;
}

void DockingWindow::refresh()
{
    if (!isVisible())
        return;
    // The cursor is taken from the pointer's current place, so it follows a change in the reading
    // even when the pointer has not moved.
    setCursor(overSystemStatusLink(mapFromGlobal(QCursor::pos())) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void DockingWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    paintBorder(painter);
    // Antialiasing is turned on only after the border, so its one-pixel lines are drawn without
    // smoothing.
    painter.setRenderHint(QPainter::Antialiasing);
    paintResource(painter, Res::ToolbarGrip, GripIconRect);
    paintItems(painter);
}

void DockingWindow::paintBorder(QPainter& painter)
{
    // A raised frame, open towards the edge the bar is docked on.
    const DockPosition open = m_choices.position;
    // The last pixel column and row. A floating bar matches none of the four edges, so it gets all
    // four sides. Docked on Top, for example, it omits the white top line.
    const int r = width() - 1;
    const int b = height() - 1;
    if (open != DockPosition::Top) {
        painter.setPen(Qt::white);
        painter.drawLine(0, 0, r, 0);
    }
    if (open != DockPosition::Left) {
        painter.setPen(Qt::white);
        painter.drawLine(0, 0, 0, b);
    }
    if (open != DockPosition::Bottom) {
        painter.setPen(Shadow);
        painter.drawLine(0, b, r, b);
        painter.setPen(DarkShadow);
        painter.drawLine(1, b - 1, r - 1, b - 1);
    }
    if (open != DockPosition::Right) {
        painter.setPen(Shadow);
        painter.drawLine(r, 0, r, b);
        painter.setPen(DarkShadow);
        painter.drawLine(r - 1, 1, r - 1, b - 1);
    }
}

void DockingWindow::paintItems(QPainter& painter)
{
    const StateProvider& power = powerProvider();
    // Without a context function, the default display context is used.
    const DisplayContext context = m_context ? m_context() : DisplayContext{};
    const IconState icons = iconStateOf(power, context.serviceOpen);
    // Label and value placement is computed from the bold font's line height.
    const int textHeight = QFontMetrics(m_bold).height();
    const int count = m_choices.shownCount();
    for (int k = 0; k < count; ++k) {
        const ToolbarItem& item = *shownItem(k);
        const ItemPlacement place = itemPlacement(k, shapeEdge(), m_choices.mode, textHeight);
        if (m_choices.mode == ToolbarMode::Icon) {
            // In icon mode the picture for the row is chosen from the current icon state. An item
            // with no row icon draws no label, only its value.
            if (const RowIcon* icon = findRowIcon(item.iconControl))
                paintResource(painter, chooseRowIcon(*icon, icons), place.label);
        } else {
            painter.setFont(m_bold);
            painter.setPen(Qt::black);
            painter.drawText(place.label, Qt::AlignHCenter | Qt::AlignTop,
                             QString::fromLatin1(item.key.data(), static_cast<int>(item.key.size())));
        }
        QColor colour = Qt::black;
        QFont font = m_font;
        // CR and PL values are read as integers, placed on a 0 to 100 scale and coloured from
        // their own table (ChargeColours or LoadColours). Every other value is black, except the
        // link case below.
        if (item.powerIndex == PowerIndex::CR || item.powerIndex == PowerIndex::PL) {
            const LevelScale scale{0.0, 100.0, item.powerIndex == PowerIndex::CR ? std::span<const ColourRow>(ChargeColours)
                                                                                 : std::span<const ColourRow>(LoadColours)};
            const double value = power.parameter(item.powerIndex).value().asInt32();
            colour = colourOf(levelTextColour(levelPercent(value, scale), scale.colours));
        } else if (item.powerIndex == PowerIndex::SS && power.parameter(PowerIndex::SS).value().asUShort() == 3) {
            colour = LinkBlue;
            font = m_underlined;
        }
        painter.setFont(font);
        painter.setPen(colour);
        // Values use the short display form, centred under their label.
        const std::string value = formatDisplayValue(power, item.powerIndex, context, DisplayForm::Short);
        painter.drawText(place.value, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(value));
    }
}

void DockingWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    // A click on the link reports the request and never starts a drag.
    if (overSystemStatusLink(pos)) {
        emit systemStatusRequested();
        return;
    }
    // The policy that locks the dock position also forbids dragging, so the bar cannot be undocked
    // or redocked by hand.
    if (policySet(ConfigIndex::Security_DisableToolbarDockPositionChange))
        return;
    m_dragging = true;
    m_dragMoved = false;
    m_pressGlobal = event->globalPosition().toPoint();
    m_pressOffset = pos;
    // The grab keeps move and release events arriving after the pointer leaves the small bar.
    grabMouse();
}

void DockingWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (!m_dragging) {
        // Outside a drag, a move only updates the cursor over the link.
        setCursor(overSystemStatusLink(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    }
    if (m_choices.position != DockPosition::Float) {
        // A docked bar stays put until leavesDockedEdge judges that the pointer has gone far
        // enough from the press point, away from the edge.
        if (!leavesDockedEdge(m_choices.position, m_pressGlobal, global))
            return;
        // Off the edge: float at the dragged place, the grip still under the pointer.
        m_choices.lastDocked = m_choices.position;
        m_choices.position = DockPosition::Float;
        const QSize size = floatingSize(m_choices.lastDocked, m_choices.mode, m_choices.shownCount());
        // The offset is clamped into the floating size. A horizontal bar pressed at (500, 10) with
        // a 300 by 40 floating size gets the offset (299, 10), so the pointer stays inside the new
        // rectangle.
        m_pressOffset = QPoint(std::clamp(m_pressOffset.x(), 0, size.width() - 1), std::clamp(m_pressOffset.y(), 0, size.height() - 1));
        m_floatingRect = QRect(global - m_pressOffset, size);
        placeFloating();
        return;
    }
    const QPoint topLeft = global - m_pressOffset;
    // Until the bar has actually moved once, a move that would leave it in place is ignored.
    if (topLeft == pos() && !m_dragMoved)
        return;
    m_dragMoved = true;
    // The remembered rectangle follows the drag, so docking later, or showing the bar again, uses
    // where it was left.
    m_floatingRect = QRect(topLeft, size());
    move(topLeft);
    if (!m_hints.canDock())
        return;
    // The monitor under the bar's centre is used, falling back to the primary screen and then the
    // virtual desktop.
    QScreen* nearest = QGuiApplication::screenAt(m_floatingRect->center());
    if (!nearest)
        nearest = QGuiApplication::primaryScreen();
    const QRect monitor = nearest ? nearest->geometry() : virtualGeometry();
    if (auto edge = dockEdgeForFloating(*m_floatingRect, virtualGeometry(), monitor)) {
        // The drag ends before docking, so placeDocked runs without a grab and desktopAreaChanged
        // is no longer blocked by m_dragging.
        endDrag();
        m_screen = monitor;
        m_choices.position = *edge;
        m_choices.lastDocked = *edge;
        placeDocked();
    }
}

void DockingWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
    // The menu opens once the button is up, so its release cannot pick an item.
    if (event->button() == Qt::RightButton && rect().contains(event->position().toPoint())) {
        openMenu(event->globalPosition().toPoint());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DockingWindow::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    releaseMouse();
}

void DockingWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted so the event does not travel on to a parent widget.
    event->accept();
    // A mouse's menu waits for the button's release (above); the keyboard's opens now.
    if (event->reason() != QContextMenuEvent::Mouse)
        openMenu(event->globalPos());
}

void DockingWindow::openMenu(QPoint globalPos)
{
    // Refreshes enabled states, check marks and the dock reason before the menu appears.
    QMenu* menu = preparedMenu();
    // Raising the floating bar keeps it above other windows while the menu is open.
    if (m_choices.position == DockPosition::Float)
        raise();
    QScreen* screen = QGuiApplication::screenAt(globalPos);
    // The menu is kept inside the usable area of the screen at the point, falling back to the
    // virtual desktop.
    const QRect area = screen ? screen->availableGeometry() : virtualGeometry();
    menu->popup(menuRectBeside(globalPos, menu->sizeHint(), area).topLeft());
}

bool DockingWindow::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Tooltips are built here rather than from a widget tooltip, because the text depends on
        // the point. The title is bold and the item text is HTML-escaped.
        const QString text = toolTipTextAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("<b>%1</b><br>%2").arg(QString::fromLatin1(ToolTipTitle), text.toHtmlEscaped()), this);
        // True marks the event as handled, so QWidget does not show a tooltip of its own.
        return true;
    }
    return QWidget::event(event);
}

} // namespace Cartivo::App
