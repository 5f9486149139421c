#pragma once
// Reserving a screen edge for a toolbar window. Under X11 this is an EWMH
// dock window (_NET_WM_WINDOW_TYPE_DOCK) with _NET_WM_STRUT_PARTIAL (and the
// older _NET_WM_STRUT) telling the window manager which part of the root
// window to keep free; other window systems cannot dock and say why.
//
// The application marks its toolbar through this interface only, so tests
// replace it and no X11 call leaves platform/.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Cartivo::Platform {

// The twelve cardinals of _NET_WM_STRUT_PARTIAL, in root window coordinates:
// the reserved thickness at each edge of the root window and the span along
// that edge (start and end, inclusive) it covers.
struct StrutPartial {
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    std::uint32_t leftStartY = 0, leftEndY = 0;
    std::uint32_t rightStartY = 0, rightEndY = 0;
    std::uint32_t topStartX = 0, topEndX = 0;
    std::uint32_t bottomStartX = 0, bottomEndX = 0;
    bool operator==(const StrutPartial&) const = default;
};

class DockHints {
public:
    virtual ~DockHints() = default;

    // Empty when windows can be docked here; otherwise the reason, in words
    // for the user ("docking needs an X11 desktop").
    virtual std::string unavailableReason() const = 0;
    bool canDock() const { return unavailableReason().empty(); }

    // Makes `window` (a native window id) a dock that reserves `strut`. Call
    // while the window is not mapped: window managers read the type when they
    // take the window on. False when the window system refused.
    virtual bool setDock(std::uint64_t window, const StrutPartial& strut) = 0;

    // Makes `window` an ordinary utility window again and gives its edge back.
    virtual bool clearDock(std::uint64_t window) = 0;

    // The edges other windows reserve (panels, trays, other docks), each as
    // the strut it sets; `self` (the caller's own bar) is left out. A strut
    // set the old way (_NET_WM_STRUT) spans its whole edge. Empty where
    // nothing can be read.
    virtual std::vector<StrutPartial> othersStruts(std::uint64_t self) { (void)self; return {}; }

    // After the window was unmapped: waits (at most half a second) until the
    // window manager has let go of it, so mapping it again is not lost in
    // the window manager's own unmap handling. Nothing to wait for elsewhere.
    virtual void awaitWithdrawn(std::uint64_t window) { (void)window; }
};

// For window systems that cannot dock: every call fails, and the reason is `reason`.
std::unique_ptr<DockHints> makeUnavailableDockHints(std::string reason);

// The X11 implementation on an XCB connection the caller keeps open for the
// life of the returned object (Qt's own connection in the application).
// `connection` is an xcb_connection_t*.
std::unique_ptr<DockHints> makeXcbDockHints(void* connection);

} // namespace Cartivo::Platform
