#pragma once
// Text building that is safe inside a signal handler: fixed buffers, no
// allocation, no locale, no stdio. Used by the crash handler; pure, so the
// tests check it against the ordinary library functions.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Cartivo::Platform::Crash {

// A bounded text; appends past the capacity are cut (and remembered), never
// written out of bounds. Always zero-terminated.
template <std::size_t Capacity>
class FixedText {
public:
    FixedText() { m_data[0] = '\0'; }

    void clear()
    {
        m_length = 0;
        m_truncated = false;
        m_data[0] = '\0';
    }
    void append(char c)
    {
        if (m_length + 1 < Capacity) {
            m_data[m_length++] = c;
            m_data[m_length] = '\0';
        } else {
            m_truncated = true;
        }
    }
    void append(std::string_view text)
    {
        for (const char c : text)
            append(c);
    }
    void appendDecimal(std::uint64_t value, unsigned minWidth = 1)
    {
        char digits[24];
        unsigned n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < sizeof digits);
        for (unsigned i = n; i < minWidth; ++i)
            append('0');
        while (n > 0)
            append(digits[--n]);
    }
    void appendSigned(std::int64_t value)
    {
        if (value < 0) {
            append('-');
            appendDecimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
        } else {
            appendDecimal(static_cast<std::uint64_t>(value));
        }
    }
    // "0x" and the value in lower-case hexadecimal, at least minDigits digits.
    void appendHex(std::uint64_t value, unsigned minDigits = 1)
    {
        static constexpr char hex[] = "0123456789abcdef";
        char digits[16];
        unsigned n = 0;
        do {
            digits[n++] = hex[value & 0xf];
            value >>= 4;
        } while (value != 0 && n < sizeof digits);
        append("0x");
        for (unsigned i = n; i < minDigits; ++i)
            append('0');
        while (n > 0)
            append(digits[--n]);
    }

    const char* c_str() const { return m_data; }
    std::string_view view() const { return {m_data, m_length}; }
    std::size_t size() const { return m_length; }
    bool truncated() const { return m_truncated; }

private:
    char m_data[Capacity];
    std::size_t m_length = 0;
    bool m_truncated = false;
};

struct CivilTime {
    unsigned year = 1970;
    unsigned month = 1; // 1..12
    unsigned day = 1;   // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// UTC calendar time of seconds since 1970 (proleptic Gregorian calendar),
// without gmtime's locks. Times before 1970 read as 1970-01-01 00:00:00.
constexpr CivilTime civilTimeFromEpoch(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    // Days to civil date (H. Hinnant's algorithm).
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    CivilTime t;
    t.year = static_cast<unsigned>(y);
    t.month = static_cast<unsigned>(m);
    t.day = static_cast<unsigned>(d);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest % 3600 / 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

// "%04u-%02u-%02u<between>%02u<timeSeparator>%02u<timeSeparator>%02u": the
// date, then the time of day, appended to out.
template <std::size_t Capacity>
void appendCivilTime(FixedText<Capacity>& out, const CivilTime& t, char between, char timeSeparator)
{
    out.appendDecimal(t.year, 4);
    out.append('-');
    out.appendDecimal(t.month, 2);
    out.append('-');
    out.appendDecimal(t.day, 2);
    out.append(between);
    out.appendDecimal(t.hour, 2);
    out.append(timeSeparator);
    out.appendDecimal(t.minute, 2);
    out.append(timeSeparator);
    out.appendDecimal(t.second, 2);
}

// The dump's file name, "cartivo_service_%s_%04u-%02u-%02u_%02u-%02u-%02u.dmp"
// with the computer name and the UTC time, appended to out.
template <std::size_t Capacity>
void appendDumpFileName(FixedText<Capacity>& out, std::string_view computerName, const CivilTime& t)
{
    out.append("cartivo_service_");
    out.append(computerName);
    out.append('_');
    appendCivilTime(out, t, '_', '-');
    out.append(".dmp");
}

} // namespace Cartivo::Platform::Crash
