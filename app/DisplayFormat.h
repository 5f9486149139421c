#pragma once
// Display texts of provider values: the long form for the normal view and
// the short form for the toolbar and the tray tip. Pure functions of the
// provider's values and a small context, so every rule is testable without a
// window.

#include "common/state/StateProvider.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Cartivo::App {

// What a display text depends on besides the value itself.
struct DisplayContext {
    bool serviceOpen = false;         // the pipe to the service is open
    std::int32_t cs = 0;              // the Power provider's CS (module connected when non-zero)
    bool fahrenheit = false;          // the user's locale measures temperatures in °F
    std::string_view powerModuleType; // CartConfiguration's PowerModuleType

    // "Module": the service is there and reports a connected power module.
    bool module() const noexcept { return serviceOpen && cs != 0; }
};

enum class DisplayForm { Long, Short };

// The display text of parameter `index` of `provider`. Power keys follow
// their own rules (time remaining, system status, power source, battery,
// battery current, temperatures); every other parameter is shown by its
// kind. Throws std::out_of_range for a bad index, as the provider does.
std::string formatDisplayValue(const StateProvider& provider, int index, const DisplayContext& context,
                               DisplayForm form);

// Time remaining in minutes laid out as "dd_hh_mm" (long: "1 days, 1 hrs,
// 0 mins") or "hh_mm" (short: "25:00"); negative minutes count as 0. The
// special values -2 and -1 are not handled here.
std::string formatMinutes(std::int32_t minutes, DisplayForm form);

// The system status text of a code (module connected), e.g. 3 →
// "Multiple Faults" / "MF"; unknown codes give "Undefined" / "Un".
std::string_view systemStatusText(int code, DisplayForm form) noexcept;

// Whether a system status code is a fault the status icon warns about
// (1 to 9 and 14 to 18).
bool isSystemStatusFault(int code) noexcept;

// The unit text of the temperature labels: degree sign, space and F or C.
std::string temperatureUnitText(bool fahrenheit);

} // namespace Cartivo::App
