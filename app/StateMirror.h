#pragma once
// The application's mirror of the service's seven providers: the process's
// own provider instances, written from the state texts the service sends and
// reset when the connection is lost. GUI thread only (see GuiHandover).

#include "common/state/StateProvider.h"

#include <optional>
#include <string>
#include <string_view>

namespace Cartivo::App {

// Outcome of applying one state text.
struct MirrorResult {
    // The provider to announce to the views, or nothing: an empty text, a
    // text naming no provider (type 0 or none at all) or an unknown type
    // never reaches the window.
    std::optional<ProviderType> updated;
    // Why nothing is announced when the text was refused (empty otherwise).
    std::string error;
};

// Reads the text into the mirror's providers and tells which one it was.
MirrorResult applyStateText(std::string_view text);

// Whether a reset keeps the cart name: a lost connection keeps what the
// service sent (an empty name stays empty); at start nothing was received,
// and the name reads "Not Connected" like the rest.
enum class CartNameOnReset { Keep, Reset };

// "Not connected": every parameter of NetworkStatus, CartConfiguration,
// Configuration, Power, DrawerStatus6 and DrawerStatus15 is reset (texts
// "Not Connected", numbers and flags 0, the power source on battery), then
// Configuration's CartName is given back its text (Keep). DrawerEvent is
// left alone.
void resetMirrorToNotConnected(CartNameOnReset cartName = CartNameOnReset::Keep);

} // namespace Cartivo::App
