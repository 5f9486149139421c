/*
 * Manages an optional tray icon and its context menu, built from the Tray entries of the command
 * table. setPresent creates or destroys both together. Just before the menu opens, prepareMenu
 * enables each action from a policy value it reads again each time and from the toolbar-shown
 * callback. updateFromPower recomputes the tooltip and the image state from the Power provider and
 * repaints only when that state changes. m_tip and m_state are kept while the icon is absent and
 * applied when setPresent creates it again.
 */
#include "app/TrayIcon.h"

#include "app/Commands.h"
#include "app/ResourceImages.h"
#include "app/TrayRules.h"
#include "app/ViewRules.h"
#include "common/settings/Settings.h"
#include "common/state/Providers.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace Cartivo::App {

TrayIcon::TrayIcon(CommandDispatcher& commands, QObject* parent) : QObject(parent), m_commands(commands) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setPresent(bool wanted)
{
    // When the icon is not wanted, or there is no tray, the icon is reset before the menu, so it
    // never holds a context menu that is already gone.
    const bool possible = wanted && QSystemTrayIcon::isSystemTrayAvailable();
    if (!possible) {
        m_icon.reset();
        m_menu.reset();
        return;
    }
    // An existing icon is kept as is, so repeated calls do not duplicate menu entries or
    // connections.
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setObjectName(QStringLiteral("trayIcon100"));
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("236"));
    for (const CommandInfo& command : commandTable()) {
        if (command.menu != CommandMenu::Tray)
            continue;
        if (command.separatorBefore)
            m_menu->addSeparator();
        QAction* action = m_menu->addAction(QString::fromUtf8(command.text.data(), static_cast<int>(command.text.size())));
        // The name "cmd" plus the id is how prepareMenu recovers the command, by cutting the first
        // three characters.
        action->setObjectName(QStringLiteral("cmd") + QString::number(command.id));
        if (command.id == Command::TrayOpenNormalView) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
        }
        const int id = command.id;
        // The id is copied into the lambda, because the loop's command reference does not outlive
        // the loop.
        connect(action, &QAction::triggered, this, [this, id] { m_commands.run(id); });
    }
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayIcon::prepareMenu);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click, as on the desktop the application was made for; a
        // single click leaves the window as it is.
        if (reason == QSystemTrayIcon::DoubleClick)
            emit showRequested();
    });
    applyImage();
    m_icon->setToolTip(m_tip);
    m_icon->show();
}

void TrayIcon::prepareMenu()
{
    if (!m_menu)
        return;
    ConfigParameter& policy = configParameter(ConfigIndex::Security_DisableViewChange);
    // The policy is read again on each opening, so a change takes effect without restarting.
    readFromRegistry(policy);
    const bool locked = policy.value().asInt32() != 0;
    // An unset callback counts as the toolbar not being shown.
    const bool toolbar = m_toolbarShown && m_toolbarShown();
    for (QAction* action : m_menu->actions())
        if (!action->isSeparator())
            action->setEnabled(trayCommandEnabled(action->objectName().mid(3).toInt(), locked, toolbar));
}

std::optional<QRect> TrayIcon::geometry() const
{
    if (!m_icon)
        return std::nullopt;
    const QRect rect = m_icon->geometry();
    // The tray may report no usable rectangle; an invalid or empty one is treated like no icon.
    if (!rect.isValid() || rect.isEmpty())
        return std::nullopt;
    return rect;
}

bool TrayIcon::isPresent() const
{
    return m_icon != nullptr;
}

bool TrayIcon::updateFromPower()
{
    const StateProvider& power = powerProvider();
    const std::int32_t cs = power.parameter(PowerIndex::CS).value().asInt32();
    const std::int32_t cr = power.parameter(PowerIndex::CR).value().asInt32();
    const std::int32_t tr = power.parameter(PowerIndex::TR).value().asInt32();
    // The tip is stored even while there is no icon, so a later setPresent shows the current text.
    m_tip = QString::fromStdString(trayTipText(cs, cr, tr, power.parameter(PowerIndex::SS).value().asUShort(),
                                               power.parameter(PowerIndex::BR).value().asInt32()));
    if (m_icon)
        m_icon->setToolTip(m_tip);
    const int state = trayImageState(cs, cr, tr);
    // Returns false when only the tip changed, so the image is set again only on a real state
    // change.
    if (state == m_state)
        return false;
    m_state = state;
    applyImage();
    return true;
}

int TrayIcon::imageResource() const
{
    return trayImageResource(m_state);
}

void TrayIcon::applyImage()
{
    if (m_icon)
        m_icon->setIcon(resourceIcon(imageResource()));
}

} // namespace Cartivo::App
