#include "platform/ratelimit/UidLimits.h"

#include <algorithm>

namespace Cartivo::Platform {

UidRateLimiter::UidRateLimiter(Clock& clock, double perSecond, double burst)
    : m_clock(clock), m_perSecond(perSecond), m_burst(std::max(1.0, burst))
{
}

bool UidRateLimiter::admit(uid_t uid)
{
    const auto now = m_clock.steadyNow();
    auto [it, fresh] = m_buckets.try_emplace(uid, Bucket{m_burst, now});
    Bucket& bucket = it->second;
    if (!fresh) {
        const double elapsed = std::chrono::duration<double>(now - bucket.refilled).count();
        bucket.tokens = std::min(m_burst, bucket.tokens + std::max(0.0, elapsed) * m_perSecond);
        bucket.refilled = now;
    }
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    // A bucket that would be full again carries no information: forget it,
    // so that many uids cannot grow the map for ever.
    if (m_buckets.size() > 1024)
        std::erase_if(m_buckets, [&](const auto& entry) {
            const double idle = std::chrono::duration<double>(now - entry.second.refilled).count();
            return entry.second.tokens + idle * m_perSecond >= m_burst;
        });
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
    if (!fresh && now - window.start >= m_window) {
        if (window.suppressed > 0 && sink)
            sink(uid, window.suppressed, m_window);
        window = Window{now};
    }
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
    if (it == m_windows.end() || m_clock.steadyNow() - it->second.start >= m_window)
        return false;
    return it->second.logged >= m_fullPerWindow;
}

void RefusalLog::flush(const SummarySink& sink, bool all)
{
    const auto now = m_clock.steadyNow();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        Window& window = it->second;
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
