#pragma once
// One update check from start to end, on UTF-8 texts; the exported C
// function only converts its arguments and results around this.

#include "updatecore/CheckResult.h"
#include "updatecore/UpdateRequest.h"

#include <string_view>

namespace Cartivo::UpdateCore {

// Runs the check:
// 1. an empty server address, type, number or revision: NoNewerVersion with
//    no output and no network access;
// 2. the request is built (an unusable field or an over-long request:
//    Refused, nothing sent);
// 3. the address is checked (not an https URI: Failed, no network access);
// 4. the request is read back as XML like any document we send (failing:
//    Refused);
// 5. it is posted and the answer evaluated (a failed exchange: Failed).
// Never throws (except std::bad_alloc).
CheckOutcome checkForUpdate(std::string_view serverAddress, const UnitIdentity& unit);

} // namespace Cartivo::UpdateCore
