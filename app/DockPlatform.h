#pragma once
// Picks how this desktop docks the toolbar: the X11 dock window on an X11
// session (on Qt's own XCB connection), nothing elsewhere, with the reason.

#include "platform/dock/DockHints.h"

#include <memory>

namespace Cartivo::App {

std::unique_ptr<Platform::DockHints> dockHintsForThisDesktop();

} // namespace Cartivo::App
