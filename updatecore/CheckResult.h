#pragma once
// Results of an update check, with the values the exported function returns.

#include <optional>
#include <string>

namespace Cartivo::UpdateCore {

enum class CheckResult : int {
    NoNewerVersion = 0, // or a required argument was empty
    NewerVersion = 1,
    Failed = 2,         // the exchange failed or an expected element is absent
    Refused = 3,        // the request could not be built, or the answer refused or incomplete
};

// What a check returns: the result and the text for the caller's output
// argument, present only for NoNewerVersion answered by a server (one
// space) and NewerVersion (the download address).
struct CheckOutcome {
    CheckResult result = CheckResult::Failed;
    std::optional<std::string> output;
};

} // namespace Cartivo::UpdateCore
