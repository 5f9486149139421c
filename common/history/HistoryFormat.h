#pragma once
// The text of the history file: a comma-separated file whose first line names
// the cart and the power module's firmware, whose second line names the
// columns, and whose further lines are one power reading each:
//
//   Norvane Cartivo History for cart: Ward 3, firmware version: 2.10
//   Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery Replacement
//   2017-05-04T13:02:09+02:00,12,25.4,0.8,31,97,0
//
// Every line ends in CR LF on disk; readers accept LF alone and strip the CR.
// These functions are pure apart from the process's time zone (TZ), which
// localtime_r and mktime honour.

#include "common/state/ParameterValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Cartivo::History {

inline constexpr std::string_view LineEnd = "\r\n";

// One column of the history: the Power provider's parameter and whether it
// is written only when HistoryLogLevel is above 0.
struct Column {
    int powerIndex;
    bool detailedOnly;
};

// The columns in file order.
const std::array<Column, 8>& columns() noexcept;

// "+HH:MM" or "-HH:MM" for an offset in seconds east of UTC ("+" for zero or
// more); the minutes never carry a sign.
std::string formatUtcOffset(std::int64_t offsetSeconds);

// The reading's time in local time (TZ) as "%Y-%m-%dT%H:%M:%S" followed by
// formatUtcOffset(offsetSeconds). A time the C library cannot convert
// gives "0000-00-00T00:00:00" with the offset.
std::string formatTimeStamp(std::int64_t seconds, std::int64_t offsetSeconds);

// A value as the history writes it: integers in decimal, doubles in fixed
// notation with one decimal (not subject to the locale), texts as they are
// (CR and LF replaced by spaces so a text can never end a line), byte arrays
// as nothing.
std::string formatValue(const ParameterValue& value);

// The two header lines, each ended by CR LF. `cartName` is used when not
// empty ("cart: "), else `machineName` ("machine: ").
std::string headerText(std::string_view cartName, std::string_view machineName, std::string_view firmwareVersion,
                       const std::vector<std::string>& columnNames);

// One data line ended by CR LF: the time stamp, then "," and each value.
std::string lineText(std::string_view timeStamp, const std::vector<std::string>& values);

// The local midnight, taken as standard time, of the date a line starts
// with ("YYYY-MM-DD" before the first "T"), in seconds since 1970; nullopt
// when the line does not start with such a date or mktime cannot convert it.
std::optional<std::int64_t> lineDate(std::string_view line);

// lineDate with a memory of the last date text: history lines come in date
// order, thousands to a day, so mktime runs once per day of history.
class LineDates {
public:
    std::optional<std::int64_t> of(std::string_view line);

private:
    std::array<char, 10> m_lastText{};
    bool m_known = false;
    std::optional<std::int64_t> m_lastDate;
};

// Whether Trim keeps a line whose date is `date` (nullopt: could not be
// converted) with a cutoff in days since 1970. A date that cannot be
// converted, or one before 1970, is kept: the trim never drops what it does
// not understand.
bool keptByTrim(std::optional<std::int64_t> date, double cutoffDays) noexcept;

} // namespace Cartivo::History
