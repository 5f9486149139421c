#pragma once
// Deadlines of poll() waits: a wait with a time-out computes its deadline
// once and asks before every poll() (again after EINTR or a wake-up that was
// not for it) how long it may still wait.

#include <chrono>
#include <optional>

namespace Cartivo::Platform {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// `timeout` from now on the steady clock; none without a time-out.
Deadline deadlineAfter(std::optional<std::chrono::milliseconds> timeout);

// The time-out argument of poll() until `deadline`: -1 without one (no
// limit), 0 once it has passed, otherwise the milliseconds left, rounded up
// (at most 2^30, so any deadline fits an int).
int pollTimeoutMs(Deadline deadline);
// The same, at `now`.
int pollTimeoutMs(Deadline deadline, std::chrono::steady_clock::time_point now);

// The pause before retrying a call that failed `failures` times in a row
// (0: the first failure): 100 ms, doubling up to 5 s. A thread that retries
// a failing accept() waits this long instead of spinning.
std::chrono::milliseconds acceptBackOff(unsigned failures);

} // namespace Cartivo::Platform
