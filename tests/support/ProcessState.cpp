/*
 * Saves a process-wide setting on construction and puts it back on destruction: TZ is set or
 * unset, with tzset called both times so the C library follows, and umask swaps the mask in and
 * later restores the old one.
 */
#include "support/ProcessState.h"

#include <cstdlib>
#include <ctime>

#include <sys/stat.h>

namespace Cartivo::Test {

ScopedTimeZone::ScopedTimeZone(const std::string& tz)
{
    const char* previous = std::getenv("TZ");
    m_had = previous != nullptr;
    m_previous = previous ? previous : "";
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (m_had)
        ::setenv("TZ", m_previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

ScopedUmask::ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(m_previous);
}

} // namespace Cartivo::Test
