/*
 * Implements a token bucket that refills lazily, a map of such buckets keyed by uid, and per-uid
 * windows that cap the number of full refusal log lines. A bucket stores its token count and the
 * time of its last refill, and works out the current level from elapsed steady time on each call,
 * so no timer is needed. RefusalLog keeps, for each uid, the start of a window and counts of
 * logged and suppressed refusals. It hands summaries to the caller's sink when a window is closed,
 * either by record or by flush.
 */
#include "platform/ratelimit/UidLimits.h"

#include <algorithm>
#include <cmath>

namespace Cartivo::Platform {

// A burst below 1 is raised to 1, or take() could never succeed; m_tokens is initialised after
// m_burst, so the bucket starts full.
TokenBucket::TokenBucket(Clock& clock, double perSecond, double burst)
    : m_clock(clock), m_perSecond(perSecond), m_burst(std::max(1.0, burst)), m_tokens(m_burst),
      m_refilled(clock.steadyNow())
{
}

double TokenBucket::tokensNow() const
{
    const double elapsed = std::chrono::duration<double>(m_clock.steadyNow() - m_refilled).count();
    // Negative elapsed time is clamped to zero. With perSecond 2, 0.5 tokens and 0.3 s elapsed,
    // the level is 0.5 + 0.6 = 1.1, capped at burst.
    return std::min(m_burst, m_tokens + std::max(0.0, elapsed) * m_perSecond);
}

bool TokenBucket::take()
{
    m_tokens = tokensNow();
    // The refill time moves forward even on a refusal; this loses nothing, because the tokens
    // earned up to now were just stored.
    m_refilled = m_clock.steadyNow();
    if (m_tokens < 1.0)
        return false;
    m_tokens -= 1.0;
    return true;
}

std::chrono::milliseconds TokenBucket::untilNext()
{
    // With 0.25 tokens and perSecond 2, 0.75 is missing, and 0.75 / 2 * 1000 gives 375 ms.
    const double missing = 1.0 - tokensNow();
    if (missing <= 0)
        return std::chrono::milliseconds(0);
    // Rounded up, less a hair of floating-point noise.
    const double ms = std::ceil(missing / m_perSecond * 1000 - 1e-6);
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(ms)));
}

bool TokenBucket::full() const
{
    return tokensNow() >= m_burst;
}

UidRateLimiter::UidRateLimiter(Clock& clock, double perSecond, double burst)
    : m_clock(clock), m_perSecond(perSecond), m_burst(burst)
{
}

bool UidRateLimiter::admit(uid_t uid)
{
    // try_emplace builds a bucket only for a uid that has none yet, and a new bucket starts full.
    TokenBucket& bucket = m_buckets.try_emplace(uid, m_clock, m_perSecond, m_burst).first->second;
    if (!bucket.take())
        return false;
    // A bucket that would be full again carries no information: forget it,
    // so that many uids cannot grow the map for ever.
    if (m_buckets.size() > 1024)
        std::erase_if(m_buckets, [](const auto& entry) { return entry.second.full(); });
    return true;
}

RefusalLog::RefusalLog(Clock& clock, unsigned fullPerWindow, std::chrono::seconds window)
    : m_clock(clock), m_fullPerWindow(fullPerWindow), m_window(window)
{
}

bool RefusalLog::record(uid_t uid, const SummarySink& sink)
{
    const auto now = m_clock.steadyNow();
    auto [it, fresh] = m_windows.try_emplace(uid, Window{now});
    Window& window = it->second;
    // A window is closed only by the next record after it has expired. The old window's suppressed
    // count goes to the sink before the new window starts counting.
    if (!fresh && now - window.start >= m_window) {
        if (window.suppressed > 0 && sink)
            sink(uid, window.suppressed, m_window);
        window = Window{now};
    }
    // With the default of 5, refusals one to five of a window return true and the sixth onward are
    // only counted.
    if (window.logged < m_fullPerWindow) {
        ++window.logged;
        return true;
    }
    ++window.suppressed;
    return false;
}

bool RefusalLog::quiet(uid_t uid) const
{
    const auto it = m_windows.find(uid);
    // An expired window counts as not quiet, because the next record would open a fresh one.
    if (it == m_windows.end() || m_clock.steadyNow() - it->second.start >= m_window)
        return false;
    return it->second.logged >= m_fullPerWindow;
}

void RefusalLog::flush(const SummarySink& sink, bool all)
{
    const auto now = m_clock.steadyNow();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& window = it->second;
        // With all set, every window is summarised and dropped whatever its age; otherwise only
        // expired ones are.
        if (!all && now - window.start < m_window) {
            ++it;
            continue;
        }
        if (window.suppressed > 0 && sink)
            sink(it->first, window.suppressed, m_window);
        it = m_windows.erase(it);
    }
}

} // namespace Cartivo::Platform
