/*
 * Builds the main window around a DetailWindow and fills the File and Help menus from the command
 * table, each item forwarding its command id to the CommandDispatcher. File items that carry a
 * policy are re-enabled or disabled every time the File menu opens. The window size is pinned to
 * the detail view plus the menu bar and is recomputed whenever the drawer panel is toggled. The
 * close box never closes the window; it hides or minimises it.
 */
#include "app/MainWindow.h"

#include "app/DetailWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

namespace Cartivo::App {

MainWindow::MainWindow(CommandDispatcher& commands, QWidget* parent)
    : QMainWindow(parent), m_commands(commands), m_detail(new DetailWindow(this))
{
    setObjectName(QStringLiteral("165"));
    setWindowTitle(QStringLiteral("Cartivo"));
    m_detail->setObjectName(QStringLiteral("detailView"));
    setCentralWidget(m_detail);
    buildMenus();
    // Runs after buildMenus, so the menu bar exists and its height is counted in the fixed size.
    setDrawerPanelShown(m_detail->drawerPanelShown());
}

QAction* MainWindow::action(int command) const
{
    // Finds the action by the object name buildMenus gives it; null for a command that has no menu
    // entry.
    return findChild<QAction*>(QStringLiteral("cmd") + QString::number(command));
}

void MainWindow::buildMenus()
{
    menuBar()->setObjectName(QStringLiteral("109"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    file->setObjectName(QStringLiteral("menuFile"));
    help->setObjectName(QStringLiteral("menuHelp"));
    for (const CommandInfo& command : commandTable()) {
        // Commands assigned to neither menu get no action at all.
        QMenu* menu = command.menu == CommandMenu::File ? file : command.menu == CommandMenu::Help ? help : nullptr;
        if (!menu)
            continue;
        // The emptiness check keeps a separator from opening a menu.
        if (command.separatorBefore && !menu->isEmpty())
            menu->addSeparator();
        auto* act = new QAction(QString::fromUtf8(command.text.data(), static_cast<int>(command.text.size())), this);
        act->setObjectName(QStringLiteral("cmd") + QString::number(command.id));
        if (!command.shortcut.empty()) {
            // The accelerator works wherever the window has the focus, menu open or not.
            act->setShortcut(QKeySequence(QString::fromLatin1(command.shortcut.data(), static_cast<int>(command.shortcut.size()))));
            act->setShortcutContext(Qt::WindowShortcut);
        }
        const int id = command.id;
        // The id is captured by value, because the loop's command reference does not outlive the
        // loop.
        connect(act, &QAction::triggered, this, [this, id] { m_commands.run(id); });
        menu->addAction(act);
        addAction(act); // keeps the shortcut alive while the menu bar is hidden
    }
    // Policy states are evaluated each time the File menu is about to show, not once when the
    // menus are built.
    connect(file, &QMenu::aboutToShow, this, &MainWindow::updatePolicyStates);
}

void MainWindow::updatePolicyStates()
{
    for (const CommandInfo& command : commandTable())
        if (command.menu == CommandMenu::File && command.policy >= 0)
            if (QAction* act = action(command.id))
                act->setEnabled(commandAllowedByPolicy(command));
}

void MainWindow::setDrawerPanelShown(bool shown)
{
    // The position is taken before the resize and put back after it, so the top-left corner stays
    // where it was.
    const QPoint topLeft = pos();
    m_detail->setDrawerPanelShown(shown);
    // A fixed size pins both minimum and maximum, so the user cannot resize the window by hand.
    setFixedSize(m_detail->width(), m_detail->height() + menuBar()->sizeHint().height());
    move(topLeft);
}

void MainWindow::showAndActivate()
{
    // Clears only the minimised bit and keeps the other state bits before showNormal.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Ignored in both branches, so the window is never closed or destroyed by its close box.
    event->ignore();
    if (m_closeHides) {
        hide();
        emit hiddenByClose();
    } else {
        showMinimized();
    }
}

} // namespace Cartivo::App
