#pragma once
// Limits per local user (uid) for requests arriving on the service's sockets,
// where every local user may write. Pure logic over a Clock; not thread-safe
// (each is owned by the one thread that serves its socket, or guarded by the
// caller).
//
// TokenBucket: one source may take `burst` at once and `perSecond` on
// average; it says how long until the next one may be taken.
//
// UidRateLimiter: a token bucket per uid. Each uid may send `burst` requests
// at once and `perSecond` on average; a request beyond that is refused.
//
// RefusalLog: decides which refusal log lines are written. The first
// `fullPerWindow` refusals of one uid in a window (one minute) are logged in
// full; later ones are only counted, and the count is handed back once, as
// one summary line, when the window ends (at the next refusal or at flush()).

#include "platform/clock/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <sys/types.h>

namespace Cartivo::Platform {

class TokenBucket {
public:
    // Starts full. perSecond must be above zero.
    TokenBucket(Clock& clock, double perSecond, double burst);

    // Takes one token when there is one.
    bool take();
    // How long until take() succeeds: zero when it would now, else at least
    // 1 ms (so a caller waiting for it never spins).
    std::chrono::milliseconds untilNext();
    // Whether the bucket would be full now (it then carries no information).
    bool full() const;

private:
    double tokensNow() const;

    Clock& m_clock;
    double m_perSecond;
    double m_burst;
    double m_tokens;
    Clock::SteadyTime m_refilled;
};

class UidRateLimiter {
public:
    UidRateLimiter(Clock& clock, double perSecond, double burst);

    // Takes one request of uid when the bucket holds a token; false when the
    // request is over the rate.
    bool admit(uid_t uid);

private:
    Clock& m_clock;
    double m_perSecond;
    double m_burst;
    std::map<uid_t, TokenBucket> m_buckets;
};

class RefusalLog {
public:
    // Called with one summary per uid whose window ended with refusals that
    // were counted but not logged.
    using SummarySink = std::function<void(uid_t uid, std::uint64_t suppressed, std::chrono::seconds window)>;

    RefusalLog(Clock& clock, unsigned fullPerWindow = 5,
               std::chrono::seconds window = std::chrono::minutes(1));

    // Records a refusal of uid; true when it should be logged in full. May
    // first hand the summary of uid's previous window to the sink.
    bool record(uid_t uid, const SummarySink& sink);
    // Whether a refusal of uid now would only be counted.
    bool quiet(uid_t uid) const;
    // Hands the summaries of every window that has ended to the sink (call it
    // now and then, and at stop, so a flood's last count is not lost).
    void flush(const SummarySink& sink, bool all = false);

private:
    struct Window {
        Clock::SteadyTime start;
        unsigned logged = 0;
        std::uint64_t suppressed = 0;
    };
    Clock& m_clock;
    unsigned m_fullPerWindow;
    std::chrono::seconds m_window;
    std::map<uid_t, Window> m_windows;
};

} // namespace Cartivo::Platform
