/*
 * Chooses the DockHints implementation from Qt's platform plugin name. Under "xcb" it uses the XCB
 * hints on Qt's own X11 connection; for any other platform, or when that connection cannot be had,
 * it returns unavailable hints carrying a readable reason.
 */
#include "app/DockPlatform.h"

#include <QGuiApplication>

namespace Cartivo::App {

std::unique_ptr<Platform::DockHints> dockHintsForThisDesktop()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("xcb")) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return Platform::makeXcbDockHints(x11->connection());
        return Platform::makeUnavailableDockHints("the X11 connection cannot be reached");
    }
    if (platform.startsWith(QStringLiteral("wayland")))
        return Platform::makeUnavailableDockHints("Wayland desktops do not let applications reserve a screen edge");
    return Platform::makeUnavailableDockHints(("the \"" + platform + "\" display cannot dock windows").toStdString());
}

} // namespace Cartivo::App
