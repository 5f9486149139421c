/*
 * Chooses the HID bus: a selection beginning with "sim:" gets a SimBus on the socket path after
 * the prefix, and any other selection gets the hidraw bus. The environment variable named by
 * HidSelectionVariable overrides the caller's setting when it is set and non-empty.
 */
#include "sim/select/HidBusSelection.h"

#include "platform/hid/hidraw/HidrawBus.h"
#include "sim/bus/SimBus.h"

#include <cstdlib>

namespace Cartivo {

namespace {

constexpr std::string_view SimPrefix = "sim:";

std::string selectionFrom(std::string_view setting)
{
    const char* variable = std::getenv(HidSelectionVariable);
    // An empty variable counts as unset, so the caller's setting is used.
    if (variable && *variable)
        return variable;
    return std::string(setting);
}

} // namespace

std::unique_ptr<Platform::HidBus> makeHidBus(std::string_view selection)
{
    // substr clamps, so a selection shorter than the prefix just compares unequal.
    if (selection.substr(0, SimPrefix.size()) == SimPrefix) {
        const auto path = selection.substr(SimPrefix.size());
        if (path.empty())
            throw Platform::HidBusError("CARTIVO_HID=sim: needs the simulator's socket path after 'sim:'");
        return std::make_unique<Sim::SimBus>(std::string(path));
    }
    return std::make_unique<Platform::Hidraw::HidrawBus>();
}

std::string installHidBusFromEnvironment(std::string_view setting)
{
    const std::string selection = selectionFrom(setting);
    Platform::installHidBus(makeHidBus(selection));
    // Returns the full "sim:..." selection, or "hidraw" for every other selection, including an
    // empty one.
    if (selection.substr(0, SimPrefix.size()) == SimPrefix)
        return selection;
    return "hidraw";
}

} // namespace Cartivo
