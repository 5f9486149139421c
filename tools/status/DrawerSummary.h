#pragma once
// The drawer lines of cartivo-status: which drawer controller is fitted, its
// configuration, each drawer open or closed, the faults, and the last drawer
// event in words. PINs are never shown.

#include "tools/status/StatusFormat.h"

#include <Poco/JSON/Object.h>

#include <string>

namespace Cartivo::Status {

// The "Drawers" section of the table (empty before CartConfiguration arrived).
std::string formatDrawerSummary(const ProviderSource& providers, ReceivedSet received);
// The same as a JSON object: {"controller", "configuration", "rows": [...],
// "faults": [...], "lastEvent": {...}}.
Poco::JSON::Object::Ptr drawerSummaryJson(const ProviderSource& providers, ReceivedSet received);
// One line for a drawer update in the watch form: the event in words, or the
// open drawers of a drawer-status provider; empty for other providers.
std::string drawerUpdateLine(const StateProvider& provider);
// The watch screen's drawer rows, from the given providers: the controller
// ("QD33, configuration 33333" or "Not connected"), row 1 to 5 of the fitted
// unit ("1 closed, 2 OPEN, 3 closed", "-" for a row it does not have) and the
// last drawer event in words ("None" before the first).
std::string drawerControllerText(const StateProvider& cartConfiguration);
std::string drawerRowText(const StateProvider& cartConfiguration, const StateProvider& status6,
                          const StateProvider& status15, int row);
std::string lastDrawerEventText(const StateProvider& drawerEvent);
// The text shown for a parameter's value: the value, except the PIN of a
// drawer event, which reads "(hidden)" when set.
bool isHiddenValue(const StateProvider& provider, int index);

} // namespace Cartivo::Status
